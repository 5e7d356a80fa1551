// TAVRIK.COM's own tiny runtime: what the C library would give, as far as the
// program uses it. Strings, characters, formatted printing into buffers, the
// near heap and the process start and end. DS = ES = SS throughout, so the
// string instructions work on any near pointer.
#include "platform/dos/runtime.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// ---- Strings -----------------------------------------------------------------
extern "C" void* memcpy(void* to, const void* from, size_t n) {
    void* d = to;
    asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n) : : "memory");
    return to;
}

extern "C" void* memmove(void* to, const void* from, size_t n) {
    uint8_t* d = static_cast<uint8_t*>(to);
    const uint8_t* s = static_cast<const uint8_t*>(from);
    if (d <= s || d >= s + n) return memcpy(to, from, n);
    while (n--) d[n] = s[n];  // overlapping, destination above: from the end
    return to;
}

extern "C" void* memset(void* to, int value, size_t n) {
    void* d = to;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return to;
}

extern "C" int memcmp(const void* a, const void* b, size_t n) {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

extern "C" size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}

extern "C" char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == char(c)) return const_cast<char*>(s);
        if (!*s) return nullptr;
    }
}

extern "C" char* strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == char(c)) found = s;
        if (!*s) return const_cast<char*>(found);
    }
}

// Whether s begins with the n bytes of prefix (s may end before them).
static bool starts_with(const char* s, const char* prefix, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (s[i] != prefix[i]) return false;
    return true;
}

extern "C" int strcmp(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return uint8_t(*a) < uint8_t(*b) ? -1 : uint8_t(*a) > uint8_t(*b) ? 1 : 0;
}

extern "C" char* strstr(const char* haystack, const char* needle) {
    size_t n = strlen(needle);
    for (;; ++haystack) {
        if (starts_with(haystack, needle, n)) return const_cast<char*>(haystack);
        if (!*haystack) return nullptr;
    }
}

extern "C" size_t strcspn(const char* s, const char* reject) {
    size_t n = 0;
    while (s[n] && !strchr(reject, s[n])) ++n;
    return n;
}

extern "C" int isspace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
extern "C" int isdigit(int c) { return c >= '0' && c <= '9'; }

// ---- Formatted printing into a buffer ----------------------------------------
namespace {

// Output that counts every character and stores those that fit, leaving room
// for the terminating NUL.
struct Sink {
    char* out;
    size_t size;
    size_t count;
};

void put(Sink& sink, char c) {
    if (sink.count + 1 < sink.size) sink.out[sink.count] = c;
    ++sink.count;
}

void pad(Sink& sink, char c, int n) {
    while (n-- > 0) put(sink, c);
}

struct Conversion {
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
};

void put_text(Sink& sink, const Conversion& conversion, const char* text) {
    if (!text) text = "(null)";
    int n = 0;
    while (text[n] && (conversion.precision < 0 || n < conversion.precision)) ++n;
    if (!conversion.left) pad(sink, ' ', conversion.width - n);
    for (int i = 0; i < n; ++i) put(sink, text[i]);
    if (conversion.left) pad(sink, ' ', conversion.width - n);
}

void put_number(Sink& sink, const Conversion& conversion, uint32_t magnitude, bool negative, unsigned base, bool upper) {
    char digits[12];
    int n = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        digits[n++] = set[magnitude % base];
        magnitude /= base;
    } while (magnitude);
    if (conversion.precision == 0 && n == 1 && digits[0] == '0') n = 0;  // "%.0d" of 0 is empty
    int zeros = conversion.precision > n ? conversion.precision - n : 0;
    int length = n + zeros + (negative ? 1 : 0);
    // '0' pads with zeros up to the width, unless a precision is given or '-'.
    if (conversion.zero && !conversion.left && conversion.precision < 0 && conversion.width > length) {
        zeros += conversion.width - length;
        length = conversion.width;
    }
    if (!conversion.left) pad(sink, ' ', conversion.width - length);
    if (negative) put(sink, '-');
    pad(sink, '0', zeros);
    while (n) put(sink, digits[--n]);
    if (conversion.left) pad(sink, ' ', conversion.width - length);
}

int read_count(const char*& f, va_list& args) {
    if (*f == '*') {
        ++f;
        return va_arg(args, int);
    }
    int n = 0;
    while (isdigit(uint8_t(*f))) n = n * 10 + (*f++ - '0');
    return n;
}

}  // namespace

