// The timer interrupt simulated in virtual time: each interrupt lasts the
// timer counts in force when it began, and runs the handler the logic hooked.
// Used where playback runs as fast as the machine allows (the trace mode,
// tests).
#pragma once
#include <stdint.h>

void virtual_clock_reset();
#include "platform/platform.h"

// The handler hooked, or none (null), with the logic's way of running idle
// interrupts at once (none: each runs on its own); hooking starts at 65536
// counts an interrupt and with playback not yet ended.
void virtual_clock_hook(void (*on_interrupt)(), SkipIdle skip_idle);
bool virtual_clock_hooked();
// The timer's reload value from now on (0 = 65536).
void virtual_clock_program(uint16_t divisor);
// The last track has ended: no interrupt runs after this one.
void virtual_clock_playback_ended();
// Runs interrupts until one passes a clock tick on or playback has ended.
// Interrupts in which nothing happens but the clock run all at once
// (the hook's skip); when clock ticks pass among them the foreground comes
// back once, after the last of them and before the next interrupt with work,
// and finds what the screen shows as it was at that last tick. When nobody
// looks at the foreground, it comes back only at the end of playback, when
// the budget is spent, at the first clock tick from the wake-up moment on, or
// at the first clock tick after an interrupt that wanted it.
void virtual_clock_run_to_clock_tick();
// Whether anything looks at what the foreground does at each clock tick (its
// screen, its key polls): so after a reset. The trace and the render without
// a screenshot have nobody looking, and run from the start to the end at once.
void virtual_clock_foreground_looks(bool looks);
// The interrupt running wants the foreground back at the next clock tick
// (work handed over).
void virtual_clock_foreground_wanted();
// The foreground is to see the first clock tick at or after this moment of
// virtual time (a screenshot is owed then): no skip goes past it. UINT64_MAX,
// as after a reset: no such moment.
void virtual_clock_wake_at(uint64_t microseconds);
// Whether the last run came back because the song's clock stands with
// nothing to come that could move it (paused, and no key scripted).
bool virtual_clock_stalled();
// Runs every interrupt on its own instead, as the PC does (for comparing the
// two); a reset leaves the choice as it is.
void virtual_clock_step_every_interrupt(bool on);
// Steps still allowed before the clock stops running any (for bounded runs
// of arbitrary songs): each interrupt run on its own is one, and so is each
// stretch of idle interrupts run at once. Unlimited after a reset.
void virtual_clock_set_budget(uint64_t steps);
bool virtual_clock_budget_spent();
// Input counts and whole microseconds since the reset.
uint64_t virtual_clock_counts();
uint64_t virtual_clock_microseconds();
uint32_t virtual_clock_bios_ticks();
void virtual_clock_set_bios_ticks(uint32_t ticks);
