// Writes a song of long silences: GAPS notes, each held for DELTA ticks
// (0x0FFFFFFF by default, the longest delta time of four bytes: 2.8 million
// seconds at 120 beats per minute), on one track.
//   make_gap_song OUT.mid [GAPS [DELTA]]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "tests/support/smf.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: make_gap_song OUT.mid [GAPS [DELTA]]\n", stderr);
        return 2;
    }
    int gaps = argc > 2 ? atoi(argv[2]) : 100;
    unsigned long delta = argc > 3 ? strtoul(argv[3], nullptr, 0) : 0x0FFFFFFFul;
    std::string events;
    for (int i = 0; i < gaps; ++i) {
        char text[96];
        snprintf(text, sizeof text, "0: 90 %02X 40 | %lu: 80 %02X 00 | ", 0x30 + i % 48, delta, 0x30 + i % 48);
        events += text;
    }
    Smf smf;
    smf.tracks = {track(events + "0: FF 2F 00")};
    Bytes bytes = smf_bytes(smf);
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "Cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
