/*
 * Defines the one player record, returns its song values to their start, and converts the song's
 * position between 64-bit timer counts and the stored 32-bit halves.
 */
#include "sequencer/player_state.h"

PlayerState player;

void reset_player_state() {
    player.active_tracks = 0;
    player.later_tracks = 0;
    player.time_base = 48;
    player.pass_count = 0;
    player.stopping = false;
    player.exclusive_unchecked = 0;
    player.tempo_percent = 100;
    player.tempo_remainder = 0;
    player.tempo_carry = 0;
    set_song_position(0, 0);
    // current_tempo and timer_divisor describe the timer, not the song: kept.
}

uint32_t tick_period_counts() {
    uint32_t interrupt_counts = player.timer_divisor ? player.timer_divisor : 65536u;
    uint16_t split = player.tick_split;
    // A split of 0 counts as 1; divisor 40000 with split 3 gives 120000 counts.
    return interrupt_counts * (split ? split : 1);
}

uint64_t song_position_counts() { return uint64_t(player.song_counts_high) << 32 | player.song_counts_low; }

void set_song_position(uint32_t tick, uint64_t counts) {
    player.song_tick = tick;
    player.song_counts_low = uint32_t(counts);
    player.song_counts_high = uint32_t(counts >> 32);
    // Whole clock ticks only: 100000 counts give 1, and the other 34464 stay in song_counts_low
    // alone.
    player.song_clock_ticks = uint32_t(counts >> 16);
    player.song_clock_fraction = 0;
}
