/* TAVRIK.COM (and the test programs): one 64 KB segment shared by code, data and stack (CS = DS = ES =
   SS), loaded by DOS at offset 100h behind the program segment prefix. Only
   the bytes up to __image_end are in the file; the rest is zeroed or set up at
   start-up. The song image lives outside this segment, in DOS memory blocks. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

NEAR_HEAP_SIZE = 4096;   /* the path copy and the song title */
ISR_STACK_SIZE = 3072;   /* the timer interrupt's own stack, nested entries included */
STACK_SIZE = 6144;       /* the foreground */

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    . = ALIGN(16);
    __heap_start = .;
    . += NEAR_HEAP_SIZE;
    __heap_end = .;
    __isr_stack_bottom = .;
    . += ISR_STACK_SIZE;
    __isr_stack_top = .;
    __stack_bottom = .;
    . += STACK_SIZE;
    __stack_top = .;
    __segment_end = .;
    /* Paragraphs that the program's DOS memory block is shrunk to. */
    __segment_paragraphs = (__segment_end + 15) / 16;

    /* The stack pointer's upper half must stay 0: the stack may not reach the
       top of the segment, where a push would wrap the 16-bit SP. */
    ASSERT(__segment_end <= 0xFFF0, "the program does not fit its 64 KB segment")

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu*) }
}
