#include "sequencer/player_state.h"

PlayerState player;

void reset_player_state() {
    player.active_tracks = 0;
    player.later_tracks = 0;
    player.time_base = 48;
    player.pass_count = 0;
    player.stopping = false;
    // current_tempo and timer_divisor describe the timer, not the song: kept.
}

uint32_t tick_period_counts() {
    uint32_t interrupt_counts = player.timer_divisor ? player.timer_divisor : 65536u;
    uint16_t split = player.tick_split;
    return interrupt_counts * (split ? split : 1);
}
