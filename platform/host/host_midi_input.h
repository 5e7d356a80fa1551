// The monitor's MIDI input on the host: the bytes another device or program
// sends, read by a thread of their own into a ring that the tick thread
// drains. What the input is comes from its name (host_midi_input_kind):
//
// - none (null or ""): a sequencer port of tavrik's own, "tavrik monitor" of
//   client "tavrik", that other clients connect to;
// - a sequencer address as -p takes one ("20:0", "Keystation"): that port,
//   subscribed to the address;
// - "hw:CARD,DEVICE[,SUBDEVICE]": a raw MIDI device's input;
// - "-": standard input;
// - a path (it holds a '/'): a FIFO, a tty, a pseudo-terminal or a file. A
//   tty is set raw to 31250 bit/s, 8 data bits, no parity, one stop bit; one
//   that cannot run at that rate is refused, but a pseudo-terminal is kept
//   at the rate it has. Standard input that is a tty is set the same way.
//
// The ALSA inputs are read through tavrik-alsa.so: without it (no libasound)
// they cannot be opened, and the others work as before.
//
// The input ends (host_midi_input_ended) at a file's end; when a FIFO's
// writers have all closed, once one has opened (a FIFO that no writer has
// opened yet waits for one, however long: a writer that opens and closes
// without writing ends it too); when a tty hangs up or a raw MIDI device goes
// away; at a read error. A sequencer port never ends: a source that
// disconnects, or no source yet, is only silence.
//
// No byte is lost here: while the ring is full the reader waits and the
// bytes wait where they are (the pipe, the tty, the device; a sequencer's own
// queue, once full, drops events as it does for any client).
#pragma once
#include <stddef.h>
#include <stdint.h>

enum HostInputKind : uint8_t {
    input_sequencer_port,    // a port of tavrik's own that others connect to
    input_sequencer_source,  // that port, subscribed to a sequencer address
    input_raw_midi,
    input_standard_input,
    input_path,
};
// What kind of input `name` is, as above.
HostInputKind host_midi_input_kind(const char* name);

// Opens the input that `name` names and starts reading it: false, with a
// one-line reason without a newline ("No such file or directory", "no ALSA
// sequencer", "the port cannot run at 31250 bit/s (it offers 38400)"), when
// it cannot. An input already open is closed first.
bool host_midi_input_open(const char* name, char* reason, size_t reason_size);
// What the input is, in words for the title: "ALSA 128:0 tavrik monitor",
// "ALSA 20:0 Keystation MIDI 1" (the source subscribed to), "hw:1,0", the
// path as given, "standard input"; "" when none is open.
void host_midi_input_describe(char* out, size_t size);
// The bytes arrived and not yet taken, oldest first, at most `size`: how
// many (0 when none waits or nothing is open). For the one consumer (the
// tick thread, a real-time thread): it never waits, locks or allocates.
size_t host_midi_input_take(uint8_t* out, size_t size);
// The input has ended (above) and every byte of it has been taken. False
// while nothing is open.
bool host_midi_input_ended();
// `wake` is called from the reader's thread after each arrival and once at
// the end, so that the tick thread can run a pass at once; null: none. Kept
// across opens.
void host_midi_input_on_arrival(void (*wake)());
// When the oldest byte not yet taken arrived (CLOCK_MONOTONIC nanoseconds),
// or 0 when none waits: a chunk read at once has one time. For the consumer
// of host_midi_input_take, from the same thread.
uint64_t host_midi_input_oldest_ns();
// Stops the reader, gives a tty its settings back and closes the input
// (standard input stays open). Bytes not taken are dropped. Called once the
// consumer takes no more.
void host_midi_input_close();
