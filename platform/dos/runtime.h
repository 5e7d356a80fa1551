// The parts of TAVRIK.COM's runtime that the DOS binding reaches.
#pragma once
#include <stddef.h>

// The near heap: small blocks inside the program's segment.
void* near_alloc(size_t size);
void near_free(void* block);

// Ends the process with `status`, giving back first whatever the program took
// over from the machine and has not returned yet.
[[noreturn]] void dos_exit(int status);

// Defined by the program that the runtime starts: its entry (for TAVRIK.COM
// in dos_main.cpp), and what it takes over from the machine and gives back
// (for TAVRIK.COM the PC binding's, in dos_platform.cpp).
int dos_main(int argc, char** argv);
void dos_install_break_handlers();
void dos_restore_machine();
