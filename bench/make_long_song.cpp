// Writes a long, dense song for the seek benchmark: six tracks on channels 1
// to 6, twenty minutes at 120 beats a minute, notes on eighths, a volume
// controller and a pitch bend on every beat (about 346 KB).
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "tests/support/smf.h"

static void event(Bytes& data, unsigned char delta, unsigned char status, unsigned char d1,
                  unsigned char d2) {
    data.insert(data.end(), {delta, status, d1, d2});
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_long_song OUT.mid [minutes]\n");
        return 2;
    }
    long beats = (argc > 2 ? atol(argv[2]) : 20) * 120;
    const int tracks = 6;
    Smf smf;
    for (int t = 0; t < tracks; ++t) {
        unsigned char on = (unsigned char)(0x90 | t), cc = (unsigned char)(0xB0 | t), bend = (unsigned char)(0xE0 | t);
        Bytes data;
        unsigned char delta = 0;  // to the beat from the last note off
        for (long b = 0; b < beats; ++b) {
            unsigned char key1 = (unsigned char)(40 + (b * 5 + t * 7) % 48), key2 = (unsigned char)(key1 + 4);
            event(data, delta, on, key1, (unsigned char)(60 + b % 60));
            event(data, 0, cc, 7, (unsigned char)(64 + (b + t) % 64));
            event(data, 0, bend, (unsigned char)(b % 128), (unsigned char)(56 + b % 16));
            event(data, 40, on, key1, 0);
            event(data, 8, on, key2, (unsigned char)(70 + b % 50));
            event(data, 40, on, key2, 0);
            delta = 8;
        }
        data.insert(data.end(), {delta, 0xFF, 0x2F, 0x00});
        smf.tracks.push_back(data);
    }
    Bytes song = smf_bytes(smf);
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(song.data(), 1, song.size(), f) != song.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("%zu bytes\n", song.size());
    return 0;
}
