// The host's fonts: the 8 x 8 glyphs of the text cells, from a Debian console
// font at build time, and GNU Unifont behind the DOS/V font read routines,
// with Shift JIS decoded to Unicode through iconv.
#pragma once
#include <stdint.h>

// Code page 437 glyphs, as the PC's text service draws them. Generated.
extern const uint8_t console_font_8x8[256][8];

// Loads GNU Unifont (its Japanese glyph forms where installed) once; false
// when no font file can be read, so that the fallback is taken.
bool host_unifont_load();
// The glyph of a Shift JIS character code: 16 bytes of 8 x 16 for a
// single-byte code, 32 bytes of 16 x 16 for a double-byte one (lead byte
// high). Blank for a code that is no character or has no glyph.
void host_unifont_glyph(bool double_byte, uint16_t code, uint8_t* glyph);
