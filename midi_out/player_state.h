// The process-wide playback values and the per-channel values that the monitor
// reads back from the bytes sent.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"

struct PlayerState {
    Shared<uint32_t> active_tracks;     // bit i set while track slot i plays
    Shared<uint8_t> master_volume;      // GS master volume last sent
    Shared<uint32_t> tx_byte_count;     // bytes sent, modulo 2^32
    Shared<uint32_t> traffic_history[10];  // tx_byte_count at the last ten clock ticks, newest first
    Shared<uint32_t> current_tempo;     // microseconds per quarter note in force
    Shared<uint16_t> timer_divisor;     // channel 0 reload value in use, 0 = 65536
    Shared<uint16_t> time_base;         // ticks per quarter note of the song
    // A tick longer than the timer's 65536 counts is made of this many
    // interrupts of timer_divisor counts each; 1 for every ordinary tick.
    Shared<uint16_t> tick_split;
    Shared<uint32_t> pass_count;        // sequencer passes since the reset
    // Set by the foreground when playback ends: a pass still running sends
    // nothing more after the message in progress.
    Shared<bool> stopping;
};

struct ChannelState {
    Shared<uint8_t> key;             // key of the note-on that last raised the level
    Shared<uint8_t> velocity_level;  // 0..127, decays by 8 per clock tick
    Shared<uint16_t> pitch_bend;     // 14 bits, 2000h = centre
    Shared<uint16_t> bank;           // MSB x 128 + LSB
    Shared<uint8_t> program;
    Shared<uint8_t> modulation;
    Shared<uint8_t> volume;
    Shared<uint8_t> pan;
    Shared<uint8_t> expression;
};

extern PlayerState player;
extern ChannelState channels[16];

// The transmitter's values, set once by tx_calibrate and never reset.
extern uint16_t serial_base;
extern uint16_t tx_timing;

void reset_player_state();
void reset_channels();

// Timer input counts of one sequencer tick as the timer realises it.
uint32_t tick_period_counts();
