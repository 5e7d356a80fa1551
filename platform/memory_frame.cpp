#include "platform/memory_frame.h"

#include "platform/platform.h"

void frame_write_cells(uint8_t* frame, uint8_t col, uint8_t row, const char* text, uint16_t count,
                       const uint8_t (*font)[8]) {
    if (row >= 25) return;
    for (uint16_t i = 0; i < count && col + i < 80; ++i) {
        const uint8_t* glyph = font[uint8_t(text[i])];
        for (uint16_t j = 0; j < 8; ++j) frame[frame_line_offset(uint16_t(8 * row + j)) + col + i] = glyph[j];
    }
}
