// The text service of the graphics mode, for bindings that draw the frame
// themselves: glyphs of an 8 x 8 font written into text cells.
#pragma once
#include <stdint.h>

// Writes `count` characters of `text` into the cells of text row `row` from
// column `col`: the glyph's pixels white, the rest of each cell black.
// Characters past column 79, or on a row past 24, are not drawn.
// The frame operations of a binding that keeps the frame in memory; offsets
// wrap within its 16384 bytes.
inline void frame_fill(uint8_t* frame, uint16_t offset, uint8_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) frame[uint16_t(offset + i) & 0x3FFF] = value;
}
inline void frame_copy(uint8_t* frame, uint16_t offset, const uint8_t* from, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) frame[uint16_t(offset + i) & 0x3FFF] = from[i];
}

void frame_write_cells(uint8_t* frame, uint8_t col, uint8_t row, const char* text, uint16_t count,
                       const uint8_t (*font)[8]);
