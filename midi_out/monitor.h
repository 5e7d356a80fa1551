// The MIDI monitor: every byte sent is passed here right after its frame, so
// that what the screen shows is what the sound module was told.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"
#include "platform/platform.h"

// What the monitor reads back from the stream as a whole.
struct MonitorState {
    Shared<uint8_t> master_volume;         // GS master volume last sent
    Shared<uint32_t> tx_byte_count;        // bytes sent, modulo 2^32
    Shared<uint32_t> traffic_history[10];  // tx_byte_count at the last ten clock ticks, newest first
    Shared<uint32_t> clocks_received;      // MIDI clocks (F8h) passed, modulo 2^32
    // Read by the tick side alone (the mixer), so plain values.
    uint16_t drum_channels;  // bit c: channel c plays drums (channel 10, and the GS part mode)
    uint16_t volume_set;     // bit c: channel c has been sent a volume since the last reset
    uint8_t resets;          // reset messages sent, modulo 256
};

// What it reads back for each channel.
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
    // Controllers 64, 66 and 69: the pedals a pause lifts and gives back.
    Shared<uint8_t> pedal[3];
};

extern MonitorState monitor_state;
extern ChannelState channels[16];

// The notes that sound (a note-on not yet ended by its note-off, All Notes
// Off, All Sound Off or a reset): bit k % 8 of byte 16 c + k / 8 for key k
// on channel c.
extern uint8_t sounding_notes[16 * 16];
inline bool note_sounds(uint8_t channel, uint8_t key) {
    return sounding_notes[16 * channel + (key >> 3)] & (1u << (key & 7));
}

extern uint8_t monitor_buffer[256];  // [0] the last status byte, then its data bytes
extern uint16_t monitor_count;       // bytes held, 0..256

void reset_monitor_state();
void reset_channels();
// Empties the message buffer: what comes next is read as a new message.
void monitor_clear();

PLAT_PER_BYTE void monitor_byte(uint8_t byte);
// A channel message's `count` bytes (1 to 3, the status first, in the low
// byte; those past the count are ignored) at once, as monitor_byte takes
// them one by one.
PLAT_PER_MESSAGE void monitor_message(uint32_t bytes, uint8_t count);
// Told each whole channel message of the song that is no note as it goes
// out, the status in the low byte (the chase keeps its record of the song
// with it); null: nobody. Only the song's messages come through
// monitor_message, and a message cut short is not told.
extern void (*monitor_song_follower)(uint32_t message);
// The monitor's step at each clock tick passed on, `ticks` of them in a row
// with nothing sent among them: every velocity level falls by 8 a tick, and
// the traffic history takes the byte count once a tick.
void monitor_clock_ticks(uint32_t ticks);
