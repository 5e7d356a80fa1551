// The text service of the graphics mode, for bindings that draw the frame
// themselves: glyphs of an 8 x 8 font written into text cells.
#pragma once
#include <stdint.h>

// Writes `count` characters of `text` into the cells of text row `row` from
// column `col`: the glyph's pixels white, the rest of each cell black.
// Characters past column 79, or on a row past 24, are not drawn.
void frame_write_cells(uint8_t* frame, uint8_t col, uint8_t row, const char* text, uint16_t count,
                       const uint8_t (*font)[8]);
