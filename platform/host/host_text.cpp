#include "platform/host/host_text.h"

#include <errno.h>
#include <iconv.h>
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

bool host_utf8_to_shift_jis(const char* in, char* out, size_t size) { return convert("CP932", "UTF-8", in, out, size); }
bool host_shift_jis_to_utf8(const char* in, char* out, size_t size) { return convert("UTF-8", "CP932", in, out, size); }
