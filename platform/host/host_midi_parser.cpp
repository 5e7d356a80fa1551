#include "platform/host/host_midi_parser.h"

#include "platform/midi_message.h"

void midi_parser_reset(MidiParser* parser) {
    parser->running_status = 0;
    parser->data_count = 0;
    parser->common_data_left = 0;
    parser->in_sysex = false;
    parser->sysex_overflow = false;
    parser->sysex_length = 0;
}

static bool take_status(MidiParser* p, uint8_t byte, MidiMessage* out) {
    bool sysex_complete = p->in_sysex && byte == 0xF7 && !p->sysex_overflow;
    // Any status byte ends a system exclusive message; only F7 completes it.
    p->in_sysex = false;
    p->data_count = 0;
    p->common_data_left = 0;
    if (byte < 0xF0) {
        p->running_status = byte;
        return false;
    }
    p->running_status = 0;  // system common messages cancel running status
    if (byte == 0xF0) {
        p->in_sysex = true;
        p->sysex_overflow = false;
        p->sysex_length = 0;
        return false;
    }
    p->common_data_left = midi_common_data_bytes(byte);
    if (!sysex_complete) return false;
    out->kind = midi_sysex;
    out->status = 0xF0;
    out->data1 = out->data2 = 0;
    out->sysex = p->sysex;
    out->sysex_length = p->sysex_length;
    return true;
}

static bool take_data(MidiParser* p, uint8_t byte, MidiMessage* out) {
    if (p->in_sysex) {
        if (p->sysex_length < midi_sysex_capacity) p->sysex[p->sysex_length++] = byte;
        else p->sysex_overflow = true;
        return false;
    }
    if (p->common_data_left) {
        --p->common_data_left;  // the synth has no use for time code or song position
        return false;
    }
    if (p->running_status == 0) return false;  // data with no status in force
    p->data[p->data_count++] = byte;
    if (p->data_count < midi_channel_data_bytes(p->running_status)) return false;
    out->kind = midi_channel_message;
    out->status = p->running_status;
    out->data1 = p->data[0];
    out->data2 = p->data_count > 1 ? p->data[1] : 0;
    out->sysex = nullptr;
    out->sysex_length = 0;
    p->data_count = 0;  // the status stays in force for running status
    return true;
}

bool midi_parse_byte(MidiParser* parser, uint8_t byte, MidiMessage* out) {
    // Real-time bytes may come between any two bytes and leave a message in
    // progress untouched; the synth has nothing to do for clock, start, stop,
    // active sensing or reset.
    if (byte >= 0xF8) return false;
    if (byte >= 0x80) return take_status(parser, byte, out);
    return take_data(parser, byte, out);
}
