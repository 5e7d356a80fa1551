/*
 * Holds the playback globals, their resets and the length of a sequencer tick. The two resets are
 * independent, and neither touches serial_base, tx_timing or the timer's tick_split.
 */
#include "midi_out/player_state.h"

PlayerState player;
ChannelState channels[16];
uint16_t serial_base;
uint16_t tx_timing;

void reset_player_state() {
    player.active_tracks = 0;
    player.master_volume = 127;
    player.time_base = 48;
    player.tx_byte_count = 0;
    for (auto& h : player.traffic_history) h = 0;
    player.pass_count = 0;
    player.stopping = false;
    // current_tempo and timer_divisor describe the timer, not the song: kept.
}

void reset_channels() {
    for (auto& c : channels) {
        c.key = 0;
        c.velocity_level = 0;
        c.pitch_bend = 0x2000;
        c.bank = 0;
        c.program = 0;
        c.modulation = 0;
        c.volume = 127;
        c.pan = 64;
        c.expression = 127;
    }
}

uint32_t tick_period_counts() {
    // A divisor of 0 means the full 65536 counts, so with a split of 3 the tick lasts 196608.
    uint32_t interrupt_counts = player.timer_divisor ? player.timer_divisor : 65536u;
    uint16_t split = player.tick_split;
    // A split still at 0 counts as one interrupt.
    return interrupt_counts * (split ? split : 1);
}
