// How far the passes of TAVRIK.COM on the emulated PC run from the song's
// tempo map, as the host build's trace gives it: for each pass that begins
// while the line is idle (not one run behind a burst), the time its first
// byte leaves against the trace's moment for it, from the song's first
// timer load on.
//   build/bench/pcsim_pass_lateness SONG [speed [mpu401]]
// speed in instructions per microsecond, 8 unless given; `mpu401` plays
// through the MPU-401 instead of the serial line.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/tavrik_run.h"
#include "tools/pcsim/machine.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: pcsim_pass_lateness SONG [speed [mpu401]]\n");
        return 2;
    }
    char* full = realpath(argv[1], nullptr);
    if (!full) {
        fprintf(stderr, "pcsim_pass_lateness: no such song: %s\n", argv[1]);
        return 2;
    }
    std::string path = full;
    free(full);
    bool mpu401 = argc > 3 && strcmp(argv[3], "mpu401") == 0;
    std::vector<TracedByte> trace = trace_of(path);
    size_t slash = path.rfind('/');
    PcOptions o;
    o.program = TAVRIK_COM;
    o.drive_dir = slash == std::string::npos ? "." : path.substr(0, slash);
    o.args = {slash == std::string::npos ? path : path.substr(slash + 1)};
    if (mpu401) o.args.insert(o.args.begin(), "/MPU");
    o.speed = argc > 2 ? atof(argv[2]) : 8;
    o.console = nullptr;
    o.time_limit_us = 3600e6;
    PcResult r = run_pc(o);
    std::vector<double> sent;
    if (mpu401) {
        for (const SentByte& b : r.mpu401_bytes) sent.push_back(b.us);
    } else {
        for (const DecodedFrame& f : r.frames) sent.push_back(f.start_us);
    }
    if (!r.exited || r.channel0_loads.empty() || sent.size() != trace.size()) {
        fprintf(stderr, "pcsim_pass_lateness: %zu bytes sent, %zu traced (%s)\n", sent.size(), trace.size(),
                r.error.c_str());
        return 1;
    }
    const double frame_us = 320;
    const size_t closing = 96;  // the tear-down's bytes, which no pass sends
    double origin = r.channel0_loads.front().us, worst = 0, worst_at = 0, first = 0, last = 0;
    long passes = 0;
    std::vector<std::pair<double, double>> rows;
    for (size_t i = 1; i + closing < sent.size(); i++) {
        double due = origin + double(trace[i].us);
        if (trace[i].pass == trace[i - 1].pass || due < sent[i - 1] + frame_us + 5e3) continue;
        double late = sent[i] - due;
        if (passes++ == 0) first = late;
        last = late;
        if (std::abs(late) > std::abs(worst)) worst = late, worst_at = double(trace[i].us);
        rows.push_back({double(trace[i].us), late});
    }
    printf("%s at %g/us%s: %ld passes on an idle line; lateness %.2f ms at the first, %.2f ms at the last, "
           "worst %.2f ms at %.2f s\n",
           path.c_str(), o.speed, mpu401 ? " through the MPU-401" : "", passes, first / 1e3, last / 1e3, worst / 1e3,
           worst_at / 1e6);
    for (size_t k = 0; k < 10 && !rows.empty(); k++) {
        const auto& row = rows[k * (rows.size() - 1) / 9];
        printf("  %9.2f s  %7.2f ms\n", row.first / 1e6, row.second / 1e3);
    }
    return 0;
}
