// The user's mixer between the song and the line: channels muted and
// soloed, notes transposed, the channels' volumes scaled. It acts on the
// bytes sent, so the monitor shows what the module gets. The foreground asks
// for settings; a pass puts them into effect with the bytes a change owes.
#pragma once
#include <stdint.h>

#include "platform/mixer_settings.h"

// The settings the passes play with.
extern MixerSettings mixer_in_effect;
// The lowest status byte of the song's that goes through mixer_send_message:
// 80h while the mixer is normal (none does), F0h while it acts.
extern uint8_t mixer_gate;

// Before a song, from the foreground while no pass runs: these settings in
// effect at once, each channel's scaled volume owed before its first note.
void mixer_start(const MixerSettings& settings);
// The foreground asks for settings; the next pass puts them into effect.
void mixer_ask(const MixerSettings& settings);
// What the foreground last asked for (the settings in effect before any ask).
MixerSettings mixer_asked();
// In a pass: whether settings asked for are not in effect yet, and their
// taking effect: the notes that the change silences or moves ended where they
// were struck, and every channel's volume sent again where it changed.
bool mixer_change_asked();
void mixer_take_change();
// A channel message of the song's (its status first, in the low byte) out
// through the mixer.
void mixer_send_message(uint32_t bytes, uint8_t count);
// The volume to send for a channel whose song value is `song_value`, from a
// chase: the song's value kept for later changes.
uint8_t mixer_volume_sent(uint8_t channel, uint8_t song_value);
