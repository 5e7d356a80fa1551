/*
 * Draws mixed single-byte and double-byte text as 16-line glyphs copied into the frame.
 * wide_font_probe must run first, because put_text_wide chooses its path by sbcs_font_routine:
 * while that is 0, the string goes out as plain text cells instead.
 */
#include "display/wide_text.h"

#include <string.h>

#include "display/graphics.h"

PlatFontRoutine sbcs_font_routine;
PlatFontRoutine dbcs_font_routine;

void wide_font_probe() {
    sbcs_font_routine = 0;
    dbcs_font_routine = 0;
    sbcs_font_routine = plat_font_routine_get(false, 8, 16);
    dbcs_font_routine = plat_font_routine_get(true, 16, 16);
}

static uint16_t limited_length(const char* s, uint16_t maxlen) {
    size_t n = strlen(s);
    return n < maxlen ? uint16_t(n) : maxlen;
}

// Glyph line j goes to `width` bytes from byte p of screen line top + j.
static void put_glyph(const uint8_t* glyph, uint16_t width, uint16_t top, uint16_t p) {
    for (uint16_t j = 0; j < 16; ++j)
        plat_frame_copy(uint16_t(frame_line_offset(uint16_t(top + j)) + p), glyph + j * width, width);
}

void put_text_wide(uint16_t col, uint16_t row, uint16_t maxlen, const char* s) {
    if (!sbcs_font_routine) {
        uint16_t n = limited_length(s, maxlen);
        if (n) plat_write_cells(uint8_t(col), uint8_t(row + 1), s, n);
        return;
    }
    // Counts the bytes of double-byte characters too, so it can exceed the number of single-byte
    // ones; the text is cut only when maxlen is below the byte length.
    uint16_t count = limited_length(s, maxlen);
    uint16_t top = uint16_t(8 * row);
    uint16_t p = col;
    for (const uint8_t* c = reinterpret_cast<const uint8_t*>(s); *c; ++c) {
        if (is_lead_byte(*c)) {
            uint8_t trail = c[1];
            if (trail == 0) break;  // a lone lead byte at the end is dropped
            if (dbcs_font_routine) {
                uint8_t glyph[32] = {};
                plat_font_read(dbcs_font_routine, uint16_t(*c << 8 | trail), glyph);
                put_glyph(glyph, 2, top, p);
            }
            ++c;
            // Two columns pass even without a double-byte font, so the text that follows keeps its
            // place.
            p = uint16_t(p + 2);
            continue;
        }
        if (count == 0) break;
        --count;
        uint8_t glyph[16] = {};
        plat_font_read(sbcs_font_routine, *c, glyph);
        put_glyph(glyph, 1, top, p);
        ++p;
    }
}
