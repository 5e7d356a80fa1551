/*
 * Runs the player as a child process and collects its exit status, output, messages and terminal
 * settings. Each runner prepares files or a pseudo-terminal, forks, and has the child enter the
 * temporary folder, arrange its descriptors and exec. play_to_fifo and run_at_terminal read output
 * while the child runs, call a watch function between reads and kill the child past a time limit.
 * run_tavrik_at just waits for the end, and trace_of parses the text such a run printed.
 */
#include "tests/support/tavrik_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

const char* tavrik_binary() { return TAVRIK_BINARY; }

static std::string unique_path(const char* suffix) {
    // The counter keeps names apart within this process, and the folder is the process's own, so
    // tests running side by side do not collide.
    static int n = 0;
    return temp_path("run" + std::to_string(n++) + suffix);
}

double monotonic_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Death by a signal is reported the way shells do it: SIGKILL (9) gives 137.
static int exit_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

static void set_stdin(Stdin in, const std::string& terminal) {
    // A process group of its own, whose parent (the test) is in another
    // group of the session: never orphaned, so that a test that stops the
    // player for a while (SIGSTOP) does not have the kernel hang it up when
    // some other process of a background job's group ends meanwhile.
    if (in != Stdin::terminal) setpgid(0, 0);
    if (in == Stdin::closed) {
        close(0);
    } else if (in == Stdin::dev_null) {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        if (fd != 0) close(fd);
    } else {
        // setsid fails for the leader of a process group, which is why the terminal case skips
        // setpgid above. The open that follows has no O_NOCTTY, so the new session takes this
        // terminal as its controlling one.
        setsid();  // the terminal becomes the player's own, in the foreground
        int fd = open(terminal.c_str(), O_RDWR);
        dup2(fd, 0);
        if (fd != 0) close(fd);
    }
}

static void redirect(int target, const char* path, int flags) {
    int fd = open(path, flags, 0644);
    dup2(fd, target);
    // With stdin closed, open returns 0 here; closing that copy leaves the program without a
    // descriptor 0, as asked. If open landed on the target itself, closing it would undo the
    // redirection.
    if (fd != target) close(fd);
}

Playback play_to_fifo(const std::string& song, Stdin in, std::function<bool(PlayerRun&)> watch, double limit_seconds) {
    return play_to_fifo(std::vector<std::string>{song}, in, watch, limit_seconds);
}

