// The GS tone names shown for each channel's program and bank, and the GS
// drum sets of MIDI channel 10.
#pragma once
#include <stdint.h>

// The lists as written; the lookup reads copies of them packed into far
// tables at compile time.
extern const char* const tone_names[128];
extern const char* const drum_set_names[17];

// The name for a channel index (9 is MIDI channel 10), its 14-bit bank
// (MSB x 128 + LSB) and its program; "" when there is none. The result stays
// valid until the next call.
const char* find_tone_name(uint8_t channel, uint16_t bank, uint8_t program);
