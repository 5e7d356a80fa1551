// A walk over one stretch of the song image that cannot leave it. A track is
// the data of its chunk, cut where the image ends; a walk that would pass that
// bound finds nothing more: take() yields 0 and done() is true.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"

struct ImageReader {
    ImagePos pos;
    uint32_t left;  // bytes from pos to the bound
};

inline bool reader_done(const ImageReader& r) { return r.left == 0; }

inline uint8_t reader_peek(const ImageReader& r, uint32_t ahead) {
    return ahead < r.left ? image_peek(image_step(r.pos, ahead)) : 0;
}

inline uint8_t reader_take(ImageReader& r) {
    if (r.left == 0) return 0;
    uint8_t b = image_peek(r.pos);
    r.pos = image_step(r.pos, 1);
    --r.left;
    return b;
}

inline void reader_skip(ImageReader& r, uint32_t n) {
    if (n > r.left) n = r.left;
    r.pos = image_step(r.pos, n);
    r.left -= n;
}

// A variable-length quantity, taken whole: seven bits a byte while bit 7 is
// set, with no limit on the byte count and the low 31 bits of the value kept.
// A quantity cut by the bound ends there.
inline uint32_t reader_take_varlen(ImageReader& r) {
    uint32_t value = 0;
    while (!reader_done(r)) {
        uint8_t b = reader_take(r);
        value = ((value << 7) | (b & 0x7Fu)) & 0x7FFFFFFFu;
        if (!(b & 0x80)) break;
    }
    return value;
}

// End of Track (FF 2F) at the reader's position; both bytes must be there.
inline bool reader_at_end_of_track(const ImageReader& r) {
    return r.left >= 2 && reader_peek(r, 0) == 0xFF && reader_peek(r, 1) == 0x2F;
}
