/*
 * Builds MIDI files from readable text, and turns bytes back into hexadecimal text. track splits
 * its text at the bars and uses vlq for the delta times and hex for the event bytes; smf_bytes
 * puts the header and chunk headers around finished tracks, and riff_rmid can wrap the result.
 * Event bytes go in as written, without a check that they form valid MIDI.
 */
#include "tests/support/smf.h"

#include <stdlib.h>

#include <sstream>

// 200 splits into 01 48 and becomes 81 48; with min_bytes 3 a zero group goes in front, giving 80
// 81 48. The loop runs at least once, so 0 still yields one byte.
Bytes vlq(uint32_t value, int min_bytes) {
    Bytes groups;
    do {
        groups.insert(groups.begin(), uint8_t(value & 0x7F));
        value >>= 7;
    } while (value);
    while (int(groups.size()) < min_bytes) groups.insert(groups.begin(), 0);
    // Every byte but the last gets the continuation bit; its absence ends the number.
    for (size_t i = 0; i + 1 < groups.size(); ++i) groups[i] |= 0x80;
    return groups;
}

Bytes hex(const std::string& text) {
    Bytes out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(uint8_t(strtoul(word.c_str(), nullptr, 16)));
    return out;
}

std::string hex_text(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Bytes closing_bytes() {
    Bytes out;
    // Six bytes for each of 16 channels make the 96 that without_closing cuts off.
    for (uint8_t c = 0; c < 16; ++c) out.insert(out.end(), {uint8_t(0xB0 + c), 0x7B, 0x00, uint8_t(0xB0 + c), 0x78, 0x00});
    return out;
}

Bytes without_closing(Bytes bytes) {
    bytes.resize(bytes.size() >= 96 ? bytes.size() - 96 : 0);
    return bytes;
}

Bytes with_closing(Bytes bytes) {
    Bytes closing = closing_bytes();
    bytes.insert(bytes.end(), closing.begin(), closing.end());
    return bytes;
}

Bytes track(const std::string& events) {
    Bytes out;
    std::istringstream in(events);
    std::string event;
    while (std::getline(in, event, '|')) {
        size_t colon = event.find(':');
        // A piece without a colon is skipped, so blank text gives an empty track.
        if (colon == std::string::npos) continue;
        std::string delta = event.substr(0, colon);
        int min_bytes = 1;
        size_t plus = delta.find('+');
        if (plus != std::string::npos) {
            min_bytes = atoi(delta.c_str() + plus + 1);
            delta = delta.substr(0, plus);
        }
        Bytes d = vlq(uint32_t(strtoul(delta.c_str(), nullptr, 10)), min_bytes);
        out.insert(out.end(), d.begin(), d.end());
        Bytes b = hex(event.substr(colon + 1));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

static void put16(Bytes& out, uint16_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

static void put32(Bytes& out, uint32_t v) {
    put16(out, uint16_t(v >> 16));
    put16(out, uint16_t(v));
}

Bytes smf_bytes(const Smf& smf) {
    Bytes out = {'M', 'T', 'h', 'd'};
    put32(out, smf.header_length);
    put16(out, smf.format);
    put16(out, uint16_t(smf.track_count >= 0 ? smf.track_count : int32_t(smf.tracks.size())));
    put16(out, smf.division);
    // A header_length of 8 adds two zero bytes. One below 6 changes only the length announced: the
    // six bytes above are written regardless.
    for (uint32_t i = 6; i < smf.header_length; ++i) out.push_back(0);
    for (const Bytes& t : smf.tracks) {
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, uint32_t(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

static void put32_le(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

Bytes riff_rmid(const Bytes& smf) {
    uint32_t padded = uint32_t(smf.size() + (smf.size() & 1));
    Bytes out = {'R', 'I', 'F', 'F'};
    // Counts the form type (4), the data chunk's header (8) and the padded data. For 23 bytes that
    // is 4 + 8 + 24 = 36, while the data chunk still announces 23.
    put32_le(out, 4 + 8 + padded);
    out.insert(out.end(), {'R', 'M', 'I', 'D', 'd', 'a', 't', 'a'});
    put32_le(out, uint32_t(smf.size()));
    out.insert(out.end(), smf.begin(), smf.end());
    if (smf.size() & 1) out.push_back(0);
    return out;
}
