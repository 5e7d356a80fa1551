// The player's MIDI output on the host: one row of a table of outputs, chosen
// once at start-up, behind the binding's MIDI operations.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct HostOutput {
    const char* name;
    // Whether -p ADDRESS names an output of this kind; null for the outputs
    // that no address names (the built-in module, the virtual-time sinks).
    bool (*takes)(const char* address);
    // Opens it: 0, or an error with `reason` filled in.
    int (*open)(const char* address, char* reason, size_t reason_size);
    // One byte out at once: 0, or an error, which error_text explains.
    int (*send)(uint8_t byte);
    // Lets the bytes sent leave (null: they have once sent).
    void (*drain)();
    void (*close)();
    const char* (*error_text)(int error);
    // What was opened at `address`, in words (null: the name says it).
    void (*describe)(const char* address, char* out, size_t size);
};

// How an address names a device, as amidi and aplaymidi users type them, for
// -p and for the monitor's input alike: a path holds a '/', a raw MIDI device
// is hw:..., anything else names an ALSA sequencer port.
bool host_address_is_path(const char* address);
bool host_address_is_rawmidi(const char* address);
// A name taken for a sequencer port that may have been meant as a file: one
// that exists, or that has an extension, and no ':' of a port's address.
bool host_address_could_be_a_file(const char* name);

// -p's name for the built-in sound module, chosen whatever ports there are.
constexpr const char* host_builtin_module_name = "builtin";
// The -p argument, for real time: a path (it holds a '/'), a raw MIDI device
// or an ALSA sequencer address. Null: the first ALSA sequencer output that is
// not a through port, else the built-in sound module on the audio device.
void host_output_choose(const char* port);
// A row of the caller's own (the trace, the render), opened as it is.
void host_output_use(const HostOutput* output);
// Opens what was chosen: false when there is nothing to play to, said on
// standard error. With -v what was opened is said.
bool host_output_open();
// What was opened, in words: "ALSA sequencer port 128:0 (FLUID Synth (4711):
// Synth input port (4711:0))", "x.raw, a file", "the built-in sound module
// (FluidSynth 2.3.1, SoundFont ...) on the default audio device".
void host_output_describe(char* out, size_t size);
// Whether the run ended (Esc, a signal) before the output could open.
bool host_output_given_up();
// One byte out. A failure ends playback; later bytes are dropped.
void host_output_send(uint8_t byte);
// Bytes sent so far (dropped ones too, as the monitor counts them).
uint64_t host_output_bytes();
void host_output_close();
// What went wrong with the output during playback, or null.
const char* host_output_failure();
// -l: the ALSA sequencer's output ports on stdout. The exit status.
int host_output_list();
