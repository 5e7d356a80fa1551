// Writes a large, dense song for the benchmarks: 32 tracks of running-status
// notes, one event a tick, about `megabytes` MB in all.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

static void put32(std::vector<unsigned char>& out, unsigned long v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back((unsigned char)(v >> shift));
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: make_big_song OUT.mid [megabytes]\n");
        return 2;
    }
    long megabytes = argc > 2 ? atol(argv[2]) : 24;
    const int tracks = 32;
    long events_per_track = megabytes * 1024 * 1024 / tracks / 3;
    std::vector<unsigned char> song = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 0, 96};
    for (int t = 0; t < tracks; ++t) {
        std::vector<unsigned char> data = {0x00, (unsigned char)(0x90 | (t % 16)), 60, 100};
        for (long e = 0; e < events_per_track; ++e) {
            // Delta 1, then a note-on under running status: on and off in turn.
            data.push_back(1);
            data.push_back((unsigned char)(36 + (e * 7 + t) % 60));
            data.push_back(e % 2 ? 0 : (unsigned char)(40 + e % 80));
        }
        data.insert(data.end(), {0x00, 0xFF, 0x2F, 0x00});
        song.insert(song.end(), {'M', 'T', 'r', 'k'});
        put32(song, data.size());
        song.insert(song.end(), data.begin(), data.end());
    }
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(song.data(), 1, song.size(), f) != song.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    printf("%zu bytes\n", song.size());
    return 0;
}
