// How late the player's bytes leave. The player plays a song to a FIFO while
// this program reads it and stamps each byte on arrival; the trace mode gives
// the virtual time each byte is due. After aligning the two clocks on the
// earliest byte, a byte's lateness is how much later than that it came.
// Also the CPU time the player used, idle and with every core kept busy, and
// its wake-ups: the times any of its threads went to sleep and was woken
// (voluntary context switches).
//
// Beside each run, the floor of the machine in the same run: a plain loop
// that sleeps to the same deadlines (the song's passes, shifted by half the
// shortest time between two) on the monotonic clock, with the scheduling the
// player's tick thread asks for, and writes each pass's bytes to a FIFO of
// its own as the player does, stamped by the same reader at the same time.
// The player's p99, CPU time and wake-ups read as ratios to the floor's; the
// floor's wake-ups alone (each counted once per byte of its pass) show how
// much of its lateness is the sleep and how much the way to the reader.
//
//   fifo_lateness [SONG]      (the demo song when none is given)
//
// Run as root, it also plays once as an unprivileged user, whom the kernel
// refuses real-time scheduling: the figures of an ordinary account.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    long wakeups = 0;  // voluntary context switches, all threads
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
    DIR* tasks = opendir(dir.c_str());
    if (!tasks) return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::string stat = slurp(dir + "/" + entry->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 41 && fields >> field; ++i)
            if (i == 41 && field == "1") found = true;
    }
    closedir(tasks);
    return found;
}

// Looks at the player's scheduling from a thread of its own, at ordinary
// priority, so that the reader does nothing but read and stamp. The tick
// thread sets its class before its first pass: once bytes have come for a
// while the answer stands.
struct SchedulingCheck {
    pid_t pid;
    std::atomic<double> first_byte{0};  // when the reader saw the first byte
    std::atomic<bool> over{false};
    std::atomic<bool> fifo{false};
    pthread_t thread;
};

