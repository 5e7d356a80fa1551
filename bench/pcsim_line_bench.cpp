// The MIDI line under a dense burst: TAVRIK.COM on the emulated PC plays chords
// on all 16 channels at once, and the decoded line shows how close the bit-timed
// transmitter comes to the 3125 bytes a second that 31250 bit/s allows, and how
// long the line idles between two frames. Also the emulator's own speed.
//   build/bench/pcsim_line_bench [speed...]
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "tests/support/files.h"
#include "tests/support/smf.h"
#include "tools/pcsim/machine.h"

namespace {

// Four rounds of an eight-note chord on each of the 16 channels, a beat apart:
// 384 bytes due in one tick, each round.
Bytes burst_song() {
    std::string events;
    for (int round = 0; round < 4; round++) {
        for (int c = 0; c < 16; c++)
            for (int n = 0; n < 8; n++) {
                char e[32];
                snprintf(e, sizeof e, "%d: %02X %02X 64 | ", c == 0 && n == 0 ? 96 : 0, 0x90 + c, 0x30 + c + 3 * n);
                events += e;
            }
        for (int c = 0; c < 16; c++)
            for (int n = 0; n < 8; n++) {
                char e[32];
                snprintf(e, sizeof e, "%d: %02X %02X 00 | ", c == 0 && n == 0 ? 48 : 0, 0x80 + c, 0x30 + c + 3 * n);
                events += e;
            }
    }
    return smf_bytes({0, 96, -1, 6, {track(events + "0: FF 2F 00")}});
}

void report(double speed, const std::string& dir) {
    PcOptions o;
    o.program = TAVRIK_COM;
    o.drive_dir = dir;
    o.args = {"burst.mid"};
    o.speed = speed;
    o.console = nullptr;
    PcResult r = run_pc(o);
    if (!r.exited) {
        fprintf(stderr, "pcsim_line_bench: %s\n", r.error.c_str());
        exit(1);
    }
    // The bursts: runs of frames less than a bit apart beyond their own length.
    double burst_bytes = 0, burst_us = 0, idle_sum = 0, idle_min = 1e9, idle_max = 0;
    long gaps = 0;
    size_t first = 0;
    for (size_t i = 1; i <= r.frames.size(); i++) {
        double idle = i < r.frames.size() ? r.frames[i].start_us - r.frames[i - 1].start_us - 320 : 1e9;
        if (idle < 32) {
            idle_sum += idle, gaps++;
            idle_min = std::min(idle_min, idle), idle_max = std::max(idle_max, idle);
            continue;
        }
        if (i - first >= 100) {
            burst_bytes += double(i - first);
            burst_us += r.frames[i - 1].start_us + 320 - r.frames[first].start_us;
        }
        first = i;
    }
    printf("speed %g instructions/us: %zu bytes, in bursts %.0f bytes/s (of 3125), idle between frames "
           "%.1f us mean (%.1f to %.1f); emulator %.1f M instructions/s, %.2f s for %.2f emulated s\n",
           speed, r.frames.size(), burst_us > 0 ? burst_bytes / burst_us * 1e6 : 0.0, gaps ? idle_sum / double(gaps) : 0.0,
           idle_min, idle_max, double(r.instructions) / r.wall_seconds / 1e6, r.wall_seconds, r.emulated_us / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    write_song("burst.mid", burst_song());
    const std::string& dir = temp_dir();
    if (argc < 2) {
        for (double speed : {8.0, 16.0, 40.0}) report(speed, dir);
    } else {
        for (int i = 1; i < argc; i++) report(atof(argv[i]), dir);
    }
    return 0;
}
