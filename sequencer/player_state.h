// The player's process-wide values: which tracks play, the tempo in force and
// the timer that realises it, and where the song stands. The sequencer and
// the tempo clock write them.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"

struct PlayerState {
    Shared<uint32_t> active_tracks;     // bit i set while track slot i plays
    // Bit i set while track slot i waits to play as a sequence of its own,
    // once the tracks playing have ended (a song of format 2).
    Shared<uint32_t> later_tracks;
    Shared<uint32_t> current_tempo;     // microseconds per quarter note in force
    Shared<uint16_t> timer_divisor;     // channel 0 reload value in use, 0 = 65536
    Shared<uint16_t> time_base;         // ticks per quarter note of the song playing
    // A tick longer than the timer's 65536 counts is made of this many
    // interrupts of timer_divisor counts each; 1 for every ordinary tick.
    Shared<uint16_t> tick_split;
    // At another speed a tick lasts timer_divisor counts and a remainder of
    // tempo_remainder / tempo_percent counts, which is carried from tick to
    // tick: the tick where it reaches a whole count is one count longer.
    // scaled_divisor is the count without it; 0 remainder when none is carried.
    Shared<uint16_t> scaled_divisor;
    Shared<uint16_t> tempo_remainder;
    Shared<uint16_t> tempo_carry;       // below tempo_percent
    Shared<uint32_t> pass_count;        // sequencer passes since the reset
    // Set by the foreground when playback ends: a pass still running sends
    // nothing more after the message in progress.
    Shared<bool> stopping;
    // Bytes of exclusive messages sent since the line's timing was last
    // checked: after a second of them the line is checked before the next.
    Shared<uint32_t> exclusive_unchecked;
    // The speed the song plays at, in percent of its own tempo (25 to 400).
    Shared<uint16_t> tempo_percent{100};
    // Where the song stands: its ticks played whole, and their length in
    // timer counts at the song's own tempo (low and high words; read by the
    // foreground only while the song's clock is held).
    Shared<uint32_t> song_tick;
    Shared<uint32_t> song_counts_low, song_counts_high;
    // Counts of one tick at the song's own tempo, as the timer would realise it.
    Shared<uint32_t> song_tick_counts;
    // The song's position in clock ticks (65536 counts each, at its own
    // tempo): what the screen shows as the elapsed time. It stands while the
    // song's clock is held.
    Shared<uint32_t> song_clock_ticks;
    Shared<uint16_t> song_clock_fraction;  // hundredths of a clock tick, at tempo percent
};

extern PlayerState player;

void reset_player_state();

// Timer input counts of one sequencer tick as the timer realises it.
uint32_t tick_period_counts();

// The song's position in timer counts at its own tempo.
uint64_t song_position_counts();
void set_song_position(uint32_t tick, uint64_t counts);
