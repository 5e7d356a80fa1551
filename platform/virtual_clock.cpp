#include "platform/virtual_clock.h"

#include "platform/platform.h"

static uint64_t counts;
static void (*handler)();
static uint16_t divisor;
static bool ended;
static uint32_t bios_ticks;
static uint64_t budget = UINT64_MAX;

void virtual_clock_reset() {
    counts = 0;
    handler = nullptr;
    divisor = 0;
    ended = false;
    bios_ticks = 0;
    budget = UINT64_MAX;
}

void virtual_clock_set_budget(uint64_t interrupts) { budget = interrupts; }
bool virtual_clock_budget_spent() { return budget == 0; }

void virtual_clock_hook(void (*on_interrupt)()) {
    handler = on_interrupt;
    divisor = 0;
    ended = false;
}
bool virtual_clock_hooked() { return handler != nullptr; }
void virtual_clock_program(uint16_t reload) { divisor = reload; }
void virtual_clock_playback_ended() { ended = true; }

void virtual_clock_run_to_clock_tick() {
    if (!handler) return;
    uint32_t ticks_before = bios_ticks;
    while (!ended && bios_ticks == ticks_before && budget != 0) {
        --budget;
        counts += divisor ? divisor : 65536u;
        handler();
    }
}

uint64_t virtual_clock_counts() { return counts; }
uint64_t virtual_clock_microseconds() { return counts * 1000000u / plat_timer_input_hz; }
uint32_t virtual_clock_bios_ticks() { return bios_ticks; }
void virtual_clock_set_bios_ticks(uint32_t ticks) { bios_ticks = ticks; }
