// Facts of MIDI itself, one rule each, for everything that walks a song or
// reads the line: the logic and the bindings that speak MIDI (the built-in
// sound module's receiver) alike.
#pragma once
#include <stdint.h>

// Data bytes after a channel status byte (80h..EFh): one for program change
// and channel pressure (C0h..DFh), two for the rest. A running status still 0
// counts as two, as a walk that has seen no status yet must step somehow.
constexpr uint8_t midi_channel_data_bytes(uint8_t status) { return (status >= 0xC0 && status <= 0xDF) ? 1 : 2; }

// Data bytes after a system common status byte: song position pointer (F2h)
// two, time code quarter frame (F1h) and song select (F3h) one, the others
// none. System exclusive (F0h) runs to its end instead.
inline uint8_t midi_common_data_bytes(uint8_t status) {
    if (status == 0xF2) return 2;
    return (status == 0xF1 || status == 0xF3) ? 1 : 0;
}

// One byte of a variable-length quantity: seven bits a byte, most significant
// first, while bit 7 is set. No limit on the byte count; the low 31 bits of
// the value are kept.
inline uint32_t midi_varlen_add(uint32_t value, uint8_t byte) {
    return ((value << 7) | (byte & 0x7Fu)) & 0x7FFFFFFFu;
}
inline bool midi_varlen_continues(uint8_t byte) { return (byte & 0x80) != 0; }

// Whether an exclusive message is a reset, by its first seven bytes after F0
// (FFh where it is shorter): GM System On (and GM2's), the GS reset and the
// GS system mode set, XG System On and XG's all-parameters reset, whatever
// their device number and checksum.
inline bool midi_exclusive_is_reset(const uint8_t b[7]) {
    if (b[0] == 0x7E) return b[2] == 0x09 && (b[3] == 0x01 || b[3] == 0x03);
    if (b[0] == 0x41) return b[2] == 0x42 && b[3] == 0x12 && (b[4] & 0xBF) == 0x00 && b[5] == 0x00 && b[6] == 0x7F;
    if (b[0] == 0x43) return (b[1] & 0xF0) == 0x10 && b[2] == 0x4C && b[3] == 0 && b[4] == 0 && (b[5] & 0xFE) == 0x7E;
    return false;
}
