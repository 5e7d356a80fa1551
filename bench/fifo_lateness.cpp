// How late the player's bytes leave. The player plays a song to a FIFO while
// this program reads it and stamps each byte on arrival; the trace mode gives
// the virtual time each byte is due. After aligning the two clocks on the
// earliest byte, a byte's lateness is how much later than that it came.
// Also the CPU time the player used, idle and with every core kept busy.
//
//   fifo_lateness [SONG]      (the demo song when none is given)
//
// Run as root, it also plays once as an unprivileged user, whom the kernel
// refuses real-time scheduling: the figures of an ordinary account.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tavrik_run.h"

namespace {

struct Due {
    double seconds;  // virtual time of the byte's pass
    uint8_t byte;
};

struct Run {
    std::vector<uint8_t> bytes;
    std::vector<double> arrival;
    double wall = 0, cpu = 0;
    double steal = 0;  // share of the machine's CPU time its hypervisor took meanwhile
    bool fifo_scheduled = false;
    int status = -1;
};

const uid_t nobody = 65534;

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::vector<Due> trace(const std::string& song) {
    std::vector<Due> due;
    for (const TracedByte& t : trace_of(song)) due.push_back(Due{double(t.us) * 1e-6, t.byte});
    return due;
}

// Total and stolen CPU time of the machine so far, in clock ticks.
void cpu_times(double* total, double* stolen) {
    std::istringstream line(slurp("/proc/stat").substr(0, 256));
    std::string cpu;
    line >> cpu;
    *total = 0;
    *stolen = 0;
    double v;
    for (int i = 1; i <= 8 && line >> v; ++i) {
        *total += v;
        if (i == 8) *stolen = v;
    }
}

// One process per core that spins until `seconds` have passed (or it is killed).
std::vector<pid_t> start_busy_load(int cores, double seconds) {
    std::vector<pid_t> pids;
    for (int i = 0; i < cores; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            double end = now_seconds() + seconds;
            volatile uint64_t x = 0;
            while (now_seconds() < end)
                for (int k = 0; k < 100000; ++k) x = x + uint64_t(k);
            _exit(0);
        }
        pids.push_back(pid);
    }
    return pids;
}

