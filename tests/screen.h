// Reading the recording binding's frame in screen coordinates, with the
// mode 6 layout worked out here on its own.
#pragma once
#include <stdint.h>

#include <string>

#include "display/screen_layout.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"

// Offset of screen line y in the frame: even lines from 0, odd from 2000h.
inline uint32_t screen_line_start(int y) { return uint32_t((y & 1) * 0x2000 + (y >> 1) * 80); }
uint8_t& screen_byte(int y, int byte);
bool screen_pixel(int x, int y);
void screen_fill(uint8_t value);
// The pixels x0 to x1 of line y as '#' (white) and '.' (black).
std::string screen_row(int y, int x0, int x1);
// Whether every pixel of the rectangle is white (or black).
bool screen_all(int x0, int y0, int x1, int y1, bool white);
// The text last written into text cells from `at` on, "" when none was.
std::string last_cells_at(CellPosition at);
