// The one fact of Shift JIS that the logic and the PC's bindings share: which
// bytes open a double-byte character.
#pragma once
#include <stdint.h>

inline bool shift_jis_lead_byte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
