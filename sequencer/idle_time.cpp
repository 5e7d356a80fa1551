// Idle interrupts run at once, for virtual time, or counted, for the host's
// tick thread, which sleeps through them: the passes in which every track only
// waits, or in which the song's clock stands, with the clock ticks among them.
// The PC runs every interrupt and never calls this (the 16-bit build drops it).
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/thru.h"
#include "sequencer/track_step.h"
#include "sequencer/transport.h"
#include "song/image_reader.h"

// Passes from the next one on in which every active track only counts its
// wait down: 0 when a track is due or ends in the next pass, or none plays.
static uint32_t idle_passes_ahead() {
    uint32_t least = idle_ticks_ahead(track_cursors, player.active_tracks);
    if (least == 0) return 0;
    // A loop that ends at a tick ahead returns in the pass that would play it.
    uint32_t tick = player.song_tick, end = transport.loop_end_tick;
    if (transport.passes_left != 0 && end >= tick && end - tick < least) least = end - tick;
    return least;
}

// The song's tracks and position move on by `passes` ticks in which nothing is due.
static void pass_idle_ticks(uint32_t passes) {
    pass_idle_track_ticks(track_cursors, player.active_tracks, passes);
    player.song_tick = player.song_tick + passes;
    uint64_t counts = song_position_counts() + uint64_t(passes) * player.song_tick_counts;
    player.song_counts_low = uint32_t(counts);
    player.song_counts_high = uint32_t(counts >> 32);
}

// Interrupts just ahead before the next that passes a clock tick on: that one
// finds the accumulator below the divisor (every one does with divisor 0).
static uint64_t interrupts_before_clock_tick() {
    uint16_t divisor = player.timer_divisor;
    return divisor ? clock_accumulator / divisor : 0;
}

// Interrupts ahead, up to `most`, that all last what the next one lasts:
// each tick's pass sets the length of the interrupt after it, a count longer
// where the carried fraction of a count becomes whole. A run of either
// length is at most a few hundred ticks long.
static uint64_t interrupts_of_one_length(uint64_t most) {
    uint16_t remainder = player.tempo_remainder, percent = player.tempo_percent;
    if (remainder == 0 || most == 0) return most;
    bool longer = player.timer_divisor != player.scaled_divisor;
    uint16_t carry = player.tempo_carry;
    uint64_t n = 1;
    for (; n < most; ++n) {
        CarriedFraction carried = carry_fraction(carry, remainder, percent);
        carry = carried.carry;
        if (carried.whole != longer) break;
    }
    return n;
}

uint64_t timer_skip_idle(uint64_t at_most, SkipIdleHow how) {
    if (service_nesting != 0 || transport_has_work()) return 0;
    if (transport_awaits_foreground()) return skip_awaits_foreground;
    uint16_t split = player.tick_split;
    if (split == 0) split = 1;
    uint16_t phase = split_phase;
    uint16_t divisor = player.timer_divisor;
    uint32_t length = divisor ? divisor : 65536u;
    uint32_t hold = transport.hold_counts;
    bool stands = transport_clock_stands();
    uint64_t idle;
    if (hold != 0) {
        // The interrupts that end before the hold is over: the one that ends
        // it runs on its own, and its pass plays on.
        idle = (uint64_t(hold) - 1) / length;
    } else if (stands) {
        // Paused: only the foreground moves it on. Nothing changes until it
        // does, so the interrupts up to a moment asked for run at once.
        if (how != skip_run || at_most == UINT64_MAX) return skip_stands_for_ever;
        idle = at_most;
    } else if (thru_running()) {
        // The monitor's passes wait for the input, and run at each clock
        // tick for the screen's levels.
        if (plat_midi_input_waiting()) return 0;
        idle = interrupts_before_clock_tick();
    } else {
        // The next pass comes with interrupt split - phase from now; the first
        // pass with work comes idle_passes_ahead() passes after it.
        idle = uint64_t(idle_passes_ahead()) * split + (split - phase - 1u);
    }
    if (how == skip_count_to_clock_tick) {
        uint64_t before_tick = interrupts_before_clock_tick();
        if (before_tick < idle) idle = before_tick;
    }
    uint64_t n = idle < at_most ? idle : at_most;
    if (!stands) n = interrupts_of_one_length(n);
    if (n == 0 || how != skip_run) return n;
    uint64_t through = phase + n;
    uint32_t passes = uint32_t(through / split);
    split_phase = uint16_t(through % split);
    player.pass_count = player.pass_count + passes;
    if (stands) count_hold_down(uint32_t(n * length));
    else {
        pass_idle_ticks(passes);
        if (player.tempo_remainder != 0)
            for (uint32_t i = 0; i < passes; ++i) carry_tempo_remainder();
    }
    // Each interrupt takes its divisor off the accumulator; a clock tick is
    // passed on at each wrap, and with divisor 0 at every interrupt.
    uint64_t counts = n * length;
    uint16_t before = clock_accumulator;
    clock_accumulator = uint16_t(before - uint16_t(counts));
    uint64_t ticks = counts > before ? (counts - before + 65535u) / 65536u : 0;
    if (ticks != 0) {
        monitor_clock_ticks(uint32_t(ticks < 32 ? ticks : 32));
        plat_bios_ticks_write(uint32_t(plat_bios_ticks_read() + ticks));
        if (player.active_tracks != 0 && !transport.clock_held) advance_song_clock(uint32_t(ticks));
    }
    return n;
}
