/*
 * Turns .hex font lines into glyph bytes keyed by code point, and UTF-8 text into code points that
 * can be looked up in that map.
 */
#include "tests/support/unifont_hex.h"

#include <fstream>

std::map<uint32_t, std::vector<uint8_t>> unifont_hex_read(const std::string& path) {
    std::map<uint32_t, std::vector<uint8_t>> glyphs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        uint32_t code = uint32_t(std::stoul(line.substr(0, colon), nullptr, 16));
        std::vector<uint8_t> bytes;
        // Two hex digits make a byte, so 32 digits give 16; a lone last character is left out.
        for (size_t i = colon + 1; i + 1 < line.size(); i += 2) bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
        glyphs[code] = bytes;
    }
    return glyphs;
}

std::vector<uint32_t> utf8_code_points(const std::string& text) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        // The lead byte keeps 5, 4 or 3 payload bits: E2 99 AA starts as 2, then becomes 0x99 and
        // 0x266A.
        uint32_t u = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) u = u << 6 | (uint8_t(text[i + size_t(k)]) & 0x3F);
        out.push_back(u);
        i += size_t(extra) + 1;
    }
    return out;
}
