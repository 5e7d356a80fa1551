// The track sequencer and the tempo clock.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"
#include "platform/platform.h"
#include "sequencer/track_cursor.h"
#include "song/image_reader.h"

void service_tracks();
// The tempo that a tempo event's data (at least three bytes) sets.
uint32_t tempo_event_value(ImageReader data);
bool service_track(TrackCursor* cursor);  // true = the track has ended
// The transport and the chase call this before each channel status byte
// they send: the line's running status is no longer the song's, whose is
// kept to be sent again before data bytes with no status in their track.
void note_status_taken(uint8_t status);
// Set by note_status_taken: the line's running status is no longer the one
// its stream left (the song's, or the monitor's input's).
extern bool song_status_taken;
// Whether a hold broke the tick playing off, with tracks still to step at it.
bool sequencer_tick_broken_off();
// The tracks stand at a new position (a seek, a loop): the next pass starts a tick.
void sequencer_new_position();

// The shortest tick, in timer input counts (at most 3000 ticks a second). A
// timer interrupt whose pass has nothing to send takes about 64 counts on a
// 386 at 8 instructions a microsecond; the foreground, which reads the
// keyboard and refreshes the screen, keeps five sixths of that machine at
// this tick, and more than half of one at 3. A tempo asking for less gets this.
constexpr uint32_t min_tick_counts = 398;

void set_tempo(uint32_t tempo);
// Timer counts of one tick at `tempo` and `time_base` at the song's own speed,
// as the timer realises it: what the song's position moves on by per tick.
uint32_t song_tick_counts_at(uint32_t tempo, uint16_t time_base);
// The timer's setting for a tick at `tempo` and `time_base` at `percent` of
// the song's speed: the reload value (0 = 65536) of each of `split`
// interrupts, and the fraction of a count carried from tick to tick
// (remainder / percent of a count; 0 when none is).
struct ScaledTick {
    uint16_t divisor, split, remainder;
};
ScaledTick scaled_tick_at(uint32_t tempo, uint16_t time_base, uint16_t percent);
// The carried fraction of a count moved on by one tick at `percent`: whole
// where it reaches a count, which makes that tick a count longer.
struct CarriedFraction {
    uint16_t carry;
    bool whole;
};
__attribute__((always_inline)) inline CarriedFraction carry_fraction(uint16_t carry, uint16_t remainder,
                                                                     uint16_t percent) {
    carry = uint16_t(carry + remainder);
    bool whole = carry >= percent;
    return CarriedFraction{whole ? uint16_t(carry - percent) : carry, whole};
}
// Whether playback is to stop (the foreground's tear-down, Esc, a signal):
// asked between messages.
bool stop_asked();
void set_bpm(uint16_t bpm);
void timer_install();
void timer_remove();
// The body of the timer interrupt handler: one per interrupt.
void timer_interrupt();
// The carried fraction of a count moved on by one tick (tempo_clock.cpp).
void carry_tempo_remainder();
// Idle interrupts run at once, or counted, for a binding that need not run
// each on its own (SkipIdle).
uint64_t timer_skip_idle(uint64_t at_most, SkipIdleHow how = skip_run);

// The clock bookkeeping values, exposed for inspection and for running idle
// interrupts at once (idle_time.cpp).
extern uint8_t service_nesting;
extern uint16_t clock_accumulator;
extern Shared<uint16_t> split_phase;  // interrupts of the current split tick so far

// The real-time clock's time of day as BIOS ticks.
uint32_t read_rtc_ticks();
// The BIOS tick count set again from the real-time clock (where the machine
// needs it), at the real-time clock's next second; about a second.
void resync_bios_clock();
// While this is set, a resync only notes that one is owed;
// resync_owed_bios_clock clears it and makes the owed one.
extern bool bios_clock_resync_deferred;
void resync_owed_bios_clock();
