// The MIDI monitor: every byte sent is passed here right after its frame, so
// that what the screen shows is what the sound module was told.
#pragma once
#include <stdint.h>

extern uint8_t monitor_buffer[256];  // [0] the last status byte, then its data bytes
extern uint16_t monitor_count;       // bytes held, 0..256

void monitor_byte(uint8_t byte);
void decay_levels();
void shift_history();
