/*
 * Paints rectangles, the packed background and text into the frame through the platform's frame
 * calls. Pixels go eight to a byte, so each line of a rectangle is whole bytes between two masked
 * edge bytes. fill_rect and put_text first ask touches_box about the lines that screen_keep_box
 * stored and draw nothing where they meet; draw_background does not ask.
 */
#include "display/graphics.h"

#include <string.h>

#include "platform/platform.h"

const uint8_t left_edge_mask[8] = {0xFF, 0x7F, 0x3F, 0x1F, 0x0F, 0x07, 0x03, 0x01};
const uint8_t right_edge_mask[8] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE, 0xFF};

static inline void paint_byte(uint16_t offset, uint8_t mask, uint8_t colour) {
    plat_frame_write(offset, uint8_t((plat_frame_read(offset) & ~mask) | (colour & mask)));
}

// From one line's start to the next's: across the banks and back.
static inline uint16_t next_line_address(uint16_t address, uint16_t y) {
    return (y & 1) ? uint16_t(address + screen_line_bytes - screen_bank_offset)
                   : uint16_t(address + screen_bank_offset);
}

// The lines the message box covers while it is shown; none when the two meet.
static uint16_t kept_top, kept_bottom;

void screen_keep_box(uint16_t top, uint16_t height) {
    kept_top = top;
    kept_bottom = uint16_t(top + height);
}
void screen_release_box() { kept_bottom = kept_top; }

__attribute__((noinline)) static bool touches_box(uint16_t y, uint16_t h) {
    return y < kept_bottom && kept_top < y + h;
}

void fill_rect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t colour) {
    // The bars pass a width of 0 at either end of their scale, and x + w - 1 would then fall left
    // of x.
    if (w == 0 || touches_box(y, h)) return;
    // For x = 394 and w = 31 the bytes run from 49 to 53: the left mask 0x3F takes six pixels,
    // three whole bytes follow, and the right mask 0x80 takes the last one.
    uint16_t first = x >> 3;
    uint16_t last = uint16_t(x + w - 1) >> 3;
    uint16_t span = uint16_t(last - first);
    uint8_t left = left_edge_mask[x & 7];
    uint8_t right = right_edge_mask[(x + w - 1) & 7];
    uint16_t address = uint16_t(frame_line_offset(y) + first);
    for (uint16_t line = 0; line < h; ++line) {
        if (span == 0) {
            paint_byte(address, uint8_t(left & right), colour);
        } else {
            paint_byte(address, left, colour);
            if (span > 1) plat_frame_fill(uint16_t(address + 1), colour, uint16_t(span - 1u));
            paint_byte(uint16_t(address + span), right, colour);
        }
        address = next_line_address(address, uint16_t(y + line));
    }
}

void draw_background() {
    // Unpacked a line at a time, so the screen fills from the bottom upwards;
    // each line is the one before with the stored differences applied.
    uint8_t line[screen_line_bytes] = {};
    uint16_t filled = 0, k = 0;
    const FarTable picture = far_table(background_picture);
    uint16_t p = 0;
    while (k < screen_height) {
        uint8_t n = far_byte(picture, p++);
        bool as_they_are = n < 128;
        // A count byte of 3 takes four bytes as they are, and 254 repeats one byte three times. A
        // run may cross a line's end, since the count carries on while filled starts again at 0.
        for (uint16_t count = as_they_are ? uint16_t(n + 1) : uint16_t(257 - n); count != 0; --count) {
            line[filled++] ^= far_byte(picture, p);
            if (as_they_are) ++p;
            if (filled == screen_line_bytes) {
                plat_frame_copy(frame_line_offset(uint16_t(screen_height - 1 - k)), line, screen_line_bytes);
                filled = 0;
                if (++k == screen_height) return;
            }
        }
        if (!as_they_are) ++p;
    }
}

void put_text(uint8_t col, uint8_t row, const char* s) {
    size_t n = strlen(s);
    if (n && !touches_box(uint16_t(8 * row), 8)) plat_write_cells(col, row, s, uint16_t(n));
}
