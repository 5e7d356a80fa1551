// Converts a loaded song to a smaller time base in place: every delta time
// keeps its bytes, so nothing in the image moves and the cursors stay valid.
#include "song/event_step.h"
#include "song/song_file.h"

// a x b / c without losing the high bits of the product (the image may hold
// deltas of up to 2^31 ticks); exact while (c - 1) x b and the result fit.
static uint32_t mul_div(uint32_t a, uint32_t b, uint32_t c) {
    return (a / c) * b + ((a % c) * b) / c;
}

// Writes s into the n bytes of a delta time from its last byte back, each byte
// keeping its continuation bit.
static void write_delta(ImagePos at, uint32_t n, uint32_t s) {
    for (uint32_t i = n; i-- > 0;) {
        ImagePos byte = image_step(at, i);
        image_poke(byte, uint8_t((image_peek(byte) & 0x80) | (s & 0x7F)));
        s >>= 7;
    }
}

static void rescale_track(ImageReader r, uint16_t old_base, uint16_t new_base) {
    uint32_t carry = 0;
    uint8_t running_status = 0;
    while (!reader_done(r)) {
        uint32_t d = 0;
        uint32_t n = parse_varlen(r, &d);
        uint32_t acc = carry + d;
        uint32_t s = mul_div(acc, new_base, old_base);
        carry = acc - mul_div(s, old_base, new_base);
        write_delta(r.pos, n, s);
        reader_skip(r, n);
        if (reader_done(r) || reader_at_end_of_track(r)) return;
        step_event(r, reader_take(r), running_status);
    }
}

uint16_t song_rescale(SongFile* song, uint16_t new_time_base) {
    if (image_is_null(song->image)) return 0;
    uint16_t old_base = song->time_base;
    if (old_base <= new_time_base) return old_base;

    for (int16_t i = 0; i < song->track_count; ++i) {
        const SongTrack& track = song->tracks[i];
        if (image_is_null(track.start)) break;  // no more chunks in the image
        rescale_track(song_track_data(track), old_base, new_time_base);
    }
    ImagePos division = image_step(song->image, 12);
    image_poke(division, uint8_t(new_time_base >> 8));
    image_poke(image_step(division, 1), uint8_t(new_time_base));
    song->time_base = new_time_base;
    return new_time_base;
}
