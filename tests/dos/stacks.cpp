// STACKS.COM: TAVRIK.COM's start-up and playback (STACKS SONG), then how deep
// each of its stacks went and how far into the near heap its blocks reached,
// from a pattern laid into them beforehand.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "control/control.h"
#include "platform/dos/runtime.h"
#include "platform/platform.h"

extern "C" char __isr_stack_bottom[], __isr_stack_top[], __stack_bottom[], __stack_top[], __heap_start[], __heap_end[];

// Stacks grow downwards, so the first byte from the bottom that lost its A5h marks the deepest
// use. With 1000 pattern bytes left of 4096, the result is 3096. A used byte that happens to hold
// A5h at that edge counts as untouched.
static uint32_t depth(const char* bottom, const char* top) {
    const char* p = bottom;
    while (p < top && *p == char(0xA5)) ++p;
    return uint32_t(top - p);
}

// The heap fills from its start: the bytes up to the last one written.
static uint32_t reach(const char* start, const char* end) {
    const char* p = end;
    while (p > start && p[-1] == char(0xA5)) --p;
    return uint32_t(p - start);
}

int dos_main(int argc, char** argv) {
    char* sp;
    asm volatile("movl %%esp, %0" : "=r"(sp));
    memset(__stack_bottom, 0xA5, size_t(sp - 256 - __stack_bottom));
    memset(__isr_stack_bottom, 0xA5, size_t(__isr_stack_top - __isr_stack_bottom));
    memset(__heap_start, 0xA5, size_t(__heap_end - __heap_start));
    int status = tavrik_main(argc, argv);
    char line[160];
    snprintf(line, sizeof line, "stacks: %lu of %lu bytes, interrupt %lu of %lu bytes (status %d), heap %lu of %lu bytes\r\n",
             (unsigned long)depth(__stack_bottom, __stack_top), (unsigned long)(__stack_top - __stack_bottom),
             (unsigned long)depth(__isr_stack_bottom, __isr_stack_top),
             (unsigned long)(__isr_stack_top - __isr_stack_bottom), status,
             (unsigned long)reach(__heap_start, __heap_end), (unsigned long)(__heap_end - __heap_start));
    for (const char* c = line; *c; ++c) plat_console_put(uint8_t(*c));
    return status;
}
