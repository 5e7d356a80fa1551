// The tick clock: one timer interrupt is one sequencer tick, and one clock
// tick per 65536 input counts is passed on whatever the tempo.
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/transport.h"

uint8_t service_nesting;
uint16_t clock_accumulator;
static bool timer_hooked;
// Interrupts of the current tick so far, when a tick is split. set_tempo
// writes it from the foreground too, so it is shared like the divisor.
Shared<uint16_t> split_phase;

// The tempo is turned into timer counts as if 512 of them lasted 430 µs
// (429.1 µs exactly): ticks run about 0.21 % short of their exact length, the
// same on every build and in the trace.
static const uint32_t microseconds_per_512_counts = 430;

// Timer counts of one tick at `tempo` and `time_base`, before the floor.
static uint32_t tempo_counts(uint32_t tempo, uint16_t time_base) {
    uint32_t counts = (tempo & 0xFFFFFFu) * 256u;
    uint16_t half = uint16_t(time_base / 2);
    if (half != 0) return counts / half / microseconds_per_512_counts;
    // Time base 1, and 0 taken as 1: one tick per quarter note. Halving
    // would leave nothing to divide by.
    return counts / microseconds_per_512_counts * 2u;
}

// A tick of `counts` as the timer realises it: at least the floor, and one
// longer than the timer can count split into equal interrupts, so that it
// keeps its full length.
struct TickTiming {
    uint16_t divisor;  // 65536 is the timer's 0
    uint16_t split;
};
static TickTiming tick_timing(uint32_t counts) {
    if (counts < min_tick_counts) counts = min_tick_counts;
    uint16_t split = uint16_t((counts + 65535u) / 65536u);
    return TickTiming{uint16_t(counts / split), split};
}

// The timer's counts for a divisor, 0 being 65536.
static uint32_t timer_length(uint16_t divisor) { return uint16_t(divisor - 1) + 1u; }

static uint32_t realised_counts(TickTiming t) { return timer_length(t.divisor) * uint32_t(t.split); }

uint32_t song_tick_counts_at(uint32_t tempo, uint16_t time_base) {
    return realised_counts(tick_timing(tempo_counts(tempo, time_base)));
}

// A tick of `counts` at `percent` of the song's speed, as the timer realises
// it. At another speed every tick is that much shorter or longer; 100 leaves
// the counts as they are. The fraction of a count is carried, so that the
// song keeps its length; a tick held at the floor or split has none.
__attribute__((always_inline)) static inline ScaledTick scaled_tick(uint32_t counts, uint16_t percent) {
    uint16_t remainder = 0;
    if (percent != 100 && percent != 0) {
        uint32_t hundredfold = counts * 100u;
        counts = hundredfold / percent;
        remainder = uint16_t(hundredfold - counts * percent);
        if (counts < min_tick_counts || counts >= 65535u) remainder = 0;
    }
    TickTiming timing = tick_timing(counts);
    return ScaledTick{timing.divisor, timing.split, remainder};
}

ScaledTick scaled_tick_at(uint32_t tempo, uint16_t time_base, uint16_t percent) {
    return scaled_tick(tempo_counts(tempo, time_base), percent);
}

void set_tempo(uint32_t tempo) {
    // In a pass the interrupts are held off until the timer is programmed,
    // so that none comes between the count of those passed and the timer.
    uint8_t nesting = service_nesting;
    if (nesting) plat_irq_disable();
    // The counts from the interrupt that began this pass's tick to the last
    // one: a pass that sent a long burst before its tempo event ran past
    // interrupts.
    uint32_t behind = nesting ? (nesting - 1u) * player.tick_split + split_phase : 0;
    uint32_t passed = behind * timer_length(player.timer_divisor);
    uint32_t counts = tempo_counts(tempo, player.time_base);
    player.song_tick_counts = realised_counts(tick_timing(counts));
    uint16_t percent = player.tempo_percent;
    ScaledTick timing = scaled_tick(counts, percent);
    player.timer_divisor = timing.divisor;
    player.tick_split = timing.split;
    player.scaled_divisor = timing.divisor;
    player.tempo_remainder = timing.remainder;
    if (player.tempo_carry >= percent) player.tempo_carry = 0;
    player.current_tempo = tempo;
    // The new tick holds from the pass's own interrupt, as in the trace: the
    // interrupts since are counted again at the new length, the ticks they
    // make are the passes owed, and the next comes where the new length puts
    // it.
    uint32_t length = timer_length(timing.divisor);
    uint32_t since = passed / length;
    since += plat_timer_program(timing.divisor, uint16_t(length * (since + 1) - passed));
    split_phase = uint16_t(since % timing.split);
    if (nesting) {
        since /= timing.split;  // passes owed
        service_nesting = uint8_t(since < 254 ? since + 1 : 255);
        plat_irq_enable();
    }
}

void set_bpm(uint16_t bpm) { set_tempo(60000000u / bpm); }

