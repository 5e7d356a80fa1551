#include "platform/virtual_clock.h"

#include "midi_out/player_state.h"
#include "sequencer/sequencer.h"

static uint64_t counts;
static bool hooked;
static uint32_t bios_ticks;
static uint64_t budget = UINT64_MAX;

void virtual_clock_reset() {
    counts = 0;
    hooked = false;
    bios_ticks = 0;
    budget = UINT64_MAX;
}

void virtual_clock_set_budget(uint64_t interrupts) { budget = interrupts; }
bool virtual_clock_budget_spent() { return budget == 0; }

void virtual_clock_hook(bool on) { hooked = on; }
bool virtual_clock_hooked() { return hooked; }

void virtual_clock_run_to_clock_tick() {
    if (!hooked) return;
    uint32_t ticks_before = bios_ticks;
    while (player.active_tracks != 0 && bios_ticks == ticks_before && budget != 0) {
        --budget;
        uint16_t divisor = player.timer_divisor;
        counts += divisor ? divisor : 65536u;
        timer_interrupt();
    }
}

uint64_t virtual_clock_counts() { return counts; }
uint64_t virtual_clock_microseconds() { return counts * 1000000u / 1193180u; }
uint32_t virtual_clock_bios_ticks() { return bios_ticks; }
void virtual_clock_set_bios_ticks(uint32_t ticks) { bios_ticks = ticks; }
