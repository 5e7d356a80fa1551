/*
 * Reads and writes pixels straight in the platform's frame memory and looks up text in the
 * recorded cell writes, so a test can check both after drawing.
 */
#include "tests/screen.h"

#include <string.h>

#include "platform/platform.h"
#include "platform/record/record.h"

uint8_t& screen_byte(int y, int byte) { return plat_frame()[screen_line_start(y) + uint32_t(byte)]; }

// The leftmost pixel is the high bit: x = 10 is mask 20h of byte 1.
bool screen_pixel(int x, int y) { return screen_byte(y, x >> 3) & (0x80 >> (x & 7)); }

void screen_fill(uint8_t value) { memset(plat_frame(), value, 16384); }

std::string screen_row(int y, int x0, int x1) {
    std::string out;
    for (int x = x0; x <= x1; ++x) out += screen_pixel(x, y) ? '#' : '.';
    return out;
}

bool screen_all(int x0, int y0, int x1, int y1, bool white) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (screen_pixel(x, y) != white) return false;
    return true;
}

std::string last_cells_at(CellPosition at) {
    std::string found;
    // Goes on to the end, so the latest write to the cell wins.
    for (const CellWrite& c : rec.cells)
        if (c.col == at.col && c.row == at.row) found = c.text;
    return found;
}
