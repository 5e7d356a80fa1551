// What a seek costs on the emulated PC: TAVRIK.COM plays a song at /TEMPO=400
// (so that the emulator reaches late moments of it in a short while), a key
// (Right or Left) comes at a share of the song's length, and the time from the
// key to the first byte after the silence it brings (every channel's pedal up
// and All Notes Off) is the seek's latency.
//   build/bench/pcsim_seek_bench SONG SECONDS [speed [percent...]]
// SECONDS is the song's length at its own tempo (as `tavrik -v` gives it);
// speed in instructions per microsecond, 8 unless given; percents 10 50 90.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/pcsim/machine.h"

namespace {

// The first frame after the silence that comes after `from`, or -1: the
// silence is 16 channels' run of controller messages ending in All Notes Off.
long after_silence(const std::vector<DecodedFrame>& frames, double from) {
    size_t i = 0;
    while (i < frames.size() && frames[i].start_us < from) i++;
    for (; i + 2 < frames.size(); i++) {
        // The last channel's All Notes Off: BF 7B 00.
        if (frames[i].byte == 0xBF && frames[i + 1].byte == 0x7B && frames[i + 2].byte == 0x00) {
            return i + 3 < frames.size() ? long(i + 3) : -1;
        }
    }
    return -1;
}

// The song's start on the PC: the first program of the timer after start-up.
double song_start(PcOptions o) {
    o.keys.clear();
    o.time_limit_us = 1e6;
    PcResult r = run_pc(o);
    return r.channel0_loads.empty() ? 0 : r.channel0_loads.front().us;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: pcsim_seek_bench SONG SECONDS [speed [percent...]]\n");
        return 2;
    }
    std::string path = argv[1];
    double seconds = atof(argv[2]);
    double speed = argc > 3 ? atof(argv[3]) : 8;
    std::vector<double> percents;
    for (int i = 4; i < argc; i++) percents.push_back(atof(argv[i]));
    if (percents.empty()) percents = {10, 50, 90};
    size_t slash = path.rfind('/');
    PcOptions o;
    o.program = TAVRIK_COM;
    o.drive_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    o.args = {"/TEMPO=400", slash == std::string::npos ? path : path.substr(slash + 1)};
    o.speed = speed;
    o.console = nullptr;
    double start = song_start(o);
    for (double percent : percents) {
        for (const char* key : {"right", "left"}) {
            PcOptions run = o;
            double at = start + seconds * percent / 100 / 4 * 1e6;
            run.keys = {KeyPress{at, 0, uint8_t(key[0] == 'r' ? 0x4D : 0x4B)}};
            run.time_limit_us = at + 5e6;
            PcResult r = run_pc(run);
            long first = after_silence(r.frames, at);
            if (first < 0) {
                printf("%3.0f %%  %-5s  no silence after the key (%s)\n", percent, key, r.error.c_str());
                continue;
            }
            printf("%3.0f %%  %-5s  key at %7.2f s of song: %7.1f ms to the first byte after the silence\n", percent,
                   key, seconds * percent / 100, (r.frames[size_t(first)].start_us - at) / 1e3);
            fflush(stdout);
        }
    }
    return 0;
}
