// A MIDI output named by a path: a serial tty (set to the MIDI rate), a raw
// MIDI device, a FIFO or a file.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Opens `path`; a FIFO waits for its reader (a signal ends the wait). A tty
// is set raw to 31250 bit/s, 8 data bits, no parity, one stop bit; anything
// else gets the bytes as they are, and a file that does not exist is made.
// A file loses its old contents only when the first byte is written to it, so
// that a song that does not play leaves it as it was; one made here that never
// got a byte, or that could not be written, is removed. Returns 0, or an errno value with `reason`
// filled in.
int host_serial_open(const char* path, char* reason, size_t reason_size);
// One byte out now. Returns 0, or the errno value of the failure; an output
// that takes no byte for a second has failed too (ETIMEDOUT).
int host_serial_send(uint8_t byte);
// What a failure of host_serial_send says, with what became of a file made
// for the output.
const char* host_serial_error_text(int error);
// What the open path is: "a serial port at 31250 bit/s", "a FIFO", "a file" or "a device".
const char* host_serial_kind();
// Lets the bytes sent leave a tty at the MIDI rate.
void host_serial_drain();
// Gives a tty back its settings and closes.
void host_serial_close();
