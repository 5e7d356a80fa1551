// Runs build/tavrik as a user does: its output on a FIFO that the caller
// reads (each byte stamped with its arrival), its standard input a terminal,
// /dev/null or closed.
#pragma once
#include <stdint.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/smf.h"

std::string temp_dir();
std::string write_file(const std::string& name, const Bytes& bytes);
std::string slurp(const std::string& path);

// The bytes that the trace mode lists for `song`, with their virtual times.
struct TracedByte {
    uint64_t microseconds;
    uint8_t byte;
};
std::vector<TracedByte> trace_of(const std::string& song);
Bytes trace_bytes(const std::string& song);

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

// Runs the player with `arguments` and no FIFO; stdout and stderr collected.
struct Finished {
    int status;
    std::string out, err;
};
Finished run_player(const std::vector<std::string>& arguments);

double monotonic_seconds();
