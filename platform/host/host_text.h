// Text between the host's UTF-8 and the Shift JIS (code page 932) that the
// status screen draws, through iconv.
#pragma once
#include <stddef.h>

// Shift JIS `in` converted into `out` (at most `size` bytes with the
// terminator); false, with `out` untouched, when `in` is not valid Shift JIS
// or does not fit.
bool host_shift_jis_to_utf8(const char* in, char* out, size_t size);

// A UTF-8 name as the screen can show it in Shift JIS: each character in its
// Shift JIS form, an accented Latin letter without one in its ASCII form
// ("Für" as "Fur", "ß" as "ss"), combining marks left out (a decomposed ü
// leaves its u) and anything else as '?'; cut short to fit `size` bytes with
// the terminator. False, with `out` untouched, when `in` is not valid UTF-8.
bool host_utf8_to_shift_jis_shown(const char* in, char* out, size_t size);
