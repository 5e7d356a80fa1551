// Text between the host's UTF-8 and the Shift JIS (code page 932) that the
// status screen draws, through iconv.
#pragma once
#include <stddef.h>

// `in` converted into `out` (at most `size` bytes with the terminator); false,
// with `out` untouched, when `in` is not valid in the source encoding or a
// character has no form in the target one.
bool host_utf8_to_shift_jis(const char* in, char* out, size_t size);
bool host_shift_jis_to_utf8(const char* in, char* out, size_t size);
