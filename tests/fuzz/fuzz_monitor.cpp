// Arbitrary byte streams through the MIDI monitor.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "display/display.h"
#include "midi_out/monitor.h"
#include "midi_out/player_state.h"
#include "song/song_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    reset_player_state();
    reset_channels();
    monitor_count = 0;
    SongFile song = {};
    ScreenCache cache;
    screen_draw_all(&cache, &song);
    for (size_t i = 0; i < size; ++i) {
        monitor_byte(data[i]);
        if (data[i] == 0xF8 && i % 7 == 0) {  // a clock tick now and then
            decay_levels();
            shift_history();
        }
        if (monitor_count > sizeof monitor_buffer) abort();
        // The screen follows the state as the foreground would, now and then.
        if (i % 2048 == 2047) screen_refresh(&cache, uint32_t(i));
    }
    screen_refresh(&cache, uint32_t(size));
    for (const auto& ch : channels)
        if (ch.velocity_level > 127 || ch.pitch_bend > 0x3FFF || ch.bank > 0x3FFF) abort();
    if (player.tx_byte_count != uint32_t(size)) abort();
    return 0;
}
