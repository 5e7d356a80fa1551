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

enum OutputKind : uint8_t { output_none, output_path, output_alsa, output_synth };

static const char* chosen;
static OutputKind kind = output_none;
static std::atomic<bool> failed;
static char failure[160];

void host_output_choose(const char* port) { chosen = port; }

bool host_output_open() {
    if (kind != output_none) return true;
    char reason[128] = "";
    bool is_path = chosen && strchr(chosen, '/');
    int error = is_path ? host_serial_open(chosen, reason, sizeof reason) : host_alsa_open(chosen, reason, sizeof reason);
    if (!error) {
        kind = is_path ? output_path : output_alsa;
        return true;
    }
    if (chosen) {
        fprintf(stderr, "tavrik: cannot open MIDI output '%s': %s; 'tavrik -l' lists the outputs\n", chosen, reason);
        return false;
    }
    // No sound module on any port: the built-in one, where there is sound.
    if (!synth_open_audio_device()) return false;
    kind = output_synth;
    return true;
}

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
    } else if (kind == output_alsa) {
        int error = host_alsa_send(byte);
        if (error < 0) output_failed(host_alsa_error_text(error));
    } else {
        synth_line_byte(byte);
    }
}

void host_output_close() {
    if (kind == output_path) host_serial_close();
    if (kind == output_alsa) host_alsa_close();
    if (kind == output_synth) {
        synth_ring_out();  // the last notes and the reverb die away as on a module
        synth_close();
    }
    kind = output_none;
}

const char* host_output_failure() { return failed ? failure : nullptr; }

int host_output_list() {
    if (host_alsa_list(stdout)) return 0;
    fputs("No ALSA sequencer: no output ports to list.\n", stderr);
    return 1;
}
