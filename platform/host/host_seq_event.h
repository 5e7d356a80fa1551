// One sequencer event as the MIDI bytes it stands for, inside tavrik-alsa.so
// (and the tests that link its code).
#pragma once
#include <alsa/asoundlib.h>
#include <stddef.h>
#include <stdint.h>

struct SeqEventBytes {
    const uint8_t* bytes;
    size_t count;
};
// A decoder for the input's events, with running status off: each message
// comes whole, its status byte first, as the monitor reads it. 0, or a
// negative ALSA error.
int host_seq_decoder_new(snd_midi_event_t** decoder);
// The bytes of `event`: a piece of an exclusive message as it came (pointing
// into the event's own data), anything else through `decoder` (one that
// host_seq_decoder_new made) into `buffer` (16 bytes hold the longest, a
// registered parameter's twelve). None for an event with no MIDI form, and
// for an exclusive piece whose data does not follow the event.
SeqEventBytes host_seq_event_bytes(snd_midi_event_t* decoder, const snd_seq_event_t* event, uint8_t* buffer,
                                   size_t size);
