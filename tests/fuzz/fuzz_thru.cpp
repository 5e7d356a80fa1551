// Arbitrary input streams through the monitor's pass, with the mixer's
// settings and its changes taken from the input too: the first six bytes
// are the settings at the start, and F5h (a status no stream uses) and the
// two bytes after it ask for a change. With a normal mixer throughout, the
// output is the input as it came; with any, every message the output
// completes is one a module can take.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "midi_out/monitor.h"
#include "platform/host/host_midi_parser.h"
#include "platform/record/record.h"
#include "sequencer/mixer.h"
#include "sequencer/thru.h"

static MixerSettings settings_of(const uint8_t* b) {
    return MixerSettings{uint16_t(b[0] | b[1] << 8), uint16_t(b[2] | b[3] << 8), int8_t(int(b[4] % 49) - 24),
                         uint8_t(b[5] % 201)};
}

// A change: a channel muted or unmuted, soloed or not, the transposition or
// the volume moved, by the two bytes after F5h.
static MixerSettings changed(MixerSettings m, uint8_t what, uint8_t value) {
    uint16_t bit = uint16_t(1u << (value & 15));
    switch (what % 4) {
        case 0: m.muted ^= bit; break;
        case 1: m.solo ^= bit; break;
        case 2: m.transpose = int8_t(int(value % 49) - 24); break;
        default: m.volume = uint8_t(value % 201); break;
    }
    return m;
}

static void pass_all() {
    while (!rec.input.empty()) thru_pass();
    thru_pass();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    record_reset();
    reset_monitor_state();
    reset_channels();
    monitor_clear();
    MixerSettings m = settings_of(data);
    mixer_start(m);
    bool always_normal = mixer_is_normal(m);
    thru_start();
    rec.input_chunk = 1 + data[0] % 64;
    std::vector<uint8_t> input;
    for (size_t i = 6; i < size; ++i) {
        if (data[i] == 0xF5 && i + 2 < size) {
            pass_all();
            m = changed(m, data[i + 1], data[i + 2]);
            always_normal &= mixer_is_normal(m);
            mixer_ask(m);
            thru_pass();
            i += 2;
            continue;
        }
        rec.input.push_back(data[i]);
        input.push_back(data[i]);
    }
    pass_all();
    thru_stop();
    std::vector<uint8_t> sent = record_sent_bytes();
    if (always_normal && sent != input) abort();
    MidiParser parser;
    midi_parser_reset(&parser);
    for (uint8_t b : sent) {
        MidiMessage msg;
        if (!midi_parse_byte(&parser, b, &msg) || msg.kind != midi_channel_message) continue;
        if (msg.status < 0x80 || msg.status > 0xEF || msg.data1 > 0x7F || msg.data2 > 0x7F) abort();
    }
    for (const auto& ch : channels)
        if (ch.velocity_level > 127 || ch.pitch_bend > 0x3FFF || ch.bank > 0x3FFF) abort();
    if (monitor_state.tx_byte_count != uint32_t(sent.size())) abort();
    record_reset();
    return 0;
}
