// How far one event reaches, by its first byte: the stepping that the title
// search and the rescaling share, so that both find the delta times at the
// same bytes as the sequencer's track step (sequencer/track_step.h).
#pragma once
#include <stdint.h>

#include "platform/midi_message.h"
#include "song/image_reader.h"

// Steps over the rest of an event whose first byte `b` has just been taken.
// A meta event (FF) is stepped over whole, type included; the caller looks
// at the type first where it matters.
inline void step_event(ImageReader& r, uint8_t b, uint8_t& running_status) {
    if (b < 0x80) {
        reader_skip(r, midi_channel_data_bytes(running_status) - 1u);  // b was the first data byte
    } else if (b < 0xF0) {
        running_status = b;
        reader_skip(r, midi_channel_data_bytes(b));
    } else if (b == 0xF0 || b == 0xF7) {
        reader_skip(r, reader_take_length(r));
    } else if (b == 0xFF) {
        reader_skip(r, 1);  // the type
        reader_skip(r, reader_take_length(r));
    } else {
        reader_skip(r, midi_common_data_bytes(b));  // F4..F6 and F8..FE: the status byte alone
    }
}
