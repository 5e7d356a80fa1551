// The outputs that an address names, and the binding's MIDI operations on the
// one chosen. A failed write ends playback.
#include "platform/host/host_output.h"
#include "platform/host/host_midi_input.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>

#include "platform/host/host.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_modules.h"
#include "platform/host/host_serial.h"
#include "platform/host/host_synth.h"
#include "platform/platform.h"

bool host_address_is_path(const char* address) { return strchr(address, '/') != nullptr; }
bool host_address_is_rawmidi(const char* address) { return strncmp(address, "hw:", 3) == 0; }

bool host_address_could_be_a_file(const char* name) {
    struct stat st;
    if (strchr(name, ':')) return false;
    return stat(name, &st) == 0 || strchr(name, '.') != nullptr;
}

namespace {

bool any_address(const char*) { return true; }

// The ALSA outputs, in tavrik-alsa.so: opening one loads it.
int alsa_module_missing(char* reason, size_t size) {
    snprintf(reason, size, "%s", alsa_module_failure());
    return -ENOENT;
}
int rawmidi_open(const char* address, char* reason, size_t size) {
    if (!alsa_module_loaded()) return alsa_module_missing(reason, size);
    return alsa_calls.host_rawmidi_open(address, reason, size);
}
int rawmidi_send(uint8_t byte) { return alsa_calls.host_rawmidi_send(byte); }
void rawmidi_drain() { alsa_calls.host_rawmidi_drain(); }
void rawmidi_close() { alsa_calls.host_rawmidi_close(); }
int sequencer_open(const char* address, char* reason, size_t size) {
    if (!alsa_module_loaded()) return alsa_module_missing(reason, size);
    return alsa_calls.host_alsa_open(address, reason, size);
}
int sequencer_send(uint8_t byte) { return alsa_calls.host_alsa_send(byte); }
void sequencer_close() { alsa_calls.host_alsa_close(); }
const char* alsa_error_text(int error) { return alsa_calls.host_alsa_error_text(error); }

void describe_path(const char* address, char* out, size_t size) { snprintf(out, size, "%s, %s", address, host_serial_kind()); }
void describe_rawmidi(const char* address, char* out, size_t size) {
    snprintf(out, size, "ALSA raw MIDI device %s", address);
}
void describe_alsa(const char*, char* out, size_t size) { alsa_calls.host_alsa_describe(out, size); }
// Its SoundFonts are said as it opens (synth_say_soundfonts).
void describe_module(const char*, char* out, size_t size) {
    snprintf(out, size, "the built-in sound module on the default audio device");
}

int synth_open_row(const char*, char*, size_t) { return synth_open_audio_device() ? 0 : -1; }
int synth_send(uint8_t byte) {
    synth_line_byte(byte);
    return 0;
}


// What an address names (host_output.h), tried in this order.
const HostOutput named_outputs[] = {
    {"path", host_address_is_path, host_serial_open, host_serial_send, host_serial_drain, host_serial_close,
     host_serial_error_text, describe_path},
    {"raw MIDI", host_address_is_rawmidi, rawmidi_open, rawmidi_send, rawmidi_drain, rawmidi_close, alsa_error_text,
     describe_rawmidi},
    // Each message leaves the sequencer's buffer as it is completed.
    {"ALSA sequencer", any_address, sequencer_open, sequencer_send, nullptr, sequencer_close, alsa_error_text,
     describe_alsa},
};
// Where no address is given and no sequencer port is there.
const char* system_error_text(int error) { return strerror(error); }
// Its last notes and the reverb die away as on a module.
const HostOutput builtin_module = {"built-in sound module", nullptr, synth_open_row, synth_send, synth_ring_out,
                                   synth_close, system_error_text, describe_module};

const char* chosen_address;
const HostOutput* chosen;  // the row in use once opened, or given by host_output_use
bool opened;
bool given_up;  // the run ended while the output was opening (a FIFO waiting for its reader)
std::atomic<bool> failed;
char failure[160];

const HostOutput* row_for(const char* address) {
    if (strcmp(address, host_builtin_module_name) == 0) return &builtin_module;
    for (const HostOutput& row : named_outputs)
        if (row.takes(address)) return &row;
    return nullptr;
}

// What was opened, with -v; and -g where it has nothing to set.
void say_opened() {
    char text[512];
    host_output_describe(text, sizeof text);
    if (host_verbosity() == host_verbose) fprintf(stderr, "tavrik: playing to %s\n", text);
    if (synth_gain_set() && chosen != &builtin_module)
        fprintf(stderr, "tavrik: -g has nothing to set: the output is %s, not the built-in sound module\n", text);
}

bool open_row(const HostOutput* row, const char* address, char* reason, size_t size) {
    if (row->open(address, reason, size) != 0) return false;
    chosen = row;
    opened = true;
    say_opened();
    return true;
}

void output_failed(const char* reason) {
    if (failed.exchange(true)) return;
    snprintf(failure, sizeof failure, "%s", reason);
    host_end_playback();
}

}  // namespace

void host_output_choose(const char* port) {
    chosen_address = port;
    chosen = nullptr;
}

void host_output_use(const HostOutput* output) {
    chosen = output;
    opened = true;
}

