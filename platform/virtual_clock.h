// The timer interrupt simulated in virtual time: each interrupt lasts the
// timer counts in force when it began, and runs the real handler body. Used
// where playback runs as fast as the machine allows (the trace mode, tests).
#pragma once
#include <stdint.h>

void virtual_clock_reset();
void virtual_clock_hook(bool hooked);
bool virtual_clock_hooked();
// Runs interrupts until one passes a clock tick on or no track is active.
void virtual_clock_run_to_clock_tick();
// Interrupts still allowed before the clock stops running any (for bounded
// runs of arbitrary songs); unlimited after a reset.
void virtual_clock_set_budget(uint64_t interrupts);
bool virtual_clock_budget_spent();
// Input counts and whole microseconds since the reset.
uint64_t virtual_clock_counts();
uint64_t virtual_clock_microseconds();
uint32_t virtual_clock_bios_ticks();
void virtual_clock_set_bios_ticks(uint32_t ticks);
