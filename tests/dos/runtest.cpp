// RUNTEST.COM, the DOSBox tests' tool: RUNTEST FILE PROGRAM [ARGUMENTS] runs
// PROGRAM with its standard error stream (handle 2) going to FILE (DOS's
// command line redirects only standard input and output), then checks that
// PROGRAM gave the timer back: the INT 08h vector as it was, and channel 0 at
// the BIOS rate. It ends with PROGRAM's exit status, or with 250 (vector) or
// 251 (rate) when one is not given back, saying so in FILE.
#include <stdint.h>
#include <string.h>

#include "platform/dos/runtime.h"

namespace {

struct ExecBlock {
    uint16_t environment;  // 0: a copy of ours
    uint16_t tail_offset, tail_segment;
    uint16_t fcb1_offset, fcb1_segment;
    uint16_t fcb2_offset, fcb2_segment;
};

char tail[128];
uint8_t empty_fcb[16 + 20];
ExecBlock block;

uint16_t segment() {
    uint16_t ds;
    asm("movw %%ds, %w0" : "=r"(ds));
    return ds;
}

uint16_t offset(const void* p) { return uint16_t(reinterpret_cast<uintptr_t>(p)); }

// INT 21h with AX, BX, CX, DX; returns AX, or -1 when carry is set.
int32_t dos(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx) {
    bool carry;
    asm volatile("int $0x21" : "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "=@ccc"(carry) : : "memory", "cc");
    return carry ? -1 : ax;
}

// EXEC of `path` with the parameter block at ES:BX. DOS 2 lost SS and SP in
// it, so both are kept in the code segment across the call.
int32_t exec(const char* path) {
    bool carry;
    uint16_t ax = 0x4B00;
    asm volatile(
        "pushal\n\t"
        "pushw %%ds\n\t"
        "pushw %%es\n\t"
        "movl %%esp, %%cs:1f\n\t"
        "movw %%ss, %%cs:1f+4\n\t"
        "int $0x21\n\t"
        "lssl %%cs:1f, %%esp\n\t"
        "jmp 2f\n"
        "1: .long 0\n\t"
        ".word 0\n"
        "2: popw %%es\n\t"
        "popw %%ds\n\t"
        "setc %%al\n\t"
        "movb %%al, %%cs:3f\n\t"
        "popal\n\t"
        "movb %%cs:3f, %%al\n\t"
        "movb %%al, %b1\n\t"
        "jmp 4f\n"
        "3: .byte 0\n"
        "4:"
        : "+a"(ax), "=q"(carry)
        : "d"(offset(path)), "b"(offset(&block))
        : "memory", "cc");
    return carry ? -1 : 0;
}

void say(uint16_t handle, const char* text) { dos(0x4000, handle, uint16_t(strlen(text)), offset(text)); }

uint32_t timer_vector() {
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "=b"(bx), "=r"(es) : "a"(uint16_t(0x3508)));
    return uint32_t(es) << 16 | bx;
}

uint32_t bios_ticks() {
    uint32_t ticks;
    asm volatile("movw $0x40, %w0\n\tmovw %w0, %%gs\n\tmovl %%gs:0x6c, %0" : "=r"(ticks));
    return ticks;
}

uint16_t channel0_count() {
    uint16_t count;
    asm volatile(
        "pushfw\n\tcli\n\t"
        "movb $0x00, %%al\n\toutb %%al, $0x43\n\t"
        "inb $0x40, %%al\n\tmovb %%al, %%ah\n\tinb $0x40, %%al\n\txchgb %%al, %%ah\n\t"
        "popfw"
        : "=a"(count));
    return count;
}

// At the BIOS rate channel 0 counts down from 65536; at a song's rate it never
// comes near. Sampled over a few clock ticks (the counter wraps within each).
bool timer_at_bios_rate() {
    uint32_t start = bios_ticks();
    uint16_t highest = 0;
    while (bios_ticks() - start < 4) {
        uint16_t count = channel0_count();
        if (count > highest) highest = count;
    }
    return highest > 49152;
}

}  // namespace

int dos_main(int argc, char** argv) {
    if (argc < 3) return 255;  // RUNTEST FILE PROGRAM [ARGUMENTS]
    int32_t file = dos(0x3C00, 0, 0, offset(argv[1]));  // create
    if (file < 0) return 254;
    int32_t saved = dos(0x4500, 2, 0, 0);
    dos(0x4600, uint16_t(file), 2, 0);

    size_t n = 0;
    for (int i = 3; i < argc && n + strlen(argv[i]) + 2 < sizeof tail - 1; ++i) {
        tail[1 + n++] = ' ';
        memcpy(tail + 1 + n, argv[i], strlen(argv[i]));
        n += strlen(argv[i]);
    }
    tail[0] = char(n);
    tail[1 + n] = '\r';
    uint16_t ds = segment();
    block = ExecBlock{0, offset(tail), ds, offset(empty_fcb), ds, offset(empty_fcb), ds};

    uint32_t vector_before = timer_vector();
    int32_t ran = exec(argv[2]);
    int status = ran < 0 ? 253 : dos(0x4D00, 0, 0, 0) & 0xFF;
    if (timer_vector() != vector_before) {
        say(uint16_t(file), "RUNTEST: INT 08h vector not given back\r\n");
        status = 250;
    } else if (!timer_at_bios_rate()) {
        say(uint16_t(file), "RUNTEST: timer channel 0 not back at the BIOS rate\r\n");
        status = 251;
    }
    dos(0x4600, uint16_t(saved), 2, 0);
    dos(0x3E00, uint16_t(saved), 0, 0);
    dos(0x3E00, uint16_t(file), 0, 0);
    return status;
}

void dos_install_break_handlers() {}
void dos_restore_machine() {}
