// A position in the song image on the PC: a far pointer into DOS memory outside
// the program's segment, kept normalised (offset 0 to 15, the rest in the
// segment) so that no walk through an image larger than 64 KB ever wraps an
// offset. Bytes are read and written through FS, which the compiled code never
// uses itself; the timer interrupt saves and restores it.
#pragma once
#include <stdint.h>

struct ImagePos {
    uint16_t offset;
    uint16_t segment;
};

inline uint32_t image_linear(ImagePos p) { return (uint32_t(p.segment) << 4) + p.offset; }
inline ImagePos image_from_linear(uint32_t address) {
    return ImagePos{uint16_t(address & 15), uint16_t(address >> 4)};
}

inline bool image_is_null(ImagePos p) { return p.segment == 0 && p.offset == 0; }
inline ImagePos image_null() { return ImagePos{0, 0}; }

inline uint8_t image_peek(ImagePos p) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(value) : "r"(p.segment), "r"(uint32_t(p.offset)));
    return value;
}

inline void image_poke(ImagePos p, uint8_t value) {
    asm volatile("movw %w0, %%fs\n\tmovb %2, %%fs:(%1)"
                 :
                 : "r"(p.segment), "r"(uint32_t(p.offset)), "q"(value)
                 : "memory");
}

inline ImagePos image_step(ImagePos p, uint32_t n) { return image_from_linear(image_linear(p) + n); }
// One byte on, the common step: a carry into the segment every 16 bytes.
__attribute__((always_inline)) inline ImagePos image_next(ImagePos p) {
    if (++p.offset == 16) {
        p.offset = 0;
        ++p.segment;
    }
    return p;
}
// The byte `ahead` bytes on, the four bytes from p on in one read (the first
// in the low byte), and the position `n` bytes on: through the position as
// it stands, as a normalised one reaches 65520 bytes within its segment, far
// more than the few bytes of one event that these are for.
inline uint8_t image_peek_near(ImagePos p, uint16_t ahead) {
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(p.segment), "r"(uint32_t(uint16_t(p.offset + ahead))));
    return value;
}
inline uint32_t image_peek4(ImagePos p) {
    uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(value) : "r"(p.segment), "r"(uint32_t(p.offset)));
    return value;
}
__attribute__((always_inline)) inline ImagePos image_step_near(ImagePos p, uint16_t n) {
    uint16_t offset = uint16_t(p.offset + n);
    return ImagePos{uint16_t(offset & 15), uint16_t(p.segment + (offset >> 4))};
}
// Bytes from `from` up to `to`; `to` must not lie before `from`.
inline uint32_t image_distance(ImagePos from, ImagePos to) { return image_linear(to) - image_linear(from); }

// Runs of bytes between far memory and the program's segment, and within far
// memory (the binding's, by the string instructions: out of line, as each
// is a dozen instructions). The runs must not overlap.
void image_put(ImagePos to, const void* from, uint16_t count);
void image_get(void* to, ImagePos from, uint16_t count);
void image_copy(ImagePos to, ImagePos from, uint32_t count);
void image_fill(ImagePos to, uint8_t value, uint16_t count);
