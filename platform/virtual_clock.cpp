#include "platform/virtual_clock.h"

#include <atomic>

#include "platform/key_script.h"
#include "platform/platform.h"

static uint64_t counts;
static void (*handler)();
static SkipIdle skip_idle;
static uint16_t divisor;
static bool ended;
static uint32_t bios_ticks;
static uint64_t budget = UINT64_MAX;
static uint64_t wake_counts = UINT64_MAX;
static bool looked_at = true;
static bool stepping;  // a mode, not state: a reset leaves it
static bool stalled;

void virtual_clock_reset() {
    counts = 0;
    handler = nullptr;
    skip_idle = nullptr;
    divisor = 0;
    ended = false;
    bios_ticks = 0;
    budget = UINT64_MAX;
    wake_counts = UINT64_MAX;
    looked_at = true;
    stalled = false;
}

void virtual_clock_set_budget(uint64_t steps) { budget = steps; }
bool virtual_clock_budget_spent() { return budget == 0; }
void virtual_clock_step_every_interrupt(bool on) { stepping = on; }
void virtual_clock_foreground_looks(bool looks) { looked_at = looks; }

// Set by an interrupt, taken at the next clock tick. Atomic: a real-time run's
// tick thread sets it too, though nothing reads it there.
static std::atomic<bool> foreground_wanted;
void virtual_clock_foreground_wanted() { foreground_wanted.store(true, std::memory_order_relaxed); }

// The first count whose whole microseconds reach the moment.
static uint64_t counts_at(uint64_t microseconds) {
    if (microseconds == UINT64_MAX) return UINT64_MAX;
    unsigned __int128 c = (static_cast<unsigned __int128>(microseconds) * plat_timer_input_hz + 999999u) / 1000000u;
    return c < UINT64_MAX ? uint64_t(c) : UINT64_MAX;
}

void virtual_clock_wake_at(uint64_t microseconds) { wake_counts = counts_at(microseconds); }

// The moment the foreground is next owed: a screenshot's, or a scripted key's.
static uint64_t next_wake() {
    uint64_t key = counts_at(key_script_next_at());
    return key < wake_counts ? key : wake_counts;
}

bool virtual_clock_stalled() { return stalled; }

void virtual_clock_hook(void (*on_interrupt)(), SkipIdle skip) {
    handler = on_interrupt;
    skip_idle = skip;
    divisor = 0;
    ended = false;
}
bool virtual_clock_hooked() { return handler != nullptr; }
void virtual_clock_program(uint16_t reload) { divisor = reload; }
void virtual_clock_playback_ended() { ended = true; }

// Interrupts of this length that all end before the moment to wake at.
static uint64_t interrupts_before_wake(uint64_t wake, uint64_t length) {
    if (wake == UINT64_MAX) return UINT64_MAX;
    return counts < wake ? (wake - counts - 1) / length : 0;
}

void virtual_clock_run_to_clock_tick() {
    stalled = false;
    if (!handler) {
        // No timer taken over (between songs, at a message box): the
        // machine's own clock goes on, one tick at a time.
        counts += 65536;
        ++bios_ticks;
        return;
    }
    uint32_t ticks_seen = bios_ticks;
    // Keys are taken, and wake-ups asked, by the foreground alone: the moment
    // stands while the interrupts run.
    uint64_t wake = next_wake();
    while (!ended && budget != 0) {
        if (bios_ticks != ticks_seen) {
            // Work the passes handed over, and a stop asked from outside (a
            // signal), are taken at the next tick, where the foreground looks.
            if (looked_at || counts >= wake || foreground_wanted.exchange(false, std::memory_order_relaxed) ||
                plat_stop_requested())
                break;
            ticks_seen = bios_ticks;  // a clock tick that nobody looks at
        }
        --budget;
        uint64_t length = divisor ? divisor : 65536u;
        // Idle interrupts go by at once; the clock ticks among them bring the
        // foreground back once, after the last of them, which shows it what
        // running them one by one would have shown it at that last tick.
        // A song's clock that stands waits for the foreground: to work a seek
        // out, or for a key when none is to come (it stands for ever).
        uint64_t skipped = !skip_idle ? 0 : skip_idle(stepping ? 0 : interrupts_before_wake(wake, length), skip_run);
        if (skipped == skip_awaits_foreground || (skipped == skip_stands_for_ever && wake == UINT64_MAX)) {
            ++budget;
            stalled = skipped == skip_stands_for_ever;
            break;
        }
        if (skipped == skip_stands_for_ever) skipped = 0;  // on to the moment asked, an interrupt at a time
        if (skipped != 0) {
            counts += skipped * length;
            continue;
        }
        counts += length;
        handler();
    }
}

uint64_t virtual_clock_counts() { return counts; }
// Exact for any length of song: counts x 10^6 would not fit 64 bits beyond
// half a year.
uint64_t virtual_clock_microseconds() {
    return counts / plat_timer_input_hz * 1000000u + counts % plat_timer_input_hz * 1000000u / plat_timer_input_hz;
}
uint32_t virtual_clock_bios_ticks() { return bios_ticks; }
void virtual_clock_set_bios_ticks(uint32_t ticks) { bios_ticks = ticks; }