Playback play_to_fifo(const std::vector<std::string>& arguments, Stdin in, std::function<bool(PlayerRun&)> watch,
                      double limit_seconds) {
    Playback result;
    std::string fifo = unique_path(".fifo"), err = unique_path(".err");
    mkfifo(fifo.c_str(), 0600);
    // Opened before the fork and without blocking: this returns though no writer exists yet, and
    // the player then finds a reader waiting. Close-on-exec keeps this end out of the player, so
    // closing it here really leaves the FIFO without a reader.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    int master = -1, slave = -1;
    std::string terminal;
    if (in == Stdin::terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        terminal = ptsname(master);
        slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps its settings readable
    }
    termios before{};
    if (slave >= 0) tcgetattr(slave, &before);

    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(temp_dir().c_str()) != 0) _exit(126);
        set_stdin(in, terminal);
        redirect(1, "/dev/null", O_WRONLY);
        redirect(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        std::vector<const char*> argv = {"tavrik", "-p", fifo.c_str()};
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        execv(tavrik_binary(), const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    PlayerRun run;
    run.pid = pid;
    run.terminal = master;
    // The watch function sees the bytes and arrival times gathered so far through this pointer.
    run.so_far = &result;
    run.watch = watch;

    double start = monotonic_seconds();
    bool reading = true, exited = false;
    int raw = 0;
    // Both conditions are needed: bytes may still wait in the FIFO after the player has ended, and
    // the player may run on after closing its output.
    while (!exited || reading) {
        if (reading) {
            pollfd p = {reader, POLLIN, 0};
            // The wait ends after 20 ms without data, so the watch, the exit check and the time
            // limit get their turn while the player is silent.
            if (poll(&p, 1, 20) > 0) {
                uint8_t buffer[4096];
                ssize_t n = read(reader, buffer, sizeof buffer);
                // One time is taken for each read, so bytes that arrive together share it.
                double now = monotonic_seconds();
                for (ssize_t i = 0; i < n; ++i) {
                    result.bytes.push_back(buffer[i]);
                    result.arrival.push_back(now);
                }
                if (n == 0) reading = false;  // the player closed its output
            }
            // A watch that returns false takes the output away: with no reader left, the player's
            // next write to the FIFO fails. The -1 prevents a second close at the end.
            if (reading && run.watch && !run.watch(run)) {
                close(reader);
                reader = -1;
                reading = false;
            }
        } else {
            usleep(5000);
        }
        if (!exited && waitpid(pid, &raw, WNOHANG) == pid) {
            exited = true;
            // A player that never opened its output leaves nothing to read.
            if (reading && result.bytes.empty()) reading = false;
        }
        // The child has not been reaped, so its id cannot belong to another process yet. The loop
        // goes on until waitpid collects it, and the status becomes 137.
        if (!exited && monotonic_seconds() - start > limit_seconds) {
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
    }
    result.status = exit_status(raw);
    result.err = slurp(err);
    if (slave >= 0) {
        termios after{};
        tcgetattr(slave, &after);
        result.terminal_restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                                   after.c_cc[VMIN] == before.c_cc[VMIN] && after.c_cc[VSUSP] == before.c_cc[VSUSP];
        char echoed[256];
        // The slave is still open here, so a blocking read would wait for ever if nothing had been
        // echoed.
        int flags = fcntl(master, F_GETFL);
        fcntl(master, F_SETFL, flags | O_NONBLOCK);
        ssize_t n = read(master, echoed, sizeof echoed);
        if (n > 0) result.echoed.assign(echoed, size_t(n));
        close(slave);
        close(master);
    }
    if (reader >= 0) close(reader);
    unlink(fifo.c_str());
    unlink(err.c_str());
    return result;
}

TavrikRun run_tavrik(const std::vector<std::string>& arguments, uint64_t file_size_limit) {
    return run_tavrik_at(tavrik_binary(), arguments, file_size_limit);
}

TavrikRun run_tavrik_at(const std::string& binary, const std::vector<std::string>& arguments,
                        uint64_t file_size_limit) {
    std::string out = unique_path(".out"), err = unique_path(".err");
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(temp_dir().c_str()) != 0) _exit(126);
        if (file_size_limit) {
            // The program itself makes a write past the limit fail (EFBIG), as
            // one on a full disk does (ENOSPC), instead of dying of SIGXFSZ.
            rlimit limit = {file_size_limit, file_size_limit};
            // An ignored signal stays ignored across exec. Setting the default makes sure the
            // program starts with SIGXFSZ deadly, whatever the test process inherited.
            signal(SIGXFSZ, SIG_DFL);
            // The limit survives exec and also holds for the files that standard output and
            // standard error are redirected to.
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        set_stdin(Stdin::dev_null, "");
        redirect(1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        redirect(2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        std::vector<char*> argv = {const_cast<char*>("tavrik")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    // There is no time limit here. The output files are read only after the program has ended,
    // when they are complete.
    int raw = 0;
    waitpid(pid, &raw, 0);
    TavrikRun r{exit_status(raw), slurp(out), slurp(err)};
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

TerminalRun run_at_terminal(const std::vector<std::string>& arguments, std::function<void(AtTerminal&)> watch,
                            double limit_seconds) {
    TerminalRun result;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    std::string terminal = ptsname(master);
    int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // keeps its settings readable
    winsize size = {};
    size.ws_row = 24;
    size.ws_col = terminal_columns;
    // Set before the fork, so the program finds the size in place from its start.
    ioctl(slave, TIOCSWINSZ, &size);
    termios before{};
    tcgetattr(slave, &before);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(temp_dir().c_str()) != 0) _exit(126);
        set_stdin(Stdin::terminal, terminal);
        // Messages go to the same terminal that the keys come from, so they arrive at the master
        // and end up in `shown`; standard output is discarded.
        dup2(0, 2);
        redirect(1, "/dev/null", O_WRONLY);
        std::vector<char*> argv = {const_cast<char*>("tavrik")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tavrik_binary(), argv.data());
        _exit(127);
    }
    AtTerminal at;
    at.pid = pid;
    at.terminal = master;
    double start = monotonic_seconds();
    int raw = 0;
    for (bool exited = false; !exited;) {
        pollfd p = {master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buffer[512];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) at.shown.append(buffer, size_t(n));
        }
        // Called on each pass, with or without new output, so a watch can also act on elapsed
        // time. It runs before the exit check and may therefore be called once more after the
        // program has ended.
        if (watch) watch(at);
        exited = waitpid(pid, &raw, WNOHANG) == pid;
        if (!exited && monotonic_seconds() - start > limit_seconds) {
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
    }
    // What it wrote last, before it ended.
    int flags = fcntl(master, F_GETFL);
    // The test's own slave keeps the terminal open, so the master reports no end. Without
    // blocking, the loop below stops once everything written has been read.
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char buffer[512];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) at.shown.append(buffer, size_t(n));
    termios after{};
    tcgetattr(slave, &after);
    result.terminal_restored = after.c_lflag == before.c_lflag && after.c_iflag == before.c_iflag &&
                               after.c_cc[VMIN] == before.c_cc[VMIN] && after.c_cc[VSUSP] == before.c_cc[VSUSP];
    result.status = exit_status(raw);
    result.shown = at.shown;
    close(slave);
    close(master);
    return result;
}

std::vector<TracedByte> trace_of(const std::string& song, const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--trace"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(song);
    TavrikRun r = run_tavrik(arguments);
    std::vector<TracedByte> traced;
    // A failed run gives an empty trace, even if it printed some lines first.
    if (r.status != 0) return traced;
    std::istringstream lines(r.out);
    unsigned long long pass, us;
    std::string hex;
    while (lines >> pass >> us >> hex) traced.push_back(TracedByte{pass, us, uint8_t(std::stoul(hex, nullptr, 16))});
    return traced;
}

Bytes traced_bytes(const std::vector<TracedByte>& trace) {
    Bytes out;
    for (const TracedByte& t : trace) out.push_back(t.byte);
    return out;
}

Bytes trace_bytes(const std::string& song) { return traced_bytes(trace_of(song)); }
