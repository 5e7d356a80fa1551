// Arbitrary byte streams through the MIDI monitor.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "midi_out/monitor.h"
#include "midi_out/player_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_player_state();
    reset_channels();
    monitor_count = 0;
    for (size_t i = 0; i < size; ++i) {
        monitor_byte(data[i]);
        if (data[i] == 0xF8 && i % 7 == 0) {  // a clock tick now and then
            decay_levels();
            shift_history();
        }
        if (monitor_count > sizeof monitor_buffer) abort();
    }
    for (const auto& ch : channels)
        if (ch.velocity_level > 127 || ch.pitch_bend > 0x3FFF || ch.bank > 0x3FFF) abort();
    if (player.tx_byte_count != uint32_t(size)) abort();
    return 0;
}
