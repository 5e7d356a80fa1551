// Port input, which the logic never needs: for the PC binding's own test
// program, which reads back what the binding left in the hardware.
#pragma once
#include <stdint.h>

inline uint8_t dos_port_in(uint16_t port) {
    uint8_t value;
    asm volatile("inb %%dx, %%al" : "=a"(value) : "d"(port));
    return value;
}
