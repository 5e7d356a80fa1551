// Port access and the BIOS data area, for the PC binding's files and the
// binding's own test program, which reads back what the binding left in the
// hardware.
#pragma once
#include <stdint.h>

inline uint8_t dos_port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
    return value;
}

inline void dos_port_out(uint16_t port, uint8_t value) { asm volatile("outb %%al, %%dx" : : "a"(value), "d"(port)); }

// Timer interrupts in progress, less one (interrupts.S): whether the code
// runs inside one, a pass or its clock work, or in the foreground.
extern "C" uint8_t dos_isr_depth;
inline bool dos_in_timer_interrupt() { return int8_t(dos_isr_depth) >= 0; }

// A word of the BIOS data area (segment 0040h).
inline uint16_t dos_bios_word(uint16_t offset) {
    uint16_t value;
    asm volatile("movw $0x40, %w0\n\tmovw %w0, %%gs\n\tmovw %%gs:(%1), %w0" : "=&r"(value) : "r"(uint32_t(offset)));
    return value;
}
