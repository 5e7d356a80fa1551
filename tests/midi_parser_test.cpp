// The built-in module's MIDI input: what it makes of the bytes of the line.
#include <gtest/gtest.h>

#include "platform/host/host_midi_parser.h"
#include "platform/midi_message.h"
#include "tests/support/smf.h"

namespace {

// Every message the bytes complete, one per line: "90 3C 40", "F0 41 10 F7".
std::string parse(const Bytes& bytes) {
    // The parser lives for one call, so no running status or half message carries over from one
    // case to the next.
    MidiParser parser;
    midi_parser_reset(&parser);
    std::string out;
    for (uint8_t b : bytes) {
        MidiMessage m;
        // Most bytes complete nothing; m is read only after a true result.
        if (!midi_parse_byte(&parser, b, &m)) continue;
        Bytes message;
        if (m.kind == midi_channel_message) {
            message = {m.status, m.data1};
            // Program change and channel pressure have one data byte, so data2 is left out for
            // them: C1 05 prints as two bytes.
            if (midi_channel_data_bytes(m.status) == 2) message.push_back(m.data2);
        } else {
            // The parser hands over only what lies between F0 and F7, so both are put back to make
            // the text comparable with the input.
            message.push_back(0xF0);
            message.insert(message.end(), m.sysex, m.sysex + m.sysex_length);
            message.push_back(0xF7);
        }
        out += hex_text(message) + "\n";
    }
    return out;
}

TEST(MidiParser, MessagesAsAModuleReceivesThem) {
    // Under running status a complete message leaves its status in force: after 90 3C 40, the
    // bytes 3E 40 alone give 90 3E 40. Sysex and system common bytes end that, real-time bytes do
    // not.
    const struct {
        const char *name, *bytes, *messages;
    } cases[] = {
        {"channel messages", "90 3C 40 C1 05 E2 00 40 D3 7F", "90 3C 40\nC1 05\nE2 00 40\nD3 7F\n"},
        {"running status", "90 3C 40 3E 40 C0 01 02", "90 3C 40\n90 3E 40\nC0 01\nC0 02\n"},
        {"data before any status", "3C 40 90 3C 40", "90 3C 40\n"},
        {"a status cuts a partial message", "90 3C B0 07 64", "B0 07 64\n"},
        {"a message cut at the end waits", "90 3C", ""},
        {"real-time bytes mid-message", "90 F8 3C FE 40 FA FB FC FF", "90 3C 40\n"},
        {"real-time bytes keep running status", "90 3C 40 F8 3E 40", "90 3C 40\n90 3E 40\n"},
        {"sysex", "F0 41 10 42 12 40 00 7F 00 41 F7", "F0 41 10 42 12 40 00 7F 00 41 F7\n"},
        {"real-time bytes inside sysex", "F0 41 F8 10 FE F7", "F0 41 10 F7\n"},
        {"empty sysex", "F0 F7", "F0 F7\n"},
        {"sysex ended by a status byte is dropped", "F0 41 10 90 3C 40", "90 3C 40\n"},
        {"sysex ended by a system common byte", "F0 41 10 F6 3C 40 F7", ""},
        {"sysex ends running status", "90 3C 40 F0 7E F7 3E 40", "90 3C 40\nF0 7E F7\n"},
        {"stray end of exclusive ends running status", "90 3C 40 F7 3E 40", "90 3C 40\n"},
        {"system common data is swallowed", "F2 10 20 F1 05 F3 01 90 3C 40", "90 3C 40\n"},
        {"system common ends running status", "90 3C 40 F3 01 3E 40", "90 3C 40\n"},
        {"undefined system common", "F4 3C 40 F5 90 3C 40", "90 3C 40\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(hex(c.bytes)), c.messages) << c.name;
}

TEST(MidiParser, SysexUpToTheBufferIsKeptALongerOneDroppedWhole) {
    // The two lengths lie on either side of the limit, which counts the bytes between F0 and F7.
    for (uint32_t length : {uint32_t(midi_sysex_capacity), uint32_t(midi_sysex_capacity) + 1}) {
        Bytes bytes = {0xF0};
        // The mask keeps the filler below 80h; a higher byte would be taken as a status and cut
        // the sysex short.
        for (uint32_t i = 0; i < length; ++i) bytes.push_back(uint8_t(i & 0x7F));
        bytes.push_back(0xF7);
        Bytes after = hex("90 3C 40");
        bytes.insert(bytes.end(), after.begin(), after.end());
        std::string out = parse(bytes);
        if (length <= midi_sysex_capacity) {
            // Dropping the last 3 bytes removes the note, leaving the sysex from F0 to F7, which
            // must come back unchanged.
            EXPECT_EQ(out, hex_text(Bytes(bytes.begin(), bytes.end() - 3)) + "\n90 3C 40\n");
        } else {
            EXPECT_EQ(out, "90 3C 40\n");  // and the receiver is ready for the next message
        }
    }
}

TEST(MidiParser, ASysexAfterAnOverlongOneIsKept) {
    Bytes bytes = {0xF0};
    // Ten bytes too many, so the parser has to go on discarding after the first byte that does not
    // fit.
    bytes.insert(bytes.end(), midi_sysex_capacity + 10, 0x11);
    Bytes after = hex("F7 F0 41 10 F7");
    bytes.insert(bytes.end(), after.begin(), after.end());
    // Any 11 left over from the dropped message, or a length not started afresh, would show in
    // this line.
    EXPECT_EQ(parse(bytes), "F0 41 10 F7\n");
}

}  // namespace
