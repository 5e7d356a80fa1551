// A serial tty at the MIDI rate, for the output and for the monitor's input.
// 31250 bit/s is no standard tty speed: it is set through termios2 with
// BOTHER, which is why this uses the kernel's terminal structures instead of
// <termios.h>.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct termios2;

// What is done with a tty that cannot run at 31250 bit/s.
enum TtyRate : uint8_t {
    tty_rate_required,    // refused, with its settings given back: a sound module would hear noise
    tty_rate_as_offered,  // kept raw at the rate it keeps: a pseudo-terminal, which has no wire
};
// Sets the tty `fd` raw to 31250 bit/s, 8 data bits, no parity, one stop bit,
// no handshake, a break or a byte with a framing error no byte at all; its
// settings before go into `saved`. 0, or an errno value with `reason` filled
// in ("the port cannot run at 31250 bit/s (it offers 38400)").
int host_tty_set_midi_rate(int fd, termios2* saved, TtyRate rate, char* reason, size_t reason_size);
// The settings that host_tty_set_midi_rate saved, given back.
void host_tty_restore(int fd, const termios2& saved);
// Whether `fd` is the terminal side of a pseudo-terminal.
bool host_tty_is_pseudo_terminal(int fd);
