// The track sequencer and the tempo clock.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"
#include "sequencer/track_cursor.h"

void service_tracks();
bool service_track(TrackCursor* cursor);  // true = the track has ended

void set_tempo(uint32_t tempo);
void set_bpm(uint16_t bpm);
void timer_install();
void timer_remove();
// The body of the timer interrupt handler: one per interrupt.
void timer_interrupt();

// The clock bookkeeping values, exposed for inspection and for running idle
// interrupts at once (idle_time.cpp).
extern uint8_t service_nesting;
extern uint16_t clock_accumulator;
extern Shared<uint16_t> split_phase;  // interrupts of the current split tick so far

// The real-time clock's time of day as BIOS ticks.
uint32_t read_rtc_ticks();
void resync_bios_clock();
