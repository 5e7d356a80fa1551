// The software MIDI transmitter: the bit loop, one frame on the line, and the
// calibration's measurement of the very same loop against timer channel 2.
// C-callable entry points use the compiler's convention (32-bit return address,
// arguments in EAX, EDX and ECX, EBX ESI EDI EBP preserved).
    .code16
    .text

// Two short forward jumps: I/O recovery time between timer port accesses.
.macro io_delay
    jmp 91f
91: jmp 92f
92:
.endm

// The frame word in memory out on the line, with interrupts held off while
// it goes and the caller's state given back; then the return. Written out
// in each sender rather than jumped to: one instruction less a message.
.macro send_frame_word
    movw line_port, %dx
    movw line_levels, %ax
    pushfw
    cli
    call send_bits
    popfw
    retl
.endm

// send_bits. In: DX = line control register port, AL = the level to write
// first, AH = the base value of the following levels; in memory the frame
// word (32 bits: up to three frames back to back), bit_entry (where the fine count enters the run of no-operations: that
// many before its end) and bit_count (the coarse count + 1). Per bit: write
// the level, load the loop counter, the delay, shift the frame word, test for
// the end, form the next level. Every bit takes exactly this path, whatever
// its value: the next level is formed without a branch on the bit. Only AX,
// CX and DX are used, so that a byte's frame needs no saved registers.
// Out: CX = 0; AX changed.
send_bits:
    outb %al, %dx
    movw bit_count, %cx
    jmp *bit_entry
delay_run:
    .rept 128
    nop
    .endr
delay_block:                // the first of the run's last 128
    .rept 128
    nop
    .endr
delay_run_end:
    decw %cx                // the loop test: LOOP cannot reach back over a
    jnz delay_block         // block of 128
    shrl $1, frame_word     // CF = the bit just shifted out, ZF = frame done
    jz 1f
    sbbb %cl, %cl           // CX was 0 after the loop: CL = FFh for a 1 bit
    andb $0x40, %cl
    movb %ah, %al
    xorb %cl, %al           // a 1 bit clears the break bit: mark
    jmp send_bits
1:  ret

// Timing word in CX (fine count low, coarse count high) into bit_entry and
// bit_count. CX changed.
split_timing:
    pushw %cx
    movzbw %ch, %cx
    incw %cx
    movw %cx, bit_count
    popw %cx
    movzbw %cl, %cx
    negw %cx
    addw $delay_run_end, %cx
    movw %cx, bit_entry
    ret

// void dos_line_setup(uint16_t lcr_port, uint16_t timing)
// The line from now on: its port, the timing word split, and the level of the
// start bit read from the line control register, all once here rather than
// for every frame (a port read is slow on the ISA bus, and the register is
// not written again while the song plays).
    .globl dos_line_setup
dos_line_setup:
    movw %dx, %cx
    movw %ax, %dx
    call split_timing
    movw %dx, line_port
    inb %dx, %al
    orb $0x40, %al          // the start bit (space), and the base value
    movb %al, %ah
    movw %ax, line_levels
    retl

// void dos_line_send(uint8_t byte), the byte in AL (regparm)
// One byte as a 31250 bit/s frame: start bit, 8 data bits, stop bit, on the
// line that dos_line_setup gave. Interrupts are held off for the frame only;
// the caller's state comes back. Only AX, CX and DX change.
    .globl dos_line_send
dos_line_send:
    movb $0x03, %ah         // stop bit, then the end marker (the word's high
    movw %ax, frame_word    // half is 0: every run ends with the word at 0)
    send_frame_word

// void dos_line_send_message(uint32_t bytes, uint8_t count), regparm: EAX the
// bytes, the first in AL, DL how many (1 to 3). The frames go out as one run
// of bits, each stop bit followed at once by the next start bit: a message
// of three bytes takes 30 bit periods, with none of the time a call for each
// byte costs between them. Interrupts are held off for the message (under a
// millisecond); the caller's state comes back. Only AX, CX and DX change.
// Frame word: b0, stop, [start, b1, stop, [start, b2, stop,]] end marker.
    .globl dos_line_send_message
dos_line_send_message:
    movzbl %dl, %edx
    andl message_bytes-4(,%edx,4), %eax  // the bytes past the count are not sent
    movl %eax, %ecx
    andl $0x00ff0000, %ecx  // b2 two bits up, then b1 and b2 two more: room
    xorl %ecx, %eax         // for a stop and a start bit behind b0 and b1
    leal (%eax,%ecx,4), %eax
    movzbl %al, %ecx
    xorl %ecx, %eax
    leal (%ecx,%eax,4), %eax
    orl message_frame_bits-4(,%edx,4), %eax
    movl %eax, frame_word
    send_frame_word

// uint16_t dos_measure_frames(uint16_t lcr_port, uint16_t timing, uint16_t frames)
// Idle frames of 16 bit periods through send_bits, timed by channel 2 counting
// down by 2 per input clock from 65536 in mode 3: returns FFFFh - the count.
// The line stays at mark. Sixteen frames are the calibration's reading of one
// timing word (256 bit periods, in half input clocks); the count is good only
// while the stretch stays below 32768 input clocks, where the counter reloads.
// The line's own timing comes back afterwards.
    .globl dos_measure_frames
dos_measure_frames:
    pushl %ebp
    pushw bit_entry
    pushw bit_count
    movw %cx, %bp
    movw %dx, %cx
    movw %ax, %dx
    call split_timing
    inb $0x61, %al          // gate of channel 2 open, speaker off
    andb $0xfc, %al
    orb $0x01, %al
    outb %al, $0x61
    pushfw
    cli
    movb $0xb6, %al         // channel 2, low then high byte, mode 3, binary
    outb %al, $0x43
    io_delay
    xorb %al, %al
    outb %al, $0x42
    io_delay
    outb %al, $0x42
    inb %dx, %al            // break bit clear: the mark level
    movb %al, %ah
2:  movl $0x8000, frame_word
    movb %ah, %al
    call send_bits
    decw %bp
    jnz 2b
    movb $0x80, %al         // latch channel 2
    outb %al, $0x43
    io_delay
    inb $0x42, %al
    movb %al, %cl
    io_delay
    inb $0x42, %al
    movb %al, %ch
    popfw
    movw $0xffff, %ax
    subw %cx, %ax
    movzwl %ax, %eax
    popw bit_count
    popw bit_entry
    popl %ebp
    retl

// void dos_release_timer2(void)
// Gate closed, speaker off, channel 2 reloaded with 0532h.
    .globl dos_release_timer2
dos_release_timer2:
    inb $0x61, %al
    andb $0xfc, %al
    outb %al, $0x61
    movb $0xb6, %al
    outb %al, $0x43
    io_delay
    movb $0x32, %al
    outb %al, $0x42
    io_delay
    movb $0x05, %al
    outb %al, $0x42
    retl

    .data
line_port:                  // the line control register
    .word 0
line_levels:                // send_bits' AL and AH: the start bit's level, twice
    .word 0
bit_entry:                  // where the fine count enters the run
    .word 0
bit_count:                  // the coarse count + 1
    .word 0
frame_word:                 // the bits still to go out, the first in bit 0
    .long 0

    .section .rodata
// For a message of 1, 2 and 3 bytes: the bytes it sends, and the stop bits
// and end marker of its frame word.
message_bytes:
    .long 0x000000ff, 0x0000ffff, 0x00ffffff
message_frame_bits:
    .long 0x00000300, 0x000c0100, 0x30040100

    .section .note.GNU-stack, "", @progbits
