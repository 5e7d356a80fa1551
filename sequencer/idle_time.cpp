// Idle interrupts run at once, for virtual time: the passes in which every
// track only waits, or in which the song's clock stands, with the clock ticks
// among them. The PC and the real-time
// host run every interrupt and never call this (the 16-bit build drops it).
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/transport.h"
#include "song/image_reader.h"

// Passes from the next one on in which every active track only counts its
// wait down: 0 when a track is due or ends in the next pass, or none plays.
static uint32_t idle_passes_ahead() {
    uint32_t mask = player.active_tracks;
    if (mask == 0) return 0;
    uint32_t least = 0xFFFFFFFFu;
    for (int i = 0; i < max_tracks; ++i) {
        if (!(mask & (uint32_t(1) << i))) continue;
        const TrackCursor& cursor = track_cursors[i];
        // What service_track would find before it counts a wait down.
        if (cursor.wait_ticks == 0 || image_is_null(cursor.next_event)) return 0;
        ImageReader r{cursor.next_event, cursor.bytes_left};
        if (reader_done(r) || reader_at_end_of_track(r)) return 0;
        if (cursor.wait_ticks < least) least = cursor.wait_ticks;
    }
    // A loop that ends at a tick ahead returns in the pass that would play it.
    uint32_t tick = player.song_tick, end = transport.loop_end_tick;
    if (transport.passes_left != 0 && end >= tick && end - tick < least) least = end - tick;
    return least;
}

// The song's tracks and position move on by `passes` ticks in which nothing is due.
static void pass_idle_ticks(uint32_t passes) {
    uint32_t mask = player.active_tracks;
    for (int i = 0; i < max_tracks; ++i)
        if (mask & (uint32_t(1) << i)) track_cursors[i].wait_ticks -= passes;
    player.song_tick = player.song_tick + passes;
    uint64_t counts = song_position_counts() + uint64_t(passes) * player.song_tick_counts;
    player.song_counts_low = uint32_t(counts);
    player.song_counts_high = uint32_t(counts >> 32);
}

uint64_t timer_skip_idle(uint64_t at_most) {
    if (service_nesting != 0 || transport_has_work()) return 0;
    if (transport_awaits_foreground()) return skip_awaits_foreground;
    uint16_t split = player.tick_split;
    if (split == 0) split = 1;
    uint16_t phase = split_phase;
    uint16_t divisor = player.timer_divisor;
    uint32_t length = divisor ? divisor : 65536u;
    uint32_t hold = transport.hold_counts;
    bool stands = hold != 0 || transport_clock_stands();
    uint64_t idle;
    if (hold != 0) {
        // The interrupts that end before the hold is over: the one that ends
        // it runs on its own, and its pass plays on.
        idle = (uint64_t(hold) - 1) / length;
    } else if (stands) {
        return skip_stands_for_ever;  // paused: only the foreground moves it on
    } else {
        // The next pass comes with interrupt split - phase from now; the first
        // pass with work comes idle_passes_ahead() passes after it.
        idle = uint64_t(idle_passes_ahead()) * split + (split - phase - 1u);
    }
    uint64_t n = idle < at_most ? idle : at_most;
    if (n == 0) return 0;
    uint64_t through = phase + n;
    uint32_t passes = uint32_t(through / split);
    split_phase = uint16_t(through % split);
    player.pass_count = player.pass_count + passes;
    if (stands) count_hold_down(uint32_t(n * length));
    else pass_idle_ticks(passes);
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
