// Host-side choices that the command line makes before the logic runs.
#pragma once
#include <stdint.h>
#include <stdio.h>

// How the host realises the timer and the line.
enum HostClock : uint8_t {
    host_clock_virtual,  // as fast as the machine allows, in virtual time
};

void host_use_virtual_clock();
// The trace sink: every byte sent becomes a line "T U HH" on `out`.
void host_line_to_trace(FILE* out);
void host_flush_line();
// Another device for the line: every byte sent goes to `sink` (none when null).
typedef void (*LineSink)(uint8_t byte);
void host_line_to(LineSink sink);

// Plays one song in virtual time, as fast as the machine allows, through
// the line as chosen; a load error goes to standard error. 0, or 1 after a
// load error. The modes that need no real time share it.
int play_in_virtual_time(const char* argument);
