// A walk over one stretch of the song image that cannot leave it. A track is
// the data of its chunk, cut where the image ends; a walk that would pass that
// bound finds nothing more: take() yields 0 and done() is true.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"
#include "platform/midi_message.h"

// The byte-by-byte steps are always inlined: -Os would leave them as calls in
// the sequencer's per-byte path.
#define READER_INLINE __attribute__((always_inline)) inline

struct ImageReader {
    ImagePos pos;
    uint32_t left;  // bytes from pos to the bound
};

READER_INLINE bool reader_done(const ImageReader& r) { return r.left == 0; }

READER_INLINE uint8_t reader_peek(const ImageReader& r, uint32_t ahead) {
    return ahead < r.left ? image_peek(image_step(r.pos, ahead)) : 0;
}

READER_INLINE uint8_t reader_take(ImageReader& r) {
    if (r.left == 0) return 0;
    uint8_t b = image_peek(r.pos);
    r.pos = image_next(r.pos);
    --r.left;
    return b;
}

// Steps over the byte at the position, which the caller has looked at; the
// walk must not be done.
READER_INLINE void reader_step(ImageReader& r) {
    r.pos = image_next(r.pos);
    --r.left;
}

// A step of `n` (at most left, and only the few bytes of one event) at once.
READER_INLINE void reader_step_near(ImageReader& r, uint16_t n) {
    r.pos = image_step_near(r.pos, n);
    r.left -= n;
}

inline void reader_skip(ImageReader& r, uint32_t n) {
    if (n > r.left) n = r.left;
    r.pos = image_step(r.pos, n);
    r.left -= n;
}

// A variable-length quantity, taken whole; one cut by the bound ends there.
// A walk already done yields 0, as take() does.
READER_INLINE uint32_t reader_take_varlen(ImageReader& r) {
    uint32_t value = 0;
    uint8_t b;
    do {
        b = reader_take(r);
        value = midi_varlen_add(value, b);
    } while (midi_varlen_continues(b) && !reader_done(r));
    return value;
}

// A length field (system exclusive, meta event) used as a 16-bit count, as
// the PC's sequencer uses it: every walk then agrees where an event ends.
inline uint16_t reader_take_length(ImageReader& r) { return uint16_t(reader_take_varlen(r)); }

// End of Track (FF 2F) at the reader's position; both bytes must be there.
READER_INLINE bool reader_at_end_of_track(const ImageReader& r) {
    return r.left >= 2 && image_peek(r.pos) == 0xFF && image_peek(image_next(r.pos)) == 0x2F;
}
