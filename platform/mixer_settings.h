// What the user's mixer does to the song's bytes: the channels muted and
// soloed, the transposition and the volume. A plain record that the logic
// acts on and every binding shows.
#pragma once
#include <stdint.h>

struct MixerSettings {
    uint16_t muted;     // bit c: channel c + 1 muted
    uint16_t solo;      // bit c: channel c + 1 soloed; none: no solo
    int8_t transpose;   // semitones, -24 to 24
    uint8_t volume;     // percent of the song's channel volumes, 0 to 200
};

enum : int8_t { mixer_transpose_limit = 24 };
enum : uint8_t { mixer_volume_normal = 100, mixer_volume_limit = 200, mixer_volume_step = 10 };

constexpr MixerSettings mixer_normal = {0, 0, 0, mixer_volume_normal};

inline bool mixer_is_normal(const MixerSettings& m) {
    return m.muted == 0 && m.solo == 0 && m.transpose == 0 && m.volume == mixer_volume_normal;
}
inline bool mixer_same(const MixerSettings& a, const MixerSettings& b) {
    return a.muted == b.muted && a.solo == b.solo && a.transpose == b.transpose && a.volume == b.volume;
}
// Whether channel c's notes are dropped: muted, or left out of a solo.
inline bool mixer_silences(const MixerSettings& m, uint8_t c) {
    uint16_t bit = uint16_t(1u << c);
    return (m.muted & bit) || (m.solo != 0 && !(m.solo & bit));
}
// A channel's volume as sent: the song's value at the mixer's volume, at most 127.
inline uint8_t mixer_scaled_volume(const MixerSettings& m, uint8_t song_value) {
    uint16_t scaled = uint16_t(song_value * m.volume / 100u);
    return uint8_t(scaled > 127 ? 127 : scaled);
}
