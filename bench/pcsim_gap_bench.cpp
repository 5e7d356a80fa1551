// The pause between two songs on the emulated PC: TAVRIK.COM plays SONG
// twice in one run, and the time from the end of the first one's tear-down
// (its last byte on the line) to the second one's first byte is the gap.
// The run's clock resync, after the last song, is timed too.
//   build/bench/pcsim_gap_bench SONG [speed...]
// speed in instructions per microsecond, 8 unless given.
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tools/pcsim/machine.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pcsim_gap_bench SONG [speed...]\n");
        return 2;
    }
    std::string path = argv[1];
    std::vector<double> speeds;
    for (int i = 2; i < argc; i++) speeds.push_back(atof(argv[i]));
    if (speeds.empty()) speeds = {8};
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    PcOptions o;
    o.program = TAVRIK_COM;
    o.drive_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    o.args = {name, name};
    o.console = nullptr;
    for (double speed : speeds) {
        o.speed = speed;
        PcResult r = run_pc(o);
        // The first song's tear-down ends before the timer is taken again
        // for the second: the third load of channel 0.
        if (!r.exited || r.channel0_loads.size() < 4) {
            printf("%5g/us  the run did not play the song twice (%s)\n", speed, r.error.c_str());
            continue;
        }
        double second_start = r.channel0_loads[2].us;
        size_t i = 0;
        while (i < r.frames.size() && r.frames[i].start_us < second_start) i++;
        if (i == 0 || i == r.frames.size()) {
            printf("%5g/us  no bytes on both sides of the second song's start\n", speed);
            continue;
        }
        double teardown_end = r.frames[i - 1].start_us + 320;  // the end of its last frame
        printf("%5g/us  gap %7.1f ms (timer taken again after %7.1f ms), clock set after the run in %7.1f ms\n",
               speed, (r.frames[i].start_us - teardown_end) / 1e3, (second_start - teardown_end) / 1e3,
               r.rtc_reads ? (r.last_rtc_read_us - r.first_rtc_read_us) / 1e3 : 0.0);
        fflush(stdout);
    }
    return 0;
}
