// Text that may hold Shift JIS double-byte characters, drawn with the DOS/V
// font read routines (8 x 16 and 16 x 16 glyphs) or, where they are missing,
// through the 8 x 8 text cells.
#pragma once
#include <stdint.h>

#include "platform/shift_jis.h"

#include "platform/platform.h"

extern PlatFontRoutine sbcs_font_routine;  // 8 x 16 glyphs, 0 when none
extern PlatFontRoutine dbcs_font_routine;  // 16 x 16 glyphs, 0 when none

// Finds the font routines, once, after the status screen is open.
void wide_font_probe();
// Shift JIS lead bytes: 81h to 9Fh and E0h to FCh.
inline bool is_lead_byte(uint8_t c) { return shift_jis_lead_byte(c); }
// Draws s on text rows row and row + 1 from column col (the fallback on row
// + 1 only), at most maxlen single-byte characters; double-byte characters
// do not count against maxlen.
void put_text_wide(uint16_t col, uint16_t row, uint16_t maxlen, const char* s);
