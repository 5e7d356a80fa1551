// The MIDI line under a dense burst: TAVRIK.COM on the emulated PC plays chords
// on all 16 channels at once, and the decoded line shows how close the bit-timed
// transmitter comes to the 3125 bytes a second that 31250 bit/s allows, and how
// long the line idles between two frames. Also the emulator's own speed.
//   build/bench/pcsim_line_bench [speed...]
// A burst is one of the song's dense passages: the bytes that one sequencer
// pass had ready back to back (at least 100), as the host build's trace
// numbers them, however long the machine takes between two of them.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "tests/support/files.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"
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

void report(double speed, const std::string& dir, const std::vector<TracedByte>& trace) {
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
    if (r.frames.size() != trace.size()) {
        fprintf(stderr, "pcsim_line_bench: %zu bytes on the line, %zu in the trace\n", r.frames.size(), trace.size());
        exit(1);
    }
    // The bursts: the frames of one pass, from the first one's start bit to
    // the last one's stop bit; the closing bytes are the foreground's.
    double burst_bytes = 0, burst_us = 0, idle_sum = 0, idle_min = 1e9, idle_max = 0;
    long gaps = 0;
    size_t end = r.frames.size() - 96;
    for (size_t first = 0, i = 1; i <= end; i++) {
        if (i < end && trace[i].pass == trace[first].pass) continue;
        if (i - first >= 100) {
            burst_bytes += double(i - first);
            burst_us += r.frames[i - 1].start_us + 320 - r.frames[first].start_us;
            for (size_t k = first + 1; k < i; k++) {
                double idle = r.frames[k].start_us - r.frames[k - 1].start_us - 320;
                idle_sum += idle, gaps++;
                idle_min = std::min(idle_min, idle), idle_max = std::max(idle_max, idle);
            }
        }
        first = i;
    }
    // Against the line's own rate too: bits a little short let more bytes
    // through than 31250 bit/s would.
    double bit = bit_stats(r.frames).mean_us, own = bit > 0 ? 1e6 / (10 * bit) : 3125;
    printf("speed %g instructions/us: %zu bytes, bits %.3f us, in bursts %.0f bytes/s (%.2f %% of 3125, %.2f %% of "
           "the %.0f its bits allow), idle between frames "
           "%.1f us mean (%.1f to %.1f); emulator %.1f M instructions/s, %.2f s for %.2f emulated s\n",
           speed, r.frames.size(), bit, burst_us > 0 ? burst_bytes / burst_us * 1e6 : 0.0,
           burst_us > 0 ? burst_bytes / burst_us * 1e6 / 3125 * 100 : 0.0,
           burst_us > 0 ? burst_bytes / burst_us * 1e6 / own * 100 : 0.0, own, gaps ? idle_sum / double(gaps) : 0.0,
           idle_min, idle_max, double(r.instructions) / r.wall_seconds / 1e6, r.wall_seconds, r.emulated_us / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    std::string song = write_song("burst.mid", burst_song());
    std::vector<TracedByte> trace = trace_of(song);
    const std::string& dir = temp_dir();
    if (argc < 2) {
        for (double speed : {8.0, 16.0, 40.0}) report(speed, dir, trace);
    } else {
        for (int i = 1; i < argc; i++) report(atof(argv[i]), dir, trace);
    }
    return 0;
}
