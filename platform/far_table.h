// Constant tables that the PC keeps outside its program's segment, where they
// take none of the room that its code, data and stacks share. The logic marks
// such a table FAR_TABLE and reads it only through these few operations, a
// byte or a word at a time: on the PC the table lies behind a segment
// register, on the host it is plain memory.
#pragma once
#include <stdint.h>

#if defined(TAVRIK_DOS)
#include "platform/dos/far_table_dos.h"
#else

#define FAR_TABLE

struct FarTable {
    const uint8_t* at;
};

inline FarTable far_table(const void* table) { return FarTable{static_cast<const uint8_t*>(table)}; }
inline uint8_t far_byte(FarTable t, uint16_t at) { return t.at[at]; }
// The word at `at`, its first byte the low one.
inline uint16_t far_word(FarTable t, uint16_t at) { return uint16_t(t.at[at] | t.at[at + 1] << 8); }

#endif
