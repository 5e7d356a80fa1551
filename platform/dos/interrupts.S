// The interrupt entry points of TAVRIK.COM.
    .code16

// The timer interrupt (INT 08h). The compiled handler body needs our segment
// in DS, ES and SS: the interrupt may arrive inside DOS or the BIOS on their
// own stacks. The outermost entry switches to the handler's own stack; entries
// nested inside a sequencer pass (which runs with interrupts enabled) are
// already on it and stay there. FS and GS are saved too: the interrupted code
// may be between loading one and using it.
    .text
    .globl dos_timer_isr
dos_timer_isr:
    pushal
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    movw dos_timer_reload, %dx  // a new period of the reload begins
    movw %dx, dos_timer_period
    incb dos_isr_depth          // from FFh, none in progress, to 0: the outermost
    jnz 1f
    movl %esp, saved_esp
    movw %ss, saved_ss
    movw %ax, %ss
    movl $__isr_stack_top, %esp
1:  calll *dos_timer_handler
    cli
    decb dos_isr_depth
    jns 2f
    lssl saved_esp, %esp
2:  popw %gs
    popw %fs
    popw %es
    popw %ds
    popal
    iret

// Ctrl-C and Ctrl-Break are ignored: ending the process from inside a DOS call
// would leave the timer interrupt pointing into freed memory.
    .globl dos_ctrl_c_isr
dos_ctrl_c_isr:
    iret

// A critical error (drive not ready, read fault) fails the DOS call instead of
// asking Abort, Retry, Fail on the graphics screen; the caller sees the error.
// Where DOS does not allow failing (AH bit 3) the error is ignored if it may be
// (bit 5), else retried: never Abort, which would end the program while the
// display and the timer are still taken.
    .globl dos_critical_error_isr
dos_critical_error_isr:
    movb $3, %al
    testb $0x08, %ah
    jnz 1f
    movb $0, %al
    testb $0x20, %ah
    jnz 1f
    movb $1, %al
1:  iret

    .data
    .globl dos_isr_depth
saved_esp:
    .long 0
saved_ss:
    .word 0
dos_isr_depth:                  // timer interrupts in progress, less one
    .byte 0xFF

    .section .note.GNU-stack, "", @progbits
