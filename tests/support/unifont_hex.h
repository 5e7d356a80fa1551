// GNU Unifont's glyphs read from its .hex file on their own, for comparing
// what the screen shows with the font.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

// Glyph bytes by code point: 16 for 8 x 16 glyphs, 32 for 16 x 16. Empty
// when the file is missing.
std::map<uint32_t, std::vector<uint8_t>> unifont_hex_read(const std::string& path);
// The code points of a UTF-8 string.
std::vector<uint32_t> utf8_code_points(const std::string& text);
