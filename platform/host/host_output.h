// The player's MIDI output on the host: chosen on the command line, opened
// when the logic looks for its serial port.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The -p argument: a path (it holds a '/') or an ALSA sequencer address.
// Null: the first ALSA sequencer output that is not a through port.
void host_output_choose(const char* port);
// Opens the chosen output. False when there is none; a named output that
// cannot be opened is explained on stderr first.
bool host_output_open();
// What was opened, in words: "ALSA sequencer port 128:0 (FLUID Synth (4711):
// Synth input port (4711:0))", "x.raw, a file", "the built-in sound module
// (FluidSynth 2.3.1, SoundFont ...) on the default audio device".
void host_output_describe(char* out, size_t size);
bool host_output_is_synth();
// One byte out at once. A failure ends playback; later bytes are dropped.
void host_output_send(uint8_t byte);
void host_output_close();
// What went wrong with the output during playback, or null.
const char* host_output_failure();
// -l: the ALSA sequencer's output ports on stdout. The exit status.
int host_output_list();
