// The host's timer in real time: a thread of its own that runs the handler
// body once per timer interrupt, at the interval the divisor gives.
#pragma once
#include <stdint.h>

#include "platform/platform.h"

// The timer, the foreground's rest and the keys as a mode runs them: in real
// time (the player) or in virtual time, as fast as the machine allows (the
// trace, the render). One row is chosen at start-up.
struct HostClock {
    // The handler to run at each interrupt (null: none from now on).
    void (*hook)(void (*on_interrupt)(), SkipIdle skip_idle);
    // The timer reprogrammed. From the foreground it restarts the interval at
    // once; from a pass the next interrupt already has the new length.
    void (*program)(uint16_t divisor);
    void (*chain_clock_tick)();  // a clock tick passed on
    uint32_t (*bios_ticks)();
    void (*set_bios_ticks)(uint32_t ticks);
    void (*playback_ended)();
    // The keys of the mode, beside the window's: a character, or 0.
    uint16_t (*poll_key)();
    // The foreground's rest between two passes of its loop.
    void (*idle)();
};
extern const HostClock host_realtime_clock;
extern const HostClock host_virtual_clock;
void host_use_clock(const HostClock* clock);
// The row in use: the virtual clock until another is chosen.
const HostClock& host_clock();

// A key has been given to the logic: the tick thread works its sleep out
// anew at the foreground's next rest.
void host_clock_key_taken();
// Work for the passes came from outside the logic (the monitor's input): the
// tick thread, asleep to the next clock tick, runs its next interrupt at once.
void host_clock_wake();
// Wakes for every interrupt instead, as the PC does (for comparing the two).
void host_clock_step_every_interrupt(bool on);
// The tick thread's sleeps so far, and the interrupts it has run.
uint64_t host_clock_sleeps();
uint64_t host_clock_interrupts();

// Nanoseconds that `counts` of the timer's 1193180 Hz input clock last, exact
// to the nanosecond below and without overflow for any song length.
uint64_t host_counts_to_nanoseconds(uint64_t counts);
