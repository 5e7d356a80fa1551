#include "platform/host/host_text.h"

#include <errno.h>
#include <iconv.h>
#include <stdint.h>
#include <string.h>

static bool convert(const char* to, const char* from, const char* in, char* out, size_t size) {
    if (size == 0) return false;
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    char buffer[4096];
    char* src = const_cast<char*>(in);
    size_t src_left = strlen(in);
    char* dst = buffer;
    size_t dst_left = sizeof buffer - 1;
    // EILSEQ: not valid input, or no form in the target; E2BIG: too long.
    bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1) &&
              iconv(cd, nullptr, nullptr, &dst, &dst_left) != size_t(-1);
    iconv_close(cd);
    size_t length = size_t(dst - buffer);
    if (!ok || length >= size) return false;
    memcpy(out, buffer, length);
    out[length] = 0;
    return true;
}

bool host_shift_jis_to_utf8(const char* in, char* out, size_t size) { return convert("UTF-8", "CP932", in, out, size); }

namespace {

// The ASCII form of U+00C0 to U+017F, the accented letters of Latin-1 and
// Latin Extended-A (× and ÷ among them have Shift JIS forms of their own).
const char* const latin_ascii[0x180 - 0xC0] = {
    "A", "A", "A",  "A",  "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",  "D", "N", "O", "O", "O",
    "O", "O", "x",  "O",  "U", "U", "U",  "U", "Y", "TH", "ss", "a", "a", "a", "a",  "a",  "a", "ae", "c", "e", "e",
    "e", "e", "i",  "i",  "i", "i", "d",  "n", "o", "o", "o", "o", "o", "/", "o",  "u",  "u", "u", "u", "y", "th",
    "y", "A", "a",  "A",  "a", "A", "a",  "C", "c", "C", "c", "C", "c", "C", "c",  "D",  "d", "D", "d", "E", "e",
    "E", "e", "E",  "e",  "E", "e", "E",  "e", "G", "g", "G", "g", "G", "g", "G",  "g",  "H", "h", "H", "h", "I",
    "i", "I", "i",  "I",  "i", "I", "i",  "I", "i", "IJ", "ij", "J", "j", "K", "k", "k",  "L", "l", "L", "l", "L",
    "l", "L", "l",  "L",  "l", "N", "n",  "N", "n", "N", "n", "'n", "N", "n", "O", "o", "O", "o", "O", "o", "OE",
    "oe", "R", "r", "R",  "r", "R", "r",  "S", "s", "S", "s", "S", "s", "S", "s",  "T",  "t", "T", "t", "T", "t",
    "U", "u", "U",  "u",  "U", "u", "U",  "u", "U", "u", "U", "u", "W", "w", "Y",  "y",  "Y", "Z", "z", "Z", "z",
    "Z", "z", "s",
};

// The code point of the UTF-8 character at `p` and its length in `length`;
// -1 when the bytes there are no valid UTF-8 (overlong, a surrogate, past
// U+10FFFF, cut short).
int32_t utf8_character(const uint8_t* p, int* length) {
    static const uint32_t smallest[4] = {0, 0x80, 0x800, 0x10000};
    uint32_t c = p[0];
    int n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) return -1;
    if (n > 1) c &= 0x3Fu >> (n - 1);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) return -1;
        c = c << 6 | (p[i] & 0x3Fu);
    }
    if (c < smallest[n - 1] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return -1;
    *length = n;
    return int32_t(c);
}

bool valid_utf8(const char* in) {
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(in); *p;) {
        int n;
        if (utf8_character(p, &n) < 0) return false;
        p += n;
    }
    return true;
}

// One character's Shift JIS form into `out`; its length, 0 when it has none.
size_t shift_jis_form(iconv_t cd, const char* character, size_t length, char* out, size_t room) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(character);
    char* dst = out;
    size_t dst_left = room;
    if (iconv(cd, &src, &length, &dst, &dst_left) == size_t(-1) || length) return 0;
    return room - dst_left;
}

}  // namespace

bool host_utf8_to_shift_jis_shown(const char* in, char* out, size_t size) {
    if (size == 0 || !valid_utf8(in)) return false;
    iconv_t cd = iconv_open("CP932", "UTF-8");
    size_t used = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(in); *p;) {
        int n;
        int32_t c = utf8_character(p, &n);
        char form[8];
        size_t length = cd == iconv_t(-1) ? 0 : shift_jis_form(cd, reinterpret_cast<const char*>(p), size_t(n), form, sizeof form);
        const char* stand_in = c >= 0xC0 && c < 0x180 ? latin_ascii[c - 0xC0] : "?";
        if (c >= 0x300 && c < 0x370) stand_in = "";  // a combining mark: the letter before it stands alone
        if (length == 0) {
            length = strlen(stand_in);
            memcpy(form, stand_in, length);
        }
        if (used + length >= size) break;
        memcpy(out + used, form, length);
        used += length;
        p += n;
    }
    out[used] = 0;
    if (cd != iconv_t(-1)) iconv_close(cd);
    return true;
}