void stop_busy_load(const std::vector<pid_t>& pids) {
    for (pid_t pid : pids) kill(pid, SIGKILL);
    for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

// Whether any thread of `pid` runs under SCHED_FIFO (policy, field 41 of stat).
bool has_fifo_thread(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::string cmd = "ls " + dir + " 2>/dev/null";
    FILE* ls = popen(cmd.c_str(), "r");
    if (!ls) return false;
    char tid[32];
    bool found = false;
    while (fscanf(ls, "%31s", tid) == 1) {
        std::string stat = slurp(dir + "/" + tid + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i)
            if (i == 41 && field == "1") found = true;
    }
    pclose(ls);
    return found;
}

Run play(const std::string& song, const std::string& scratch, bool unprivileged) {
    Run run;
    std::string fifo = scratch + "/out.fifo";
    unlink(fifo.c_str());
    mkfifo(fifo.c_str(), 0666);
    chmod(fifo.c_str(), 0666);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    double total0, stolen0;
    cpu_times(&total0, &stolen0);
    double start = now_seconds();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        if (unprivileged && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
        execl(tavrik_binary(), "tavrik", "-p", fifo.c_str(), song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool checked_scheduling = false;
    rusage usage{};
    for (;;) {
        pollfd p = {reader, POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            uint8_t buffer[4096];
            ssize_t n = read(reader, buffer, sizeof buffer);
            double t = now_seconds();
            if (n <= 0) break;  // the player closed its end
            for (ssize_t i = 0; i < n; ++i) {
                run.bytes.push_back(buffer[i]);
                run.arrival.push_back(t);
            }
            if (!checked_scheduling) {
                run.fifo_scheduled = has_fifo_thread(pid);
                checked_scheduling = true;
            }
        } else if (wait4(pid, &run.status, WNOHANG, &usage) == pid) {
            pid = -1;
            break;
        }
    }
    if (pid > 0) wait4(pid, &run.status, 0, &usage);
    run.wall = now_seconds() - start;
    double total1, stolen1;
    cpu_times(&total1, &stolen1);
    run.steal = total1 > total0 ? (stolen1 - stolen0) / (total1 - total0) : 0;
    run.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    close(reader);
    return run;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void report(const char* label, const Run& run, const std::vector<Due>& due) {
    size_t timed = due.size() - 96;  // the closing bytes are sent after the clock stops
    bool same = run.bytes.size() == due.size();
    for (size_t i = 0; same && i < due.size(); ++i) same = run.bytes[i] == due[i].byte;
    if (!same) {
        printf("%-30s bytes differ from the trace (%zu against %zu), status %d\n", label, run.bytes.size(), due.size(),
               run.status);
        return;
    }
    double offset = 1e300;
    for (size_t i = 0; i < timed; ++i) offset = std::min(offset, run.arrival[i] - due[i].seconds);
    std::vector<double> late;
    for (size_t i = 0; i < timed; ++i) late.push_back((run.arrival[i] - due[i].seconds - offset) * 1e3);
    size_t over1 = size_t(std::count_if(late.begin(), late.end(), [](double ms) { return ms > 1; }));
    size_t over5 = size_t(std::count_if(late.begin(), late.end(), [](double ms) { return ms > 5; }));
    printf("%-30s %-10s %7.3f %7.3f %7.3f %6zu %6zu %7.2f %% %6.1f %%\n", label,
           run.fifo_scheduled ? "SCHED_FIFO" : "ordinary", percentile(late, 0.5), percentile(late, 0.99),
           percentile(late, 1.0), over1, over5, 100.0 * run.cpu / run.wall, 100.0 * run.steal);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string song = argc > 1 ? argv[1] : DEMO_SONG;
    std::string scratch = temp_dir();
    chmod(scratch.c_str(), 0755);
    // A copy that the unprivileged run can read too.
    std::string copy = scratch + "/song.mid";
    std::ofstream(copy, std::ios::binary) << slurp(song);
    chmod(copy.c_str(), 0644);

    std::vector<Due> due = trace(copy);
    if (due.size() <= 96) {
        fprintf(stderr, "the trace mode plays nothing of %s\n", song.c_str());
        return 1;
    }
    double length = due.back().seconds;
    int cores = int(sysconf(_SC_NPROCESSORS_ONLN));

    // The reader runs above the player, so that what is measured is when the
    // bytes arrive, not when an overloaded reader gets round to them. Its
    // children (the player, the load) start with ordinary scheduling.
    sched_param param{};
    param.sched_priority = 45;
    bool reader_fifo = sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0;

    printf("song %s: %zu timed bytes over %.1f s; %d cores; reader %s\n", song.c_str(), due.size() - 96, length, cores,
           reader_fifo ? "SCHED_FIFO" : "ordinary (lateness includes the reader's)");
    printf("%-30s %-10s %7s %7s %7s %6s %6s %9s %8s\n", "run", "player", "median", "p99", "max", ">1ms", ">5ms",
           "CPU", "steal");
    printf("%-30s %-10s %7s %7s %7s %6s %6s %9s %8s\n", "", "", "ms", "ms", "ms", "bytes", "bytes", "of a core",
           "of all");

    std::vector<bool> modes = {false};
    if (geteuid() == 0) modes.push_back(true);
    for (bool unprivileged : modes) {
        std::string who = unprivileged ? "unprivileged, " : "";
        report((who + "idle").c_str(), play(copy, scratch, unprivileged), due);
        std::vector<pid_t> load = start_busy_load(cores, length + 10);
        std::string busy = who + std::to_string(cores) + " cores busy";
        report(busy.c_str(), play(copy, scratch, unprivileged), due);
        stop_busy_load(load);
    }
    return 0;
}
