// The ALSA sequencer and raw MIDI devices as a MIDI output, and as the
// monitor's input. Without a sequencer (no sound devices) every operation
// fails quietly with its result code.
//
// The program reaches these through its module tavrik-alsa.so
// (host_modules.h), which alone links libasound; they are the module's entry
// points, looked up by name.
#pragma once
#include <poll.h>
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

// ---- The monitor's input ----
// A port of a client of its own, "tavrik monitor" of client "tavrik", that
// other clients send to; with `source` (an address as host_alsa_open takes
// it) that port is also subscribed to it. Returns 0, or a negative ALSA
// error with `reason` filled in. The output never chooses this port.
int host_alsa_input_open(const char* source, char* reason, size_t reason_size);
// A raw MIDI device's input ("hw:1,0"), read without waiting.
int host_rawmidi_input_open(const char* name, char* reason, size_t reason_size);
// The descriptors to poll for POLLIN before host_alsa_input_read: how many
// were filled in, at most `space`.
int host_alsa_input_descriptors(struct pollfd* fds, int space);
// The bytes arrived, oldest first, at most `size`, without waiting: how
// many (0: none now), or a negative ALSA error once the input has gone (a
// device unplugged), for good. Each sequencer event becomes its MIDI bytes
// with their status byte (no running status); a piece of an exclusive
// message comes as it came; an event with no MIDI form (a subscription's
// notice) gives none. An event's bytes that do not fit come with the next call.
long host_alsa_input_read(uint8_t* bytes, size_t size);
// The sequencer input: "ALSA 128:0 tavrik monitor", or the source it is
// subscribed to ("ALSA 20:0 Keystation MIDI 1").
void host_alsa_input_describe(char* out, size_t size);
void host_alsa_input_close();

#pragma GCC visibility pop
}
