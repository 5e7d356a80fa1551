// The host's timer in real time: a thread of its own that runs the handler
// body once per timer interrupt, at the interval the divisor gives.
#pragma once
#include <stdint.h>

// Whether the timer, the keyboard and the line work in real time (the player)
// or in virtual time (the trace mode).
void host_use_realtime_clock();
bool host_realtime();

void host_clock_hook(void (*on_interrupt)());
void host_clock_unhook();
// The timer reprogrammed. From the foreground it restarts the interval at
// once; from a pass the next interrupt already has the new length.
void host_clock_program(uint16_t divisor);

uint32_t host_bios_ticks();
void host_set_bios_ticks(uint32_t ticks);

// Nanoseconds that `counts` of the timer's 1193180 Hz input clock last, exact
// to the nanosecond below and without overflow for any song length.
uint64_t host_counts_to_nanoseconds(uint64_t counts);
