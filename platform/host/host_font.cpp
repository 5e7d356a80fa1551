/*
 * Turns the text lines of a Unifont hex file into glyph bytes and serves them by Shift JIS code.
 * Loading fills an index with one entry per code up to FFFF, each pointing into one shared byte
 * array. A glyph request converts its code to Unicode through iconv, looks that up in the index
 * and fits the glyph to the narrow or wide cell. The load has to succeed first; until then
 * requests give blank glyphs.
 */
#include "platform/host/host_font.h"

#include <iconv.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#ifndef TAVRIK_UNIFONT_DIR
#define TAVRIK_UNIFONT_DIR "/usr/share/unifont"
#endif

namespace {

// Unifont's Basic Multilingual Plane: where each character's glyph starts in
// the font's bytes and whether it is 16 pixels wide.
struct UnifontGlyph {
    // UINT32_MAX marks a character without a glyph.
    uint32_t offset;
    bool wide;
};
struct Unifont {
    std::vector<UnifontGlyph> index;
    std::vector<uint8_t> bytes;
};
// Made when first used, not at every start of the program.
Unifont& unifont() {
    static Unifont font;
    return font;
}
bool tried, loaded;
iconv_t from_shift_jis = iconv_t(-1);

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One line "CCCC:GLYPH" with 32 or 64 hexadecimal digits of glyph.
void take_hex_line(const char* line, size_t length) {
    const char* colon = static_cast<const char*>(memchr(line, ':', length));
    if (!colon) return;
    unsigned code = 0;
    for (const char* p = line; p < colon; ++p) {
        int d = hex_digit(*p);
        if (d < 0) return;
        code = code * 16 + unsigned(d);
    }
    // 32 digits make 16 bytes, one per row; 64 make 32 bytes, two per row.
    size_t digits = length - size_t(colon + 1 - line);
    if (code > 0xFFFF || (digits != 32 && digits != 64)) return;
    Unifont& font = unifont();
    UnifontGlyph g{uint32_t(font.bytes.size()), digits == 64};
    for (size_t i = 0; i < digits; i += 2) {
        int hi = hex_digit(colon[1 + i]), lo = hex_digit(colon[2 + i]);
        if (hi < 0 || lo < 0) {
            // Bytes already added for this line are dropped again, so the array holds whole glyphs
            // only.
            font.bytes.resize(g.offset);
            return;
        }
        font.bytes.push_back(uint8_t(hi << 4 | lo));
    }
    font.index[code] = g;
}

bool read_hex_file(const char* path) {
    FILE* in = fopen(path, "rb");
    if (!in) return false;
    char line[160];
    while (fgets(line, sizeof line, in)) {
        size_t n = strcspn(line, "\r\n");
        take_hex_line(line, n);
    }
    fclose(in);
    return true;
}

// The Unicode character of one Shift JIS character, 0 when it is none.
uint32_t decode_shift_jis(const char* bytes, size_t count) {
    // Puts the converter back in its initial state, so a failed conversion before this one has no
    // effect.
    iconv(from_shift_jis, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes);
    uint8_t out[4];
    char* out_p = reinterpret_cast<char*>(out);
    size_t in_left = count, out_left = sizeof out;
    // Exactly one character must come out: all input used and all four bytes filled. Byte 41 gives
    // 41 00 00 00, so U+0041; a lead byte alone is an error and gives 0.
    if (iconv(from_shift_jis, &in, &in_left, &out_p, &out_left) == size_t(-1) || in_left || out_left) return 0;
    return uint32_t(out[0]) | uint32_t(out[1]) << 8 | uint32_t(out[2]) << 16 | uint32_t(out[3]) << 24;
}

}  // namespace

bool host_unifont_load() {
    if (tried) return loaded;
    // Set before the attempt, so a failure is remembered and not tried again.
    tried = true;
    from_shift_jis = iconv_open("UTF-32LE", "CP932");  // Shift JIS as DOS/V has it
    if (from_shift_jis == iconv_t(-1)) return false;
    Unifont& font = unifont();
    // Sized before any line is read, because take_hex_line stores by index.
    font.index.assign(0x10000, UnifontGlyph{UINT32_MAX, false});
    font.bytes.reserve(2 << 20);
    loaded = read_hex_file(TAVRIK_UNIFONT_DIR "/unifont_jp.hex") || read_hex_file(TAVRIK_UNIFONT_DIR "/unifont.hex");
    return loaded;
}

void host_unifont_glyph(bool double_byte, uint16_t code, uint8_t* glyph) {
    size_t size = double_byte ? 32 : 16;
    memset(glyph, 0, size);
    if (!loaded) return;
    char bytes[2] = {char(code >> 8), char(code & 0xFF)};
    uint32_t u = double_byte ? decode_shift_jis(bytes, 2) : decode_shift_jis(bytes + 1, 1);
    const Unifont& font = unifont();
    if (u == 0 || u > 0xFFFF || font.index[u].offset == UINT32_MAX) return;
    const UnifontGlyph& g = font.index[u];
    const uint8_t* from = font.bytes.data() + g.offset;
    for (int j = 0; j < 16; ++j) {
        if (double_byte && g.wide) {
            glyph[2 * j] = from[2 * j];
            glyph[2 * j + 1] = from[2 * j + 1];
        } else if (double_byte) {  // a narrow glyph centred in the wide cell
            // Four blank pixels on each side: a row of FF becomes 0F F0.
            glyph[2 * j] = uint8_t(from[j] >> 4);
            glyph[2 * j + 1] = uint8_t(from[j] << 4);
        } else if (g.wide) {  // a wide glyph squeezed into the narrow cell
            uint16_t both = uint16_t(from[2 * j] << 8 | from[2 * j + 1]);
            uint8_t narrow = 0;
            // Each pair of pixels becomes one, set if either was: k = 0 tests C000 and sets 80, k
            // = 7 tests 0003 and sets 01.
            for (int k = 0; k < 8; ++k)
                if (both & (0xC000 >> (2 * k))) narrow |= uint8_t(0x80 >> k);
            glyph[j] = narrow;
        } else {
            glyph[j] = from[j];
        }
    }
}
