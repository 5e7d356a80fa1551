// Arbitrary byte streams of the MIDI line through the MIDI monitor and through
// the built-in sound module's input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "display/display.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "platform/record/record.h"
#include "song/song_file.h"
#include "platform/host/host_midi_parser.h"
#include "platform/midi_message.h"

// Every message the module's input completes is one a synth can take as it is.
static void check_message(const MidiMessage& m) {
    if (m.kind == midi_channel_message) {
        if (m.status < 0x80 || m.status > 0xEF || m.data1 > 0x7F || m.data2 > 0x7F) abort();
        if (midi_channel_data_bytes(m.status) == 1 && m.data2 != 0) abort();
        return;
    }
    if (m.kind != midi_sysex || m.sysex_length > midi_sysex_capacity || (m.sysex_length && !m.sysex)) abort();
    for (uint16_t i = 0; i < m.sysex_length; ++i)
        if (m.sysex[i] > 0x7F) abort();
}

// The status as the foreground gives it, its traffic the monitor's count.
static PlayStatus status_at(uint32_t seconds) { return PlayStatus{seconds, 120, monitor_state.tx_byte_count, false}; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    record_reset();  // the recording of the screen's text writes starts afresh
    reset_monitor_state();  // the byte count is checked against this input alone
    reset_channels();
    monitor_clear();
    SongFile song = {};
    ScreenCache cache;
    screen_draw_all(&cache, &song, status_at(0));
    MidiParser parser;
    midi_parser_reset(&parser);
    for (size_t i = 0; i < size; ++i) {
        monitor_byte(data[i]);
        if (data[i] == 0xF8 && i % 7 == 0) {  // a clock tick now and then
            monitor_clock_ticks(1);
        }
        if (monitor_count > sizeof monitor_buffer) abort();
        // The screen follows the state as the foreground would, now and then.
        if (i % 2048 == 2047) screen_refresh(&cache, status_at(uint32_t(i)));
        MidiMessage m;
        if (midi_parse_byte(&parser, data[i], &m)) check_message(m);
        if (parser.sysex_length > midi_sysex_capacity || parser.data_count > 1) abort();
    }
    screen_refresh(&cache, status_at(uint32_t(size)));
    for (const auto& ch : channels)
        if (ch.velocity_level > 127 || ch.pitch_bend > 0x3FFF || ch.bank > 0x3FFF) abort();
    if (monitor_state.tx_byte_count != uint32_t(size)) abort();
    record_reset();  // each run frees what it took: anything else reads as a leak
    return 0;
}
