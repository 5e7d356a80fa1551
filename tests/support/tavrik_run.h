// Runs the host build's tavrik as a user does: with arguments and its output
// collected, in the trace mode, or playing to a FIFO that the caller reads
// (each byte stamped with its arrival) with its standard input a terminal,
// /dev/null or closed. It runs in temp_dir(): a test names its files
// relative to it, and what the player writes by a relative name stays there.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/smf.h"

// The host build's tavrik.
const char* tavrik_binary();

struct TavrikRun {
    int status;  // exit status, or 128 + the signal that killed it
    std::string out, err;
};
// The program with these arguments, standard input /dev/null; with a limit,
// no file it writes can grow beyond that many bytes (ulimit -f: a full disk
// to a program that handles SIGXFSZ).
TavrikRun run_tavrik(const std::vector<std::string>& arguments, uint64_t file_size_limit = 0);
// The same for a copy of the program at `binary`.
TavrikRun run_tavrik_at(const std::string& binary, const std::vector<std::string>& arguments,
                        uint64_t file_size_limit = 0);

// The bytes that the trace mode lists for `song`, with their passes and
// virtual times; empty when it cannot play the song.
struct TracedByte {
    uint64_t pass;
    uint64_t us;
    uint8_t byte;
};
// With `options` before the song (--key, --tempo ...).
std::vector<TracedByte> trace_of(const std::string& song, const std::vector<std::string>& options = {});
Bytes trace_bytes(const std::string& song);
// The bytes of a trace, without their stamps.
Bytes traced_bytes(const std::vector<TracedByte>& trace);

enum class Stdin { dev_null, closed, terminal };

struct Playback {
    int status = -1;  // exit status, or 128 + the signal that killed it
    Bytes bytes;      // as they arrived
    std::vector<double> arrival;  // seconds, per byte, on the monotonic clock
    std::string err;
    bool timed_out = false;
    // With a terminal: whether it has its settings back, and what it echoed.
    bool terminal_restored = true;
    std::string echoed;
};

struct PlayerRun {
    pid_t pid = -1;
    int terminal = -1;  // the pseudo-terminal's master when stdin is a terminal
    const Playback* so_far = nullptr;
    // Keep reading; false stops reading and closes the FIFO early.
    std::function<bool(PlayerRun&)> watch;
};

// Plays `song` with `-p FIFO`; `watch` is called
// whenever bytes arrive and now and then in between.
Playback play_to_fifo(const std::string& song, Stdin in, std::function<bool(PlayerRun&)> watch = nullptr,
                      double limit_seconds = 20);
// The same with the songs and options given after `-p FIFO`.
Playback play_to_fifo(const std::vector<std::string>& arguments, Stdin in,
                      std::function<bool(PlayerRun&)> watch = nullptr, double limit_seconds = 20);

// The program at a user's terminal: its standard input and standard error are
// a pseudo-terminal of its own, `terminal_columns` wide, in the foreground
// (standard output goes to /dev/null). `watch` is called whenever the terminal shows more and now and
// then in between, and may type (write to `terminal`) or send signals.
enum : unsigned short { terminal_columns = 100 };
struct AtTerminal {
    pid_t pid = -1;
    int terminal = -1;  // the master side
    std::string shown;  // what the terminal showed so far, typed keys' echo included
};
struct TerminalRun {
    int status = -1;  // exit status, or 128 + the signal that killed it
    std::string shown;
    bool timed_out = false;
    bool terminal_restored = true;  // its settings as they were before
};
TerminalRun run_at_terminal(const std::vector<std::string>& arguments, std::function<void(AtTerminal&)> watch,
                            double limit_seconds = 20);

double monotonic_seconds();
