// The frame kept as memory of the process, for the bindings that draw it
// themselves (the host and the recording binding) and for the tests that look
// at it. The PC's frame is video memory, which no pointer of the program
// reaches: nothing built for it includes this.
#pragma once
#include <stdint.h>
#include <string.h>

// The 16384 bytes of the frame, in the interleaved-bank layout.
uint8_t* plat_frame();

// The frame operations on such memory; offsets wrap within its 16384 bytes.
inline void frame_fill(uint8_t* frame, uint16_t offset, uint8_t value, uint16_t count) {
    offset &= 0x3FFF;
    if (uint32_t(offset) + count <= 0x4000) {  // no wrap: the common case, at once
        memset(frame + offset, value, count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) frame[uint16_t(offset + i) & 0x3FFF] = value;
}
inline void frame_copy(uint8_t* frame, uint16_t offset, const uint8_t* from, uint16_t count) {
    offset &= 0x3FFF;
    if (uint32_t(offset) + count <= 0x4000) {
        memcpy(frame + offset, from, count);
        return;
    }
    for (uint16_t i = 0; i < count; ++i) frame[uint16_t(offset + i) & 0x3FFF] = from[i];
}

// The text service of the graphics mode: writes `count` characters of `text`
// into the cells of text row `row` from column `col`, each glyph of the 8 x 8
// `font` white on black. Characters past column 79, or on a row past 24, are
// not drawn.
void frame_write_cells(uint8_t* frame, uint8_t col, uint8_t row, const char* text, uint16_t count,
                       const uint8_t (*font)[8]);