void* check_scheduling(void* arg) {
    SchedulingCheck* c = static_cast<SchedulingCheck*>(arg);
    sched_param ordinary{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    while (!c->over) {
        if (has_fifo_thread(c->pid)) {
            c->fifo = true;
            break;
        }
        double first = c->first_byte;
        if (first > 0 && now_seconds() - first > 0.2) break;
        usleep(20000);
    }
    return nullptr;
}

void sleep_until(double seconds) {
    timespec t{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The scheduling the player's tick thread asks for (platform/host/host_clock.cpp):
// SCHED_FIFO at its priority, or else 1 ns of timer slack and the kernel's
// shortest time slice. Whether it got FIFO.
bool schedule_as_tick_thread() {
    sched_param param{};
    param.sched_priority = 40;
    if (sched_setscheduler(0, SCHED_FIFO, &param) == 0) return true;
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.runtime = 100000;
    syscall(SYS_sched_setattr, 0, &attr, 0);
    return false;
}

// The floor, in the child: a plain loop that sleeps to each pass's deadline
// and writes the pass's bytes to its FIFO one write each, as the player
// does. It starts when the player's first byte has come (the time arrives on
// `go`) and keeps to the player's deadlines shifted by `shift`, half the
// shortest time between two passes, so that the two never wake together.
// How late each wake-up was goes to `wake_file` at the end.
[[noreturn]] void floor_child(const std::string& fifo, int go, const std::vector<Due>& due, size_t timed,
                              double shift, const std::string& wake_file) {
    int out = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) _exit(1);
    std::vector<double> wake;
    wake.reserve(timed + 1);
    wake.push_back(schedule_as_tick_thread() ? 1 : 0);
    double first_byte;
    if (read(go, &first_byte, sizeof first_byte) != sizeof first_byte) _exit(1);
    double start = first_byte - due[0].seconds + shift;
    for (size_t i = 0; i < due.size(); ++i) {
        if (i < timed && (i == 0 || due[i].seconds != due[i - 1].seconds)) {
            double deadline = start + due[i].seconds;
            sleep_until(deadline);
            wake.push_back(now_seconds() - deadline);
        }
        if (write(out, &due[i].byte, 1) != 1) _exit(1);
    }
    close(out);
    FILE* f = fopen(wake_file.c_str(), "wb");
    if (!f || fwrite(wake.data(), sizeof(double), wake.size(), f) != wake.size() || fclose(f) != 0) _exit(1);
    _exit(0);
}

// One writer of a FIFO: its process and what the reader stamped.
struct Writer {
    pid_t pid = -1;
    int fd = -1;
    bool open = true;
    Run run;
};

int open_fifo_for_reading(const std::string& path) {
    unlink(path.c_str());
    mkfifo(path.c_str(), 0666);
    chmod(path.c_str(), 0666);
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// Forks a child that runs as nobody when `unprivileged`.
template <typename Child>
pid_t start_child(bool unprivileged, Child child) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        if (unprivileged && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(126);
        child();
        _exit(127);
    }
    return pid;
}

// Plays the song with the player and, in the same window, runs the floor;
// one reader stamps the bytes of both as they arrive.
void deliver(const std::string& song, const std::vector<Due>& due, size_t timed, const std::string& scratch,
             bool unprivileged, Run* player_run, Run* floor_run, const std::string& wake_file) {
    Writer w[2];
    std::string player_fifo = scratch + "/player.fifo", floor_fifo = scratch + "/floor.fifo";
    w[0].fd = open_fifo_for_reading(player_fifo);
    w[1].fd = open_fifo_for_reading(floor_fifo);
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) return;
    double shift = 0.5;
    for (size_t i = 1; i < timed; ++i)
        if (due[i].seconds > due[i - 1].seconds) shift = std::min(shift, (due[i].seconds - due[i - 1].seconds) / 2);
    double total0, stolen0;
    cpu_times(&total0, &stolen0);
    double start = now_seconds();
    w[1].pid = start_child(unprivileged, [&] {
        close(go[1]);
        floor_child(floor_fifo, go[0], due, timed, shift, wake_file);
    });
    close(go[0]);
    w[0].pid = start_child(unprivileged, [&] {
        execl(tavrik_binary(), "tavrik", "-p", player_fifo.c_str(), song.c_str(), static_cast<char*>(nullptr));
    });
    SchedulingCheck check;
    check.pid = w[0].pid;
    bool checking = pthread_create(&check.thread, nullptr, check_scheduling, &check) == 0;
    rusage usage[2] = {};
    bool floor_started = false;
    while (w[0].open || w[1].open) {
        pollfd p[2] = {{w[0].open ? w[0].fd : -1, POLLIN, 0}, {w[1].open ? w[1].fd : -1, POLLIN, 0}};
        if (poll(p, 2, 200) > 0) {
            double t = now_seconds();
            for (int k = 0; k < 2; ++k) {
                if (!p[k].revents) continue;
                uint8_t buffer[4096];
                ssize_t n = read(w[k].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    w[k].open = false;  // the writer closed its end
                    continue;
                }
                if (k == 0 && !floor_started) {
                    check.first_byte = t;
                    floor_started = write(go[1], &t, sizeof t) == sizeof t;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    w[k].run.bytes.push_back(buffer[i]);
                    w[k].run.arrival.push_back(t);
                }
            }
            continue;
        }
        // Quiet for a while: a writer that has ended is done with.
        for (int k = 0; k < 2; ++k) {
            if (w[k].open && w[k].pid > 0 && wait4(w[k].pid, &w[k].run.status, WNOHANG, &usage[k]) == w[k].pid) {
                w[k].pid = -1;
                w[k].open = false;
            }
        }
        if (!w[0].open && !floor_started) {
            close(go[1]);  // the player sent nothing: the floor gives up
            go[1] = -1;
            floor_started = true;
        }
    }
    for (int k = 0; k < 2; ++k)
        if (w[k].pid > 0) wait4(w[k].pid, &w[k].run.status, 0, &usage[k]);
    if (go[1] >= 0) close(go[1]);
    double wall = now_seconds() - start;
    check.over = true;
    if (checking) pthread_join(check.thread, nullptr);
    double total1, stolen1;
    cpu_times(&total1, &stolen1);
    for (int k = 0; k < 2; ++k) {
        w[k].run.wall = wall;
        w[k].run.steal = total1 > total0 ? (stolen1 - stolen0) / (total1 - total0) : 0;
        w[k].run.cpu = double(usage[k].ru_utime.tv_sec + usage[k].ru_stime.tv_sec) +
                       double(usage[k].ru_utime.tv_usec + usage[k].ru_stime.tv_usec) * 1e-6;
        w[k].run.wakeups = usage[k].ru_nvcsw;
        close(w[k].fd);
    }
    w[0].run.fifo_scheduled = check.fifo;
    *player_run = w[0].run;
    *floor_run = w[1].run;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    size_t i = size_t(p * double(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Each timed byte's lateness in ms, the clocks aligned on the earliest; empty
// when the bytes are not those of the trace.
std::vector<double> lateness(const Run& run, const std::vector<Due>& due, size_t timed) {
    std::vector<double> late;
    bool same = run.bytes.size() == due.size();
    for (size_t i = 0; same && i < due.size(); ++i) same = run.bytes[i] == due[i].byte;
    if (!same) return late;
    double offset = 1e300;
    for (size_t i = 0; i < timed; ++i) offset = std::min(offset, run.arrival[i] - due[i].seconds);
    for (size_t i = 0; i < timed; ++i) late.push_back((run.arrival[i] - due[i].seconds - offset) * 1e3);
    return late;
}

void print_row(const std::string& label, bool fifo, const std::vector<double>& late, const char* rest) {
    size_t over1 = size_t(std::count_if(late.begin(), late.end(), [](double ms) { return ms > 1; }));
    size_t over5 = size_t(std::count_if(late.begin(), late.end(), [](double ms) { return ms > 5; }));
    printf("%-30s %-10s %7.3f %7.3f %7.3f %6zu %6zu %s\n", label.c_str(), fifo ? "SCHED_FIFO" : "ordinary",
           percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0), over1, over5, rest);
    fflush(stdout);
}

std::string usage_text(const Run& run) {
    char text[64];
    snprintf(text, sizeof text, "%7.3f %% %6.1f %% %8ld", 100.0 * run.cpu / run.wall, 100.0 * run.steal, run.wakeups);
    return text;
}

double ratio(double of, double to) { return to > 0 ? of / to : 0; }

// One condition: the player, then the floor in the same conditions, and the
// floor's wake-ups alone (each pass's lateness once per byte of it).
void measure(const std::string& label, const std::string& song, const std::vector<Due>& due,
             const std::string& scratch, bool unprivileged) {
    size_t timed = due.size() - 96;  // the closing bytes are sent after the clock stops
    std::string wake_file = scratch + "/wake.bin";
    unlink(wake_file.c_str());
    close(open(wake_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    chmod(wake_file.c_str(), 0666);  // for the floor as nobody
    Run player, floor;
    deliver(song, due, timed, scratch, unprivileged, &player, &floor, wake_file);
    std::vector<double> player_late = lateness(player, due, timed), floor_late = lateness(floor, due, timed);
    if (player_late.empty()) {
        printf("%-30s bytes differ from the trace (%zu against %zu), status %d\n", label.c_str(), player.bytes.size(),
               due.size(), player.status);
        return;
    }
    double floor_p99 = floor_late.empty() ? 0 : percentile(floor_late, 0.99);
    std::string rest = usage_text(player);
    char ratios[48];
    snprintf(ratios, sizeof ratios, "  %7.1f %7.2f %7.2f", ratio(percentile(player_late, 0.99), floor_p99),
             ratio(player.cpu, floor.cpu), ratio(double(player.wakeups), double(floor.wakeups)));
    print_row(label, player.fifo_scheduled, player_late, (rest + ratios).c_str());
    std::string data = slurp(wake_file);
    std::vector<double> wake(data.size() / sizeof(double));
    memcpy(wake.data(), data.data(), wake.size() * sizeof(double));
    bool floor_fifo = !wake.empty() && wake[0] != 0;
    if (floor_late.empty()) {
        printf("  the floor's bytes differ from the trace (%zu), status %d\n", floor.bytes.size(), floor.status);
        return;
    }
    print_row("  floor: sleep loop to a FIFO", floor_fifo, floor_late, usage_text(floor).c_str());
    // Its wake-ups alone, once per byte of each pass, aligned the same way.
    if (wake.size() < 2) return;
    std::vector<double> wake_late;
    size_t pass = 0;
    for (size_t i = 0; i < timed; ++i) {
        if (i > 0 && due[i].seconds != due[i - 1].seconds) ++pass;
        wake_late.push_back(wake[1 + std::min(pass, wake.size() - 2)]);
    }
    double least = *std::min_element(wake_late.begin(), wake_late.end());
    for (double& v : wake_late) v = (v - least) * 1e3;
    print_row("  floor: its wake-ups alone", floor_fifo, wake_late, "");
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
    printf("%-30s %-10s %7s %7s %7s %6s %6s %9s %8s %8s  %7s %7s %7s\n", "run", "scheduling", "median", "p99", "max",
           ">1ms", ">5ms", "CPU", "steal", "wake-ups", "p99 /", "CPU /", "wakes /");
    printf("%-30s %-10s %7s %7s %7s %6s %6s %9s %8s %8s  %7s %7s %7s\n", "", "", "ms", "ms", "ms", "bytes", "bytes",
           "of a core", "of all", "", "floor's", "floor's", "floor's");

    std::vector<bool> modes = {false};
    if (geteuid() == 0) modes.push_back(true);
    for (bool unprivileged : modes) {
        std::string who = unprivileged ? "unprivileged, " : "";
        measure(who + "idle", copy, due, scratch, unprivileged);
        std::vector<pid_t> load = start_busy_load(cores, length + 10);
        measure(who + std::to_string(cores) + " cores busy", copy, due, scratch, unprivileged);
        stop_busy_load(load);
    }
    return 0;
}
