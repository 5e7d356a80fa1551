// How far one event reaches, by its first byte: the stepping that the title
// search, the rescaling and the sequencer share, so that all three find the
// delta times at the same bytes.
#pragma once
#include <stdint.h>

#include "song/image_reader.h"

// Data bytes after a channel status byte: one for C0..DF, two for the rest
// (also for a running status still 0).
inline uint32_t channel_data_bytes(uint8_t status) { return (status >= 0xC0 && status <= 0xDF) ? 1 : 2; }

// A length field (variable-length quantity), used as a 16-bit count as the
// sequencer uses it.
inline uint16_t take_length(ImageReader& r) { return uint16_t(reader_take_varlen(r)); }

// Steps over the rest of an event whose first byte `b` has just been taken.
// A meta event (FF) is stepped over whole, type included; the caller looks
// at the type first where it matters.
inline void step_event(ImageReader& r, uint8_t b, uint8_t& running_status) {
    if (b < 0x80) {
        reader_skip(r, channel_data_bytes(running_status) - 1);  // b was the first data byte
    } else if (b < 0xF0) {
        running_status = b;
        reader_skip(r, channel_data_bytes(b));
    } else if (b == 0xF0 || b == 0xF7) {
        reader_skip(r, take_length(r));
    } else if (b == 0xF1 || b == 0xF3) {
        reader_skip(r, 1);
    } else if (b == 0xF2) {
        reader_skip(r, 2);
    } else if (b == 0xFF) {
        reader_skip(r, 1);  // the type
        reader_skip(r, take_length(r));
    }
    // F4..F6, F8..FE: the status byte alone.
}
