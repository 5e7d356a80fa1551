// A position in the song image. The logic never does pointer arithmetic on the
// image itself: it steps, reads and writes through these few operations, so
// that the PC can hold the image in far memory (positions are normalised
// segment:offset pairs there) while the host uses plain pointers.
#pragma once
#include <stdint.h>

#if defined(TAVRIK_DOS)
#include "platform/dos/image_pos_dos.h"
#else

struct ImagePos {
    uint8_t* at;
};

inline bool image_is_null(ImagePos p) { return p.at == nullptr; }
inline ImagePos image_null() { return ImagePos{nullptr}; }
inline uint8_t image_peek(ImagePos p) { return *p.at; }
inline void image_poke(ImagePos p, uint8_t value) { *p.at = value; }
inline ImagePos image_step(ImagePos p, uint32_t n) { return ImagePos{p.at + n}; }
inline ImagePos image_next(ImagePos p) { return ImagePos{p.at + 1}; }
// For the few bytes of one event (the PC's positions reach that far as they stand).
inline uint8_t image_peek_near(ImagePos p, uint16_t ahead) { return p.at[ahead]; }
inline uint32_t image_peek4(ImagePos p) {
    return p.at[0] | uint32_t(p.at[1]) << 8 | uint32_t(p.at[2]) << 16 | uint32_t(p.at[3]) << 24;
}
inline ImagePos image_step_near(ImagePos p, uint16_t n) { return ImagePos{p.at + n}; }
// Bytes from `from` up to `to`; `to` must not lie before `from`.
inline uint32_t image_distance(ImagePos from, ImagePos to) { return uint32_t(to.at - from.at); }
// Runs of bytes between the image's memory and the program's, and within the
// image's: for blocks (the seeks' records), not for the song's events. The
// runs must not overlap.
inline void image_put(ImagePos to, const void* from, uint16_t count) { __builtin_memcpy(to.at, from, count); }
inline void image_get(void* to, ImagePos from, uint16_t count) { __builtin_memcpy(to, from.at, count); }
inline void image_copy(ImagePos to, ImagePos from, uint32_t count) { __builtin_memcpy(to.at, from.at, count); }
inline void image_fill(ImagePos to, uint8_t value, uint16_t count) { __builtin_memset(to.at, value, count); }

#endif
