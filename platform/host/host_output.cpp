// Chooses between the path outputs, the ALSA sequencer and the built-in
// sound module, and turns a failed write into the end of playback.
#include "platform/host/host_output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "platform/host/host_alsa.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_serial.h"
#include "platform/host/host_synth.h"

enum OutputKind : uint8_t { output_none, output_path, output_rawmidi, output_alsa, output_synth };

static const char* chosen;
static OutputKind kind = output_none;
static std::atomic<bool> failed;
static char failure[160];

void host_output_choose(const char* port) { chosen = port; }

bool host_output_open() {
    if (kind != output_none) return true;
    char reason[128] = "";
    // What amidi and aplaymidi users type: a path holds a '/', a raw MIDI
    // device is hw:..., anything else names a sequencer port.
    OutputKind wanted = !chosen ? output_alsa
                        : strchr(chosen, '/') ? output_path
                        : host_rawmidi_name(chosen) ? output_rawmidi
                                                     : output_alsa;
    int error = wanted == output_path      ? host_serial_open(chosen, reason, sizeof reason)
                : wanted == output_rawmidi ? host_rawmidi_open(chosen, reason, sizeof reason)
                                           : host_alsa_open(chosen, reason, sizeof reason);
    if (!error) {
        kind = wanted;
        return true;
    }
    if (host_run_over()) return false;  // Esc or a signal ended the wait for a FIFO's reader
    if (chosen) {
        fprintf(stderr, "tavrik: cannot open MIDI output '%s': %s; 'tavrik -l' lists the outputs\n", chosen, reason);
        return false;
    }
    // No sound module on any port: the built-in one, where there is sound.
    if (!synth_open_audio_device()) return false;
    kind = output_synth;
    return true;
}

void host_output_describe(char* out, size_t size) {
    char synth[400];
    switch (kind) {
        case output_path: snprintf(out, size, "%s, %s", chosen, host_serial_kind()); break;
        case output_rawmidi: snprintf(out, size, "ALSA raw MIDI device %s", chosen); break;
        case output_alsa: host_alsa_describe(out, size); break;
        case output_synth:
            synth_describe(synth, sizeof synth);
            snprintf(out, size, "the built-in sound module (%s) on the default audio device", synth);
            break;
        case output_none: snprintf(out, size, "none"); break;
    }
}

bool host_output_is_synth() { return kind == output_synth; }

static void output_failed(const char* reason) {
    if (failed.exchange(true)) return;
    snprintf(failure, sizeof failure, "%s", reason);
    host_end_playback();
}

void host_output_send(uint8_t byte) {
    if (kind == output_none || failed) return;
    if (kind == output_path) {
        int error = host_serial_send(byte);
        if (error) output_failed(error == ETIMEDOUT ? "it takes no more bytes" : strerror(error));
    } else if (kind == output_alsa || kind == output_rawmidi) {
        int error = kind == output_alsa ? host_alsa_send(byte) : host_rawmidi_send(byte);
        if (error < 0) output_failed(host_alsa_error_text(error));
    } else {
        synth_line_byte(byte);
    }
}

void host_output_close() {
    if (kind == output_path) host_serial_close();
    if (kind == output_alsa) host_alsa_close();
    if (kind == output_rawmidi) host_rawmidi_close();
    if (kind == output_synth) {
        synth_ring_out();  // the last notes and the reverb die away as on a module
        synth_close();
    }
    kind = output_none;
}

const char* host_output_failure() { return failed ? failure : nullptr; }

int host_output_list() {
    if (host_alsa_list(stdout)) return 0;
    fputs("No ALSA sequencer and no raw MIDI device: no outputs to list.\n", stderr);
    return 1;
}
