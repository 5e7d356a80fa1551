/*
 * Draws text by storing one glyph byte per cell and line, as a cell is exactly one frame byte
 * wide.
 */
#include "platform/memory_frame.h"

#include "platform/platform.h"

void frame_write_cells(uint8_t* frame, uint8_t col, uint8_t row, const char* text, uint16_t count,
                       const uint8_t (*font)[8]) {
    if (row >= 25 || col >= 80) return;
    // From column 78 at most two characters are drawn, whatever `count` says.
    uint16_t n = count < 80 - col ? count : uint16_t(80 - col);
    for (uint16_t j = 0; j < 8; ++j) {
        uint8_t* line = frame + frame_line_offset(uint16_t(8 * row + j)) + col;
        for (uint16_t i = 0; i < n; ++i) line[i] = font[uint8_t(text[i])][j];
    }
}
