// The string helpers of TAVRIK.COM's own runtime (platform/dos/runtime.cpp).
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif
void* memcpy(void* to, const void* from, size_t n);
// Unlike memcpy, the two ranges may overlap.
void* memmove(void* to, const void* from, size_t n);
void* memset(void* to, int value, size_t n);
int memcmp(const void* a, const void* b, size_t n);
size_t strlen(const char* s);
char* strchr(const char* s, int c);
char* strrchr(const char* s, int c);
// The sign gives the order: plat_next_match picks the next file name by it.
int strcmp(const char* a, const char* b);
char* strstr(const char* haystack, const char* needle);
// Comes to strlen(s) when no character of reject occurs.
size_t strcspn(const char* s, const char* reject);
#ifdef __cplusplus
}
#endif
