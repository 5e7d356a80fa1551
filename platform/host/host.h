// Host-side choices that the command line makes before the logic runs.
#pragma once
#include <stdint.h>
#include <pthread.h>
#include <stdio.h>

void host_use_virtual_clock();

// How much the program says beside its errors: with -q nothing (no status
// line, no summary), with -v also what it opened and each song's facts.
enum HostVerbosity : uint8_t { host_quiet, host_normal, host_verbose };
void host_set_verbosity(HostVerbosity verbosity);
HostVerbosity host_verbosity();
// The length of the song that starts next, in seconds (-1: unknown), for the
// status line and -v.
void host_next_song_length(int64_t seconds);
// The reason for a file operation's negative error ("No such file or directory").
const char* host_error_text(int16_t error);
// A path that opens but names no regular file (a FIFO or a device).
enum : int16_t { host_error_not_regular = -0x7F01 };
// A thread started with the signals that end a run blocked in it, so that
// they reach the foreground, which ends playback on them: false when it
// cannot be started.
bool host_start_thread(pthread_t* thread, void* (*main)(void*));
// The trace sink: every byte sent becomes a line "T U HH" on `out`.
void host_line_to_trace(FILE* out);
// Writes out what the trace holds. False once any of it could not be
// written, which is then said on standard error.
bool host_flush_line();

// The modes that need no real time (the trace, the render, screenshots)
// share one playback in virtual time, as fast as the machine allows, through
// the line as chosen. A run names the song, and the screenshot to take on the
// way (none when `screenshot` is null).
// The key that stopped a virtual run at these timer counts ("Esc", "Enter",
// "n", or "a pause" with no key to come), null when none did.
const char* host_scripted_stop_at(uint64_t counts);

struct VirtualRun {
    const char* song = nullptr;
    const char* screenshot = nullptr;
    uint64_t at_microseconds = UINT64_MAX;  // the end of the song
    bool notices = true;  // what of a loaded song is left out, said on standard error
};
// Plays the song in virtual time: 0, or 1 after a load error or when the trace
// or the screenshot cannot be written (each said on standard error).
int play_in_virtual_time(const VirtualRun& run);
// Plays the song once in virtual time with the line going nowhere and
// without its screenshot, for its length: the timer counts of its last pass
// into `counts`. 0, or 1 after a load error (said on standard error).
int measure_in_virtual_time(const VirtualRun& run, uint64_t* counts);