void timer_install() {
    if (timer_hooked) return;
    player.timer_divisor = 0;
    player.tick_split = 1;
    player.tempo_remainder = 0;
    plat_timer_hook(timer_interrupt);
    timer_hooked = true;
}

void timer_remove() {
    if (!timer_hooked) return;
    plat_timer_unhook();
    timer_hooked = false;
    player.tick_split = 1;
    if (player.timer_divisor != 0) {
        player.timer_divisor = 0;
        plat_timer_program(0, 0);
    }
}

// At each tick, the length of the next one: a count longer where the carried
// fraction reaches a whole count. While the song's clock stands its length
// is not at stake, and the interrupts keep theirs.
void carry_tempo_remainder() {
    uint16_t remainder = player.tempo_remainder;
    if (remainder == 0 || transport_clock_stands()) return;
    CarriedFraction carried = carry_fraction(player.tempo_carry, remainder, player.tempo_percent);
    uint16_t divisor = uint16_t(player.scaled_divisor + carried.whole);
    player.tempo_carry = carried.carry;
    if (divisor != player.timer_divisor) {
        player.timer_divisor = divisor;
        plat_timer_program(divisor, divisor);
    }
}

void timer_interrupt() {
    // Exactly one end of interrupt for each interrupt, before the pass, so
    // that the next interrupt can come during it. On an interrupt that passes
    // a clock tick on, the previous handler gives it: a BIOS sends a
    // non-specific one, which ends the highest level in service, and that is
    // this one only while it has not been ended yet (another interrupt's
    // handler that this one came into would be ended instead). So the clock
    // tick is passed on first, and the others are acknowledged here.
    uint16_t divisor = player.timer_divisor;
    uint16_t before = clock_accumulator;
    clock_accumulator = uint16_t(before - divisor);
    bool clock_tick = divisor == 0 || before < divisor;
    if (clock_tick) {
        uint32_t ticks = plat_bios_ticks_read();
        plat_chain_clock_tick();
        plat_bios_ticks_write(ticks + 1);
        if (player.active_tracks != 0 && !transport.clock_held) advance_song_clock(1);
    } else {
        plat_timer_ack();
    }
    count_hold_down(divisor ? divisor : 65536u);
    uint16_t phase = uint16_t(split_phase + 1);
    if (phase < player.tick_split) {
        split_phase = phase;
    } else {
        split_phase = 0;
        if (player.tempo_remainder != 0) carry_tempo_remainder();
        if (service_nesting == 0) {
            service_nesting = 1;
            do {
                plat_irq_enable();
                service_tracks();
                plat_irq_disable();
            } while (--service_nesting != 0);
        } else if (service_nesting < 255) {
            ++service_nesting;  // the running pass owes one more
        }
        // Beyond 254 owed passes the machine cannot keep up; further ones are
        // dropped and the song runs late rather than overflowing the count.
    }
    if (clock_tick) monitor_clock_ticks(1);
}

static uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 0x0F)); }

uint32_t read_rtc_ticks() {
    uint8_t h, m, s;
    plat_rtc_read(&h, &m, &s);
    uint32_t seconds = (uint32_t(from_bcd(h)) * 60 + from_bcd(m)) * 60 + from_bcd(s);
    return seconds * 39326u / 2160u;
}

// Ticks from one reading of the BIOS count to a later one, also across
// midnight, where the BIOS sets the count back to 0 after 1573040 ticks.
static uint32_t ticks_since(uint32_t from, uint32_t to) { return to >= from ? to - from : to + 1573040u - from; }

// A run of songs sets the clock once, at its end: each song's tear-down
// only notes that it is owed, so that the next song starts at once.
bool bios_clock_resync_deferred;
static bool resync_owed;

void resync_owed_bios_clock() {
    bios_clock_resync_deferred = false;
    if (resync_owed) resync_bios_clock();
}

void resync_bios_clock() {
    if (!plat_bios_clock_needs_resync()) return;
    resync_owed = bios_clock_resync_deferred;
    if (resync_owed) return;
    uint32_t t0 = plat_bios_ticks_read();
    uint32_t r = read_rtc_ticks();
    // A real-time clock that does not move on within two seconds is taken as
    // it stands rather than waited for for ever.
    while (read_rtc_ticks() == r && ticks_since(t0, plat_bios_ticks_read()) < 37) {
    }
    r = read_rtc_ticks();
    uint32_t spent = ticks_since(t0, plat_bios_ticks_read());
    plat_bios_ticks_write(r);
    // The 20 ticks are over already: a target of r + 20 - spent would lie
    // below r and never be reached.
    if (spent >= 20) return;
    uint32_t target = r + (20 - spent);
    // The BIOS sets the count back to 0 at midnight: a count below r means
    // the day has turned and the wait is over.
    for (;;) {
        uint32_t now = plat_bios_ticks_read();
        if (now >= target || now < r) break;
    }
}
