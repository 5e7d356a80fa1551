// Start-up of a .COM program built with this runtime. DOS enters a .COM at
// 100h with CS = DS = ES = SS = the program segment prefix and gives it all
// free memory; the compiled code needs the same four segment registers, a stack
// pointer whose upper half is 0, a clear direction flag and zeroed bss.
    .code16

    .section .text.start, "ax"
    .globl _start
_start:
    cld
    // Paragraphs DOS gave us: the top of our block (PSP:0002) minus the PSP.
    movw 0x0002, %bx
    movw %cs, %ax
    subw %ax, %bx
    cmpw $__block_paragraphs, %bx
    jb no_room
    movl $__stack_top, %esp
    // The far tables to their place past the segment, before the bss that
    // lies over their loaded copy is cleared.
    movw %cs, %ax
    addw $__far_tables_base, %ax
    movw %ax, %es
    movw $__far_tables_start, %si
    movw %si, %di
    movw $__far_tables_end, %cx
    subw %si, %cx
    rep movsb
    movw %cs, %dx
    movw %dx, %es
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    addw $__far_tables_base, %dx
    movw %dx, far_tables_segment
    // Give everything above the far tables back to DOS, for the song image.
    movw $__block_paragraphs, %bx
    movb $0x4a, %ah
    int $0x21
    calll dos_start
    // dos_start ends the process; it does not come back.
no_room:
    movw $no_room_text, %dx
    movb $0x09, %ah
    int $0x21
    movw $0x4c01, %ax
    int $0x21

no_room_text:
    .ascii "Not enough memory\r\n$"

    .data
    .globl far_tables_segment
far_tables_segment:
    .word 0

    .section .note.GNU-stack, "", @progbits
