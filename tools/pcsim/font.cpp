// Glyphs: the 8 x 8 character font of the video BIOS, taken from the Linux
// console font kept in the tree (the one the host's text cells are made from),
// and the DOS/V 8 x 16 and 16 x 16 glyphs, taken from GNU Unifont. A font that
// cannot be read stops the emulator with its name: blank glyphs would only
// show up later as a screen that differs.
#include <iconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <unordered_map>

#include "tools/pcsim/pc.h"

namespace {

constexpr const char* console_font = PCSIM_CONSOLE_FONT;
constexpr const char* unifont = "/usr/share/unifont/unifont.hex";
constexpr const char* unifont_jp = "/usr/share/unifont/unifont_jp.hex";

[[noreturn]] void missing_font(const char* path, const char* where) {
    fprintf(stderr, "pcsim: cannot read the font %s (%s)\n", path, where);
    exit(1);
}

// Unicode of a byte in `charset`, 0 when it has none.
uint32_t to_unicode(const char* charset, const char* bytes, size_t length) {
    iconv_t cd = iconv_open("UCS-4LE", charset);
    if (cd == iconv_t(-1)) return 0;
    char in[4];
    // `length` must not exceed 4, the size of `in`; the callers pass 1 or 2.
    memcpy(in, bytes, length);
    unsigned char out[8] = {};
    char* ip = in;
    char* op = reinterpret_cast<char*>(out);
    size_t il = length, ol = sizeof out;
    size_t n = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    // Accepts exactly one code point, four bytes of output, so ol must have dropped from 8 to 4.
    // Invalid bytes, or bytes that give two code points, yield 0.
    if (n == size_t(-1) || ol != sizeof out - 4) return 0;
    return out[0] | out[1] << 8 | out[2] << 16 | uint32_t(out[3]) << 24;
}

struct ConsoleFont {
    uint8_t glyphs[256][8] = {};

    ConsoleFont() {
        gzFile f = gzopen(console_font, "rb");
        if (!f) missing_font(console_font, "tools/fonts in the checkout");
        std::string data;
        char buffer[4096];
        for (int n; (n = gzread(f, buffer, sizeof buffer)) > 0;) data.append(buffer, size_t(n));
        gzclose(f);
        // PSF1 with a Unicode table: 36 04, mode, height; glyphs; then each
        // glyph's code points, FFFFh ending each list.
        if (data.size() < 4 || uint8_t(data[0]) != 0x36 || uint8_t(data[1]) != 0x04 || data[3] != 8)
            missing_font(console_font, "no 8-line PSF1 font");
        size_t count = (data[2] & 1) ? 512 : 256;
        size_t table = 4 + count * 8;
        std::unordered_map<uint32_t, size_t> glyph_of;
        for (size_t g = 0, at = table; g < count && at + 1 < data.size(); g++) {
            for (uint16_t u; at + 1 < data.size() && (u = uint16_t(uint8_t(data[at]) | uint8_t(data[at + 1]) << 8)) != 0xFFFF;
                 at += 2)
                if (u != 0xFFFE) glyph_of.emplace(u, g);
            at += 2;
        }
        for (int c = 0; c < 256; c++) {
            char b = char(c);
            uint32_t u = c >= 0x20 && c < 0x7F ? uint32_t(c) : to_unicode("IBM437", &b, 1);
            auto it = glyph_of.find(u);
            if (u && it != glyph_of.end()) memcpy(glyphs[c], &data[4 + it->second * 8], 8);
        }
    }
};

struct Unifont {
    std::unordered_map<uint32_t, std::string> narrow, wide;  // hex strings

    static void load(const char* path, std::unordered_map<uint32_t, std::string>* narrow,
                     std::unordered_map<uint32_t, std::string>* wide) {
        std::ifstream in(path);
        if (!in) missing_font(path, "Debian's package unifont");
        std::string line;
        while (std::getline(in, line)) {
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            uint32_t u = uint32_t(strtoul(line.substr(0, colon).c_str(), nullptr, 16));
            std::string hex = line.substr(colon + 1);
            if (hex.size() == 32) narrow->emplace(u, hex);
            if (hex.size() == 64) wide->emplace(u, hex);
        }
    }
    Unifont() {
        load(unifont_jp, &narrow, &wide);  // Japanese forms first
        load(unifont, &narrow, &wide);
    }
};

void from_hex(const std::string& hex, uint8_t* out) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out[i / 2] = uint8_t(strtoul(hex.substr(i, 2).c_str(), nullptr, 16));
}

}  // namespace

const uint8_t* glyph8(uint8_t c) {
    static ConsoleFont font;
    return font.glyphs[c];
}

// `out` must hold 32 bytes for a double-byte code and 16 otherwise. It is zeroed before the
// lookup, so a false return leaves a blank glyph.
bool dosv_glyph(uint16_t code, bool double_byte, uint8_t* out) {
    static Unifont font;
    memset(out, 0, double_byte ? 32 : 16);
    uint32_t u;
    if (double_byte) {
        char sjis[2] = {char(code >> 8), char(code)};
        u = to_unicode("CP932", sjis, 2);
    } else {
        uint8_t c = uint8_t(code);
        // A1h to DFh are the half-width katakana, in the same order as in Unicode: B1h becomes
        // FF61h + 10h = FF71h.
        u = c >= 0x20 && c < 0x7F ? c : c >= 0xA1 && c <= 0xDF ? 0xFF61u + (c - 0xA1u) : 0;
    }
    if (!u) return false;
    if (double_byte) {
        auto it = font.wide.find(u);
        if (it != font.wide.end()) return from_hex(it->second, out), true;
        auto n = font.narrow.find(u);
        if (n == font.narrow.end()) return false;
        uint8_t half[16];
        from_hex(n->second, half);
        // A glyph found only in the narrow map fills the left byte of each 16-pixel row; the right
        // byte stays zero.
        for (int j = 0; j < 16; j++) out[2 * j] = half[j];
        return true;
    }
    auto it = font.narrow.find(u);
    if (it == font.narrow.end()) return false;
    from_hex(it->second, out);
    return true;
}
