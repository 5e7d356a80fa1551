// The MIDI input of the built-in sound module: turns the bytes of the line
// back into messages the way a module's receiver does.
#pragma once
#include <stdint.h>

enum MidiMessageKind : uint8_t {
    midi_channel_message,  // status 80h..EFh with its one or two data bytes
    midi_sysex,            // the bytes between F0h and F7h, both left out
};

struct MidiMessage {
    MidiMessageKind kind;
    uint8_t status, data1, data2;  // data2 is 0 for the one-data-byte messages
    const uint8_t* sysex;          // into the parser's buffer, valid until its next byte
    uint16_t sysex_length;
};

// A module keeps system exclusive messages up to this length; a longer one is
// dropped whole.
enum : uint16_t { midi_sysex_capacity = 512 };

struct MidiParser {
    uint8_t running_status;  // channel status in force, 0 = none
    uint8_t data[2];
    uint8_t data_count;
    uint8_t common_data_left;  // data bytes of a system common message still to swallow
    bool in_sysex;
    bool sysex_overflow;
    uint16_t sysex_length;
    uint8_t sysex[midi_sysex_capacity];
};

void midi_parser_reset(MidiParser* parser);
// Takes one byte off the line; true when it completes a message, stored in *out.
bool midi_parse_byte(MidiParser* parser, uint8_t byte, MidiMessage* out);
