#include "sequencer/mixer.h"

#include "midi_out/midi_out.h"
#include "midi_out/shared_value.h"
#include "sequencer/transport.h"

MixerSettings mixer_in_effect = mixer_normal;
uint8_t mixer_gate = 0x80;

// The foreground's ask, in two whole values (the channels muted and soloed;
// the transposition and the volume), then the count that says so. A pass
// that reads them between two asks takes one value of each: settings the
// keys could have made, and the next count brings the last ask.
static Shared<uint32_t> asked_channels;
static Shared<uint16_t> asked_tone{uint16_t(mixer_volume_normal << 8)};
static Shared<uint8_t> asks;
static uint8_t asks_taken;

// The song's own channel volumes while the mixer scales them (while it does
// not, the monitor's are the song's), the channels whose scaled volume is
// still owed, and the monitor's reset count when they were last looked at.
static uint8_t song_volume[16];
static uint16_t volume_owed;
static uint8_t resets_seen;

static void put_in_effect(const MixerSettings& settings) {
    mixer_in_effect = settings;
    mixer_gate = mixer_is_normal(settings) ? 0x80 : 0xF0;
    resets_seen = monitor_state.resets;
}

static void store_ask(const MixerSettings& m) {
    asked_channels = uint32_t(m.muted) | uint32_t(m.solo) << 16;
    asked_tone = uint16_t(uint8_t(m.transpose) | m.volume << 8);
}

void mixer_start(const MixerSettings& settings) {
    store_ask(settings);
    asks_taken = asks;
    put_in_effect(settings);
    volume_owed = settings.volume != mixer_volume_normal ? 0xFFFF : 0;
}

void mixer_ask(const MixerSettings& settings) {
    store_ask(settings);
    asks.publish(uint8_t(asks + 1));
}

MixerSettings mixer_asked() {
    uint32_t channels = asked_channels;
    uint16_t tone = asked_tone;
    return MixerSettings{uint16_t(channels), uint16_t(channels >> 16), int8_t(uint8_t(tone)), uint8_t(tone >> 8)};
}

bool mixer_change_asked() { return asks != asks_taken; }

// A channel's volume as the song set it: 100 until it has set one since the
// last reset.
static uint8_t song_value(uint8_t c) {
    if (!(monitor_state.volume_set & (1u << c))) return 100;
    return mixer_in_effect.volume == mixer_volume_normal ? channels[c].volume.get() : song_volume[c];
}

static int8_t shift_of(const MixerSettings& m, uint8_t c) {
    return (monitor_state.drum_channels & (1u << c)) ? 0 : m.transpose;
}

static void end_sounding_notes(uint8_t c) {
    for (uint8_t k = 0; k < 128; ++k) {
        if (!note_sounds(c, k)) continue;
        transport_send(uint8_t(0x80 | c));
        transport_send(k);
        transport_send(0x40);
    }
}

static void send_volume(uint8_t c, const MixerSettings& m, uint8_t value) {
    transport_send_controller(c, 7, mixer_scaled_volume(m, value));
}

void mixer_take_change() {
    asks_taken = asks.acquire();
    MixerSettings next = mixer_asked();
    const MixerSettings& now = mixer_in_effect;
    for (uint8_t c = 0; c < 16; ++c) {
        bool silenced = !mixer_silences(now, c) && mixer_silences(next, c);
        if (silenced || shift_of(now, c) != shift_of(next, c)) end_sounding_notes(c);
    }
    if (next.volume != now.volume) {
        for (uint8_t c = 0; c < 16; ++c) {
            uint8_t value = song_value(c);
            song_volume[c] = value;
            send_volume(c, next, value);
        }
        volume_owed = 0;
    }
    put_in_effect(next);
}

uint8_t mixer_volume_sent(uint8_t channel, uint8_t song_value) {
    if (mixer_in_effect.volume == mixer_volume_normal) return song_value;
    song_volume[channel] = song_value;
    volume_owed = uint16_t(volume_owed & ~(1u << channel));
    return mixer_scaled_volume(mixer_in_effect, song_value);
}

// A reset sent since the last look gave every channel the module's own
// volume: the scaled ones are owed again.
static void look_for_reset() {
    uint8_t resets = monitor_state.resets;
    if (resets == resets_seen) return;
    resets_seen = resets;
    if (mixer_in_effect.volume != mixer_volume_normal) volume_owed = 0xFFFF;
}

static void send_owed_volume(uint8_t c) {
    uint16_t bit = uint16_t(1u << c);
    if (!(volume_owed & bit)) return;
    volume_owed = uint16_t(volume_owed & ~bit);
    send_volume(c, mixer_in_effect, song_value(c));
}

// A message out as sent, the status first, and into the monitor.
static void send_bytes(const uint8_t* b, uint8_t count) {
    uint32_t bytes = 0;
    __builtin_memcpy(&bytes, b, count);
    midi_send_message(bytes, count);
}

// A scaled volume goes out, and the monitor reads it as sent; the chase's
// record is told the song's own.
static void send_song_volume(uint32_t bytes, uint8_t* b) {
    uint8_t c = b[0] & 0x0F;
    song_volume[c] = b[2];
    volume_owed = uint16_t(volume_owed & ~(1u << c));
    b[2] = mixer_scaled_volume(mixer_in_effect, b[2]);
    uint32_t sent = 0;
    __builtin_memcpy(&sent, b, 3);
    // Byte by byte into the monitor, which tells the record nothing of them.
    plat_midi_send_message(sent, 3);
    for (uint8_t k = 0; k < 3; ++k) monitor_byte(b[k]);
    if (void (*follower)(uint32_t) = monitor_song_follower) follower(bytes);
}

// A key (note off, note on, key pressure) as the mixer passes it, if at all.
static void send_key(uint8_t* b) {
    uint8_t c = b[0] & 0x0F, kind = b[0] >> 4;
    bool note_on = kind == 0x9 && b[2] != 0;
    if (note_on && mixer_silences(mixer_in_effect, c)) return;
    int16_t key = int16_t(b[1] + shift_of(mixer_in_effect, c));
    if (key < 0 || key > 127) return;
    b[1] = uint8_t(key);
    // A note off for a note that does not sound (struck before a change
    // that ended it, or never struck) is dropped.
    if (kind != 0xA && !note_on && !note_sounds(c, b[1])) return;
    if (note_on) send_owed_volume(c);
    send_bytes(b, 3);
}

void mixer_send_message(uint32_t bytes, uint8_t count) {
    uint8_t b[4];
    __builtin_memcpy(b, &bytes, 4);
    look_for_reset();
    if (count == 3 && b[0] < 0xB0) return send_key(b);
    if (count == 3 && b[0] < 0xC0 && b[1] == 7 && mixer_in_effect.volume != mixer_volume_normal)
        return send_song_volume(bytes, b);
    midi_send_message(bytes, count);
}
