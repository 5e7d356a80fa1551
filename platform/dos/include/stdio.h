// Formatted printing into buffers, from TAVRIK.COM's own runtime. Conversions:
// %d %i %u %x %X %c %s %%, with the flags '-' and '0', a width, a precision
// and the length modifiers 'l', 'h' and 'hh'.
#pragma once
#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
int vsnprintf(char* out, size_t size, const char* format, va_list args);
int snprintf(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
#ifdef __cplusplus
}
#endif
