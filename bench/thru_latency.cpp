// The monitor's thru latency in real time: tavrik --monitor=FIFO -p FIFO
// relays a stream of three-byte messages, one every 5 ms, while this program
// writes them and stamps the arrival of each message's last byte on the other
// side. Beside it, the floor of the machine: cat relaying the same FIFOs.
//
//   thru_latency [MESSAGES]      (2000 by default)
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/tavrik_run.h"

namespace {

double now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void sleep_until(double seconds) {
    timespec t;
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long((seconds - double(t.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) != 0) {
    }
}

// Each message's latency, in seconds, through the relay that `start` runs
// from the input FIFO to the output FIFO.
std::vector<double> relay_latencies(pid_t (*start)(const std::string&, const std::string&), int messages) {
    static int n = 0;
    std::string in = temp_path("in" + std::to_string(n)), out = temp_path("out" + std::to_string(n));
    ++n;
    mkfifo(in.c_str(), 0600);
    mkfifo(out.c_str(), 0600);
    pid_t relay = start(in, out);
    std::vector<double> sent(size_t(messages), 0.0), arrived(size_t(messages), 0.0);
    std::thread reader([&] {
        int fd = open(out.c_str(), O_RDONLY);
        size_t got = 0;
        uint8_t buffer[256];
        for (ssize_t r; (r = read(fd, buffer, sizeof buffer)) > 0;) {
            double at = now_seconds();
            for (ssize_t i = 0; i < r; ++i, ++got)
                if (got % 3 == 2 && got / 3 < arrived.size()) arrived[got / 3] = at;
        }
        close(fd);
    });
    int fd = open(in.c_str(), O_WRONLY);
    double next = now_seconds() + 0.5;  // the relay settled
    for (int i = 0; i < messages; ++i, next += 0.005) {
        sleep_until(next);
        uint8_t key = uint8_t(0x30 + i % 48);
        uint8_t message[3] = {uint8_t(i % 2 ? 0x80 : 0x90), key, uint8_t(i % 2 ? 0 : 0x40)};
        sent[size_t(i)] = now_seconds();
        if (write(fd, message, 3) != 3) break;
    }
    close(fd);
    int status;
    waitpid(relay, &status, 0);
    reader.join();
    std::vector<double> latency;
    for (size_t i = 0; i < sent.size(); ++i)
        if (arrived[i] > 0) latency.push_back(arrived[i] - sent[i]);
    return latency;
}

pid_t start_tavrik(const std::string& in, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execl(tavrik_binary(), "tavrik", ("--monitor=" + in).c_str(), "-p", out.c_str(), "-q", nullptr);
        _exit(127);
    }
    return pid;
}

pid_t start_cat(const std::string& in, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        int from = open(in.c_str(), O_RDONLY), to = open(out.c_str(), O_WRONLY);
        dup2(from, 0);
        dup2(to, 1);
        execlp("cat", "cat", nullptr);
        _exit(127);
    }
    return pid;
}

void report(const char* name, std::vector<double> latency, int messages) {
    std::sort(latency.begin(), latency.end());
    if (latency.empty()) {
        printf("%-8s no message came through\n", name);
        return;
    }
    auto at = [&](double q) { return latency[size_t(q * double(latency.size() - 1))] * 1e6; };
    printf("%-8s %zu of %d messages: p50 %.0f us, p99 %.0f us, max %.0f us\n", name, latency.size(), messages, at(0.5),
           at(0.99), latency.back() * 1e6);
}

}  // namespace

int main(int argc, char** argv) {
    int messages = argc > 1 ? atoi(argv[1]) : 2000;
    signal(SIGPIPE, SIG_IGN);
    report("tavrik", relay_latencies(start_tavrik, messages), messages);
    report("cat", relay_latencies(start_cat, messages), messages);
    return 0;
}
