// The PC's far tables: linked into the file behind the data, and moved by the
// start-up code to the paragraphs just past the program's segment, before the
// bss (which took their place) is cleared. A table's address is its offset in
// the segment that far_tables_segment names. Read through FS, as the song
// image is: the compiled code never uses FS itself, and the timer interrupt
// saves and restores it.
#pragma once
#include <stdint.h>

#define FAR_TABLE __attribute__((section(".far_tables")))

// Set by the start-up code.
extern "C" uint16_t far_tables_segment;

struct FarTable {
    uint16_t offset;
};

inline FarTable far_table(const void* table) { return FarTable{uint16_t(uintptr_t(table))}; }

inline uint8_t far_byte(FarTable t, uint16_t at) {
    uint8_t value;
    asm("movw %1, %%fs\n\tmovb %%fs:(%2), %0"
                 : "=q"(value)
                 : "m"(far_tables_segment), "r"(uint32_t(uint16_t(t.offset + at))));
    return value;
}

inline uint16_t far_word(FarTable t, uint16_t at) {
    uint16_t value;
    asm("movw %1, %%fs\n\tmovw %%fs:(%2), %0"
                 : "=r"(value)
                 : "m"(far_tables_segment), "r"(uint32_t(uint16_t(t.offset + at))));
    return value;
}