bool host_output_open() {
    if (opened) return true;
    char reason[640] = "";
    if (chosen_address) {
        const HostOutput* row = row_for(chosen_address);
        if (open_row(row, chosen_address, reason, sizeof reason)) return true;
        if (row == &builtin_module) {
            const char* why = synth_library_failure();
            if (!why) why = synth_soundfont_failure();
            fprintf(stderr, "tavrik: cannot open the built-in sound module: %s\n", why ? why : "no audio device");
            return false;
        }
        if (host_run_over()) {  // Esc or a signal ended the wait for a FIFO's reader
            given_up = true;
            return false;
        }
        // The list names ports and devices; a path is the user's own file.
        // Without the ALSA module there is no list either.
        bool listed = row != &named_outputs[0] && !alsa_module_failure();
        fprintf(stderr, "tavrik: cannot open MIDI output '%s': %s%s", chosen_address, reason,
                listed ? "; 'tavrik -l' lists the outputs" : "");
        if (row == &named_outputs[2] && host_address_could_be_a_file(chosen_address))
            fprintf(stderr, "; a file is named with a '/': -p ./%s", chosen_address);
        fputc('\n', stderr);
        return false;
    }
    // No sound module on any port: the built-in one, where there is sound.
    if (open_row(&named_outputs[2], nullptr, reason, sizeof reason)) return true;
    // The sequencer could not even be asked: said whatever plays instead.
    const char* missing = alsa_module_failure();
    if (open_row(&builtin_module, nullptr, reason, 0)) {
        if (missing) fprintf(stderr, "tavrik: no ALSA sequencer: %s\n", missing);
        return true;
    }
    char no_port[sizeof reason + 32] = "no ALSA sequencer port";
    if (missing) snprintf(no_port, sizeof no_port, "no ALSA sequencer (%s)", missing);
    if (const char* why = synth_library_failure())
        fprintf(stderr, "tavrik: no MIDI output: %s, and no built-in sound module: %s; use -p PORT|PATH\n", no_port,
                why);
    else if (const char* failure = synth_soundfont_failure())
        fprintf(stderr, "tavrik: no MIDI output: %s (use -p PORT|PATH), and the built-in sound module has no "
                "SoundFont: %s\n", no_port, failure);
    else
        fprintf(stderr, "tavrik: no MIDI output: %s and no audio device; use -p PORT|PATH, or -o FILE.wav to render\n",
                no_port);
    return false;
}

void host_output_describe(char* out, size_t size) {
    if (!chosen) snprintf(out, size, "none");
    else if (chosen->describe) chosen->describe(chosen_address, out, size);
    else snprintf(out, size, "%s", chosen->name);
}

bool host_output_given_up() { return given_up; }

// Written by the one thread that sends, read by the foreground: a load and
// a plain store, not a locked read-modify-write, on every byte.
static std::atomic<uint64_t> bytes_sent;

uint64_t host_output_bytes() { return bytes_sent.load(std::memory_order_relaxed); }

void host_output_send(uint8_t byte) {
    bytes_sent.store(bytes_sent.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (!chosen || failed) return;
    int error = chosen->send(byte);
    if (error) output_failed(chosen->error_text(error));
}

void host_output_close() {
    if (opened && chosen && chosen->drain) chosen->drain();
    if (opened && chosen && chosen->close) chosen->close();
    chosen = nullptr;
    opened = false;
}

const char* host_output_failure() { return failed ? failure : nullptr; }

int host_output_list() {
    if (!alsa_module_loaded()) {
        fprintf(stderr, "tavrik: cannot list the outputs: %s\n", alsa_module_failure());
        return 1;
    }
    if (alsa_calls.host_alsa_list(stdout)) return 0;
    fputs("tavrik: no ALSA sequencer and no raw MIDI device: no outputs to list\n", stderr);
    return 1;
}

// ---- The binding's MIDI operations -------------------------------------------
// The host has one kind of request: the output its command line chose.
MidiOpenResult plat_midi_open(const MidiRequest&) { return host_output_open() ? midi_open_ok : midi_open_reported; }
void plat_midi_send(uint8_t byte) { host_output_send(byte); }
// A message's bytes counted at once, and sent while the output takes them.
void plat_midi_send_message(uint32_t bytes, uint8_t count) {
    bytes_sent.store(bytes_sent.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
    if (!chosen || failed) return;
    for (uint8_t k = 0; k < count; ++k) {
        if (int error = chosen->send(uint8_t(bytes >> 8 * k))) {
            output_failed(chosen->error_text(error));
            return;
        }
    }
}
// The host's outputs keep the MIDI rate themselves.
MidiOpenResult plat_midi_check() { return midi_open_ok; }
MidiOpenResult plat_midi_failure() { return midi_open_ok; }
void plat_midi_close() { host_output_close(); }

// The monitor's input, which the start-up opened (host_midi_input_open).
MidiOpenResult plat_midi_input_open(uint16_t) {
    char name[8];
    host_midi_input_describe(name, sizeof name);
    return name[0] ? midi_open_ok : midi_open_reported;
}
uint16_t plat_midi_input_read(uint8_t* bytes, uint16_t size) { return uint16_t(host_midi_input_take(bytes, size)); }
bool plat_midi_input_waiting() { return host_midi_input_oldest_ns() != 0 || host_midi_input_ended(); }
bool plat_midi_input_ended() { return host_midi_input_ended(); }
void plat_midi_input_close() { host_midi_input_close(); }
