// The timer interrupt simulated in virtual time: each interrupt lasts the
// timer counts in force when it began, and runs the handler the logic hooked.
// Used where playback runs as fast as the machine allows (the trace mode,
// tests).
#pragma once
#include <stdint.h>

void virtual_clock_reset();
// The handler hooked, or none (null); hooking starts at 65536 counts an
// interrupt and with playback not yet ended.
void virtual_clock_hook(void (*on_interrupt)());
bool virtual_clock_hooked();
// The timer's reload value from now on (0 = 65536).
void virtual_clock_program(uint16_t divisor);
// The last track has ended: no interrupt runs after this one.
void virtual_clock_playback_ended();
// Runs interrupts until one passes a clock tick on or playback has ended.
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
