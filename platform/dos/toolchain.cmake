# Debian's g++ in 16-bit mode, for TAVRIK.COM: a flat .COM image for a real-mode
# PC with a 386 or later. Freestanding: the runtime in this folder stands in for
# the C library.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_LINKER ld)
set(CMAKE_OBJCOPY objcopy)
set(CMAKE_NM nm)
# Nothing links without our own start-up and linker script.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TAVRIK_DOS ON CACHE BOOL "The DOS build" FORCE)

# -march=i386: gcc's default would emit cmov and other instructions a 386
# lacks. -mgeneral-regs-only: there is no FPU to rely on. The loop-pattern
# option keeps gcc from turning the runtime's own loops into memset calls.
# The frame pointer is left out explicitly: in 16-bit mode gcc keeps it.
set(dos_flags
    "-m16 -march=i386 -mgeneral-regs-only -ffreestanding -fno-exceptions -fno-rtti"
    "-fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables"
    "-fno-threadsafe-statics -fno-use-cxa-atexit -fno-tree-loop-distribute-patterns"
    "-ffunction-sections -fdata-sections -fomit-frame-pointer -nostdlib -Os"
    "-DTAVRIK_DOS -isystem ${CMAKE_CURRENT_LIST_DIR}/include")
# __FILE__ (in a failed assertion's message) names the file from the top of
# the checkout, not by where the checkout lies.
get_filename_component(dos_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
list(APPEND dos_flags "-fmacro-prefix-map=${dos_source_dir}/=")
string(JOIN " " dos_flags ${dos_flags})
set(CMAKE_CXX_FLAGS_INIT "${dos_flags}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386")

# Arguments in registers (EAX, EDX, ECX) and a 4-byte stack alignment: no
# pushes and pops around each call, no padding of each frame, a smaller
# program in a segment that code, data and stacks share. The assembly entry
# points (line.S) take their arguments the same way, so these are not left to
# the cached flags that a folder configured before them would keep: the
# top-level CMakeLists.txt adds them to every C++ file.
set(TAVRIK_DOS_CALL_FLAGS -mregparm=3 -mpreferred-stack-boundary=2)
