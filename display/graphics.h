// The 640 x 200 one-bit screen and the primitives every display part draws
// with: rectangles, the background picture, and text in 8 x 8 cells.
#pragma once
#include <stdint.h>

#include "platform/platform.h"  // the frame's geometry, far tables

// Entry i selects pixel i of a byte and every pixel right of it (left edge
// mask) or left of it (right edge mask); the leftmost pixel is bit 7.
extern const uint8_t left_edge_mask[8];
extern const uint8_t right_edge_mask[8];

// 200 lines of 80 bytes, stored bottom line first (stored line k is screen
// line 199 - k), each as its exclusive or with the line stored before it, and
// packed: a count byte n, then n + 1 bytes as they are when n is below 128,
// or one byte repeated 257 - n times when it is above. Generated at build
// time from the artwork's source; a tenth of its size. A far table.
extern FAR_TABLE const uint8_t background_picture[];

// Paints w pixels by h lines from (x, y); each pixel takes the colour byte's
// bit at its own position in its screen byte (0 black, 255 white). No
// clipping: the caller keeps the rectangle on the screen.
void fill_rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t colour);
void draw_background();
// Writes s into consecutive 8 x 8 cells of text row `row` from column `col`,
// each cell replaced whole, glyph white on black.
void put_text(uint8_t col, uint8_t row, const char* s);
// While a message box is shown, nothing else draws over it: a fill or a text
// on the lines the box covers is left out (the whole screen is drawn again
// once the box goes). Released by a new box and by a whole screen's drawing.
void screen_keep_box(uint16_t top, uint16_t height);
void screen_release_box();