extern "C" int vsnprintf(char* out, size_t size, const char* f, va_list args) {
    Sink sink{out, size, 0};
    while (*f) {
        if (*f != '%') {
            put(sink, *f++);
            continue;
        }
        ++f;
        Conversion conversion;
        for (;; ++f) {
            if (*f == '-') conversion.left = true;
            else if (*f == '0') conversion.zero = true;
            else break;
        }
        conversion.width = read_count(f, args);
        if (conversion.width < 0) {
            conversion.left = true;
            conversion.width = -conversion.width;
        }
        if (*f == '.') {
            ++f;
            conversion.precision = read_count(f, args);
        }
        while (*f == 'l' || *f == 'h') ++f;  // int and long are both 32 bits here
        switch (char c = *f ? *f++ : 0) {
            case 'd':
            case 'i': {
                int32_t v = va_arg(args, int32_t);
                put_number(sink, conversion, v < 0 ? 0u - uint32_t(v) : uint32_t(v), v < 0, 10, false);
                break;
            }
            case 'u': put_number(sink, conversion, va_arg(args, uint32_t), false, 10, false); break;
            case 'x':
            case 'X': put_number(sink, conversion, va_arg(args, uint32_t), false, 16, c == 'X'); break;
            case 'c': {
                char text[2] = {char(va_arg(args, int)), 0};
                put_text(sink, conversion, text);
                break;
            }
            case 's': put_text(sink, conversion, va_arg(args, const char*)); break;
            case '%': put(sink, '%'); break;
            default: break;  // not a conversion this program uses: nothing printed
        }
    }
    if (size) out[sink.count < size ? sink.count : size - 1] = 0;
    return int(sink.count);
}

extern "C" int snprintf(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, size, format, args);
    va_end(args);
    return n;
}

// ---- Near heap: first fit over the arena between bss and the stacks ----------
// Each block starts with a header: its size (header included) and whether it
// is free. Neighbouring free blocks are merged on release.
extern "C" char __heap_start[], __heap_end[];

namespace {
struct BlockHead {
    uint16_t size;
    uint16_t used;
};
bool heap_ready;

BlockHead* heap_first() { return reinterpret_cast<BlockHead*>(__heap_start); }
BlockHead* heap_next(BlockHead* b) { return reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(b) + b->size); }
bool heap_in(BlockHead* b) { return reinterpret_cast<char*>(b) < __heap_end; }
}  // namespace

void* near_alloc(size_t size) {
    if (!heap_ready) {
        heap_first()->size = uint16_t(__heap_end - __heap_start);
        heap_first()->used = 0;
        heap_ready = true;
    }
    size_t arena = size_t(__heap_end - __heap_start);
    if (size > arena) return nullptr;
    uint16_t need = uint16_t((size + sizeof(BlockHead) + 3) & ~size_t(3));
    for (BlockHead* b = heap_first(); heap_in(b); b = heap_next(b)) {
        if (b->used || b->size < need) continue;
        if (size_t(b->size - need) >= 2 * sizeof(BlockHead)) {  // split off the rest
            BlockHead* rest = reinterpret_cast<BlockHead*>(reinterpret_cast<char*>(b) + need);
            rest->size = uint16_t(b->size - need);
            rest->used = 0;
            b->size = need;
        }
        b->used = 1;
        return b + 1;
    }
    return nullptr;
}

void near_free(void* block) {
    if (!block) return;
    static_cast<BlockHead*>(block)[-1].used = 0;
    for (BlockHead* b = heap_first(); heap_in(b); b = heap_next(b)) {
        while (!b->used && heap_in(heap_next(b)) && !heap_next(b)->used) b->size = uint16_t(b->size + heap_next(b)->size);
    }
}

// ---- The process ---------------------------------------------------------------
// Global constructors, the command line from the program segment prefix, the
// program, and the exit with its status.
extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

namespace {
char command_tail[128];
char program_name[] = "TAVRIK";
char* arguments[64];
}  // namespace

// The words of the command tail (PSP:0080h, its length, then its text ended by
// a carriage return), separated by blanks and tabs.
static int split_command_tail(char** argv, int max) {
    // The prefix lies at offset 0 of our segment: below every object of the
    // program, so the address is laundered past the compiler's bounds checks.
    const char* psp;
    asm("" : "=r"(psp) : "0"(0));
    const uint8_t length = uint8_t(psp[0x80]);
    const char* tail = psp + 0x81;
    uint8_t n = length < 127 ? length : 127;
    memcpy(command_tail, tail, n);
    command_tail[n] = 0;
    int argc = 0;
    argv[argc++] = program_name;
    char* p = command_tail;
    while (argc < max - 1) {
        while (*p == ' ' || *p == '\t') ++p;
        if (!*p || *p == '\r') break;
        argv[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r') ++p;
        if (*p) *p++ = 0;
    }
    argv[argc] = nullptr;
    return argc;
}

extern "C" [[noreturn]] void dos_start() {
    for (void (**f)() = __init_array_start; f != __init_array_end; ++f) (*f)();
    dos_install_break_handlers();
    int argc = split_command_tail(arguments, 64);
    dos_exit(dos_main(argc, arguments));
}

[[noreturn]] void dos_exit(int status) {
    dos_restore_machine();
    asm volatile("int $0x21" : : "a"(0x4C00 | (status & 0xFF)));
    __builtin_unreachable();
}

// Objects with static storage are never destroyed: the process ends by DOS.
extern "C" int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
extern "C" int atexit(void (*)()) { return 0; }
void* __dso_handle;
extern "C" void __cxa_pure_virtual() { dos_exit(3); }
