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
    cmpw $__segment_paragraphs, %bx
    jb no_room
    movl $__stack_top, %esp
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    // Give everything above our segment back to DOS, for the song image.
    movw $__segment_paragraphs, %bx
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

    .section .note.GNU-stack, "", @progbits
