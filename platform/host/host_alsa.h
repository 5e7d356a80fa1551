// The ALSA sequencer as a MIDI output. Without a sequencer (no sound
// devices) every operation fails quietly with its result code.
//
// The program reaches these through its module tavrik-alsa.so
// (host_modules.h), which alone links libasound; they are the module's entry
// points, looked up by name.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

extern "C" {
#pragma GCC visibility push(default)

// Connects to `address` ("CLIENT:PORT", or a client name), or, when it is
// null, to the first output port that is not a through port. Returns 0, or
// a negative ALSA error with `reason` filled in.
int host_alsa_open(const char* address, char* reason, size_t reason_size);
// One byte into the event encoder; a completed message leaves at once.
// Returns 0 or a negative ALSA error.
int host_alsa_send(uint8_t byte);
void host_alsa_close();
// The port connected to, with its client's and its own name.
void host_alsa_describe(char* out, size_t size);
const char* host_alsa_error_text(int error);
// ALSA's own messages on standard error off, or back on: the player says
// itself what it could not do.
void host_alsa_quiet(bool quiet);
// Lists the raw MIDI outputs and the sequencer's output ports on `out`; false
// when there are neither.
bool host_alsa_list(FILE* out);

// A raw MIDI device as amidi names it ("hw:1,0", "hw:1,0,0"), opened through
// ALSA's raw MIDI interface. The same results as the sequencer's.
int host_rawmidi_open(const char* name, char* reason, size_t reason_size);
int host_rawmidi_send(uint8_t byte);
// Lets the bytes written leave.
void host_rawmidi_drain();
void host_rawmidi_close();

#pragma GCC visibility pop
}
