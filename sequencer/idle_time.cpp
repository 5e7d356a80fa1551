// Idle interrupts run at once, for virtual time: the passes in which every
// track only waits, with the clock ticks among them. The PC and the real-time
// host run every interrupt and never call this (the 16-bit build drops it).
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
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
    return least;
}

uint64_t timer_skip_idle(uint64_t at_most) {
    if (service_nesting != 0) return 0;
    uint16_t split = player.tick_split;
    if (split == 0) split = 1;
    uint16_t phase = split_phase;
    // The next pass comes with interrupt split - phase from now; the first
    // pass with work comes idle_passes_ahead() passes after it.
    uint64_t idle = uint64_t(idle_passes_ahead()) * split + (split - phase - 1u);
    uint64_t n = idle < at_most ? idle : at_most;
    if (n == 0) return 0;
    uint64_t through = phase + n;
    uint32_t passes = uint32_t(through / split);
    split_phase = uint16_t(through % split);
    player.pass_count = player.pass_count + passes;
    uint32_t mask = player.active_tracks;
    for (int i = 0; i < max_tracks; ++i)
        if (mask & (uint32_t(1) << i)) track_cursors[i].wait_ticks -= passes;
    // Each interrupt takes its divisor off the accumulator; a clock tick is
    // passed on at each wrap, and with divisor 0 at every interrupt.
    uint16_t divisor = player.timer_divisor;
    uint64_t counts = n * (divisor ? divisor : 65536u);
    uint16_t before = clock_accumulator;
    clock_accumulator = uint16_t(before - uint16_t(counts));
    uint64_t ticks = counts > before ? (counts - before + 65535u) / 65536u : 0;
    if (ticks != 0) {
        monitor_clock_ticks(uint32_t(ticks < 32 ? ticks : 32));
        plat_bios_ticks_write(uint32_t(plat_bios_ticks_read() + ticks));
    }
    return n;
}
