// Assembles Standard MIDI Files for tests from a readable description.
//
//   track("0: 90 3C 40 | 96: 3E 40 | 0: FF 2F 00")
//
// gives the track data: each event is its delta time in decimal, a colon and
// its bytes in hexadecimal; the delta is written as a variable-length
// quantity. A delta written "D+N:" is D padded to N bytes (continuation bits set).
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes vlq(uint32_t value, int min_bytes = 1);
Bytes track(const std::string& events);

struct Smf {
    uint16_t format = 1;
    uint16_t division = 96;
    int32_t track_count = -1;  // header's count; -1 = the number of chunks
    uint32_t header_length = 6;
    std::vector<Bytes> tracks;  // each becomes an MTrk chunk
};

Bytes smf_bytes(const Smf& smf);
// `smf` wrapped in a RIFF file of form RMID, as its data chunk.
Bytes riff_rmid(const Bytes& smf);
Bytes hex(const std::string& text);  // "90 3C 40" -> bytes
// The 96 bytes that end every playback: All Notes Off and All Sound Off on
// each channel.
Bytes closing_bytes();
// A playback's bytes without those 96 at their end, and bytes with them after.
Bytes without_closing(Bytes bytes);
Bytes with_closing(Bytes bytes);
std::string hex_text(const Bytes& bytes);
