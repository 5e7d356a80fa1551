/* TAVRIK.COM (and the test programs): one 64 KB segment shared by code, data and stack (CS = DS = ES =
   SS), loaded by DOS at offset 100h behind the program segment prefix. Only
   the bytes up to __image_end are in the file; the rest is zeroed or set up at
   start-up. The far tables follow the data in the file and are moved at
   start-up to the paragraphs just past the segment, which the program's DOS
   block keeps; the bss, the heap and the stacks take their place. The song
   image lives outside both, in DOS memory blocks. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The stacks are over three times (the interrupt's) and half again (the
   foreground's) the deepest that STACKS.COM measures, under 400 and under
   2800 bytes with seeks and long exclusive messages: the rest is for the
   handlers of the BIOS and of resident programs, which run on whichever
   stack they interrupt. */
NEAR_HEAP_SIZE = 1024;   /* the path copy and the song title (cut to what fits) */
ISR_STACK_SIZE = 1280;   /* the timer interrupt's own stack, nested entries included */
STACK_SIZE = 4096;       /* the foreground */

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
    . = ALIGN(16);
    __far_tables_start = .;
    .far_tables : {
        *(.far_tables)
        . = ALIGN(16);
    }
    __far_tables_end = .;
    __image_end = .;

    .bss __far_tables_start (NOLOAD) : {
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
    __segment_paragraphs = (__segment_end + 15) / 16;
    /* The far tables' segment, relative to the program's: their offsets in
       it are their addresses, and they start just past the segment. */
    __far_tables_base = __segment_paragraphs - __far_tables_start / 16;
    /* Paragraphs that the program's DOS memory block is shrunk to. */
    __block_paragraphs = __segment_paragraphs + (__far_tables_end - __far_tables_start) / 16;

    /* The stack pointer's upper half must stay 0: the stack may not reach the
       top of the segment, where a push would wrap the 16-bit SP. */
    ASSERT(__segment_end <= 0xFFF0, "the program does not fit its 64 KB segment")
    /* The move goes upwards, a byte at a time from the first: the tables may
       not reach their new place while they are moved. */
    ASSERT(__far_tables_end <= __segment_paragraphs * 16, "the far tables overlap their new place")

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu*) }
}
