// The ALSA sequencer binding, kept to the library calls: a client with one
// port, connected to the chosen destination; bytes become events through
// ALSA's own encoder and are delivered directly, without a queue.
#include "platform/host/host_alsa.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>

#include "platform/host/host_library.h"

// libasound, loaded when an ALSA output is first asked for: the trace and
// the render start without it.
#define ALSA_CALLS(X)                                                                                       \
    X(snd_strerror) X(snd_lib_error_set_handler) X(snd_seq_open) X(snd_seq_close) X(snd_seq_client_id)      \
    X(snd_seq_set_client_name) X(snd_seq_create_simple_port) X(snd_seq_parse_address) X(snd_seq_connect_to) \
    X(snd_seq_event_output_direct) X(snd_seq_query_next_client) X(snd_seq_query_next_port)                  \
    X(snd_seq_client_info_sizeof) X(snd_seq_client_info_set_client) X(snd_seq_client_info_get_client)       \
    X(snd_seq_client_info_get_name) X(snd_seq_port_info_sizeof) X(snd_seq_port_info_set_client)             \
    X(snd_seq_port_info_set_port) X(snd_seq_port_info_get_client) X(snd_seq_port_info_get_port)             \
    X(snd_seq_port_info_get_capability) X(snd_seq_port_info_get_addr) X(snd_seq_port_info_get_name)         \
    X(snd_midi_event_new) X(snd_midi_event_free) X(snd_midi_event_encode_byte) X(snd_rawmidi_open)          \
    X(snd_rawmidi_write) X(snd_rawmidi_drain) X(snd_rawmidi_close) X(snd_rawmidi_info_sizeof)               \
    X(snd_rawmidi_info_set_device) X(snd_rawmidi_info_set_stream) X(snd_rawmidi_info_set_subdevice)         \
    X(snd_rawmidi_info_get_name) X(snd_card_next) X(snd_ctl_open) X(snd_ctl_close)                          \
    X(snd_ctl_rawmidi_next_device) X(snd_ctl_rawmidi_info)
struct AlsaCalls {
    ALSA_CALLS(HOST_LIBRARY_SLOT)
};
static AlsaCalls alsa;
static HostLibrary alsa_library = {"libasound.so.2"};

static bool alsa_loaded() { return HOST_LIBRARY_LOADED(alsa_library, ALSA_CALLS, alsa); }

// An ALSA record of `type` on the stack, zeroed, as the library's own
// snd_..._alloca macros make it (they would call the library directly).
#define ALSA_ALLOCA(type, pointer)                                              \
    do {                                                                        \
        *(pointer) = static_cast<type##_t*>(alloca(alsa.type##_sizeof()));      \
        memset(*(pointer), 0, alsa.type##_sizeof());                            \
    } while (0)

static snd_seq_t* seq;
static int own_port = -1;
static snd_midi_event_t* encoder;

// The library reports its own failures on stderr; the player says itself
// what it could not do.
static void quiet(const char*, int, const char*, int, const char*, ...) {}

static int fail(int error, char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text ? text : alsa.snd_strerror(error));
    return error;
}

static int open_sequencer(char* reason, size_t size) {
    if (!alsa_loaded()) return fail(-ENOENT, reason, size, alsa_library.failure);
    alsa.snd_lib_error_set_handler(quiet);
    int error = alsa.snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (error < 0) {
        seq = nullptr;
        return fail(error, reason, size, "no ALSA sequencer");
    }
    return 0;
}

static bool is_output(const snd_seq_port_info_t* port) {
    unsigned caps = alsa.snd_seq_port_info_get_capability(port);
    unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    return (caps & wanted) == wanted && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
}

static bool is_through(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    return strcmp(alsa.snd_seq_client_info_get_name(client), "Midi Through") == 0 ||
           strstr(alsa.snd_seq_port_info_get_name(port), "Through") != nullptr;
}

// Calls visit(client, port) for every output port of another client, in the
// sequencer's order, until it returns true.
template <typename Visit>
static void each_output_port(Visit visit) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    ALSA_ALLOCA(snd_seq_client_info, &client);
    ALSA_ALLOCA(snd_seq_port_info, &port);
    int self = alsa.snd_seq_client_id(seq);
    alsa.snd_seq_client_info_set_client(client, -1);
    while (alsa.snd_seq_query_next_client(seq, client) >= 0) {
        int id = alsa.snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        alsa.snd_seq_port_info_set_client(port, id);
        alsa.snd_seq_port_info_set_port(port, -1);
        while (alsa.snd_seq_query_next_port(seq, port) >= 0) {
            if (is_output(port) && visit(client, port)) return;
        }
    }
}

static bool first_output(snd_seq_addr_t* out) {
    bool found = false;
    each_output_port([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        if (is_through(client, port)) return false;
        *out = *alsa.snd_seq_port_info_get_addr(port);
        found = true;
        return true;
    });
    return found;
}

int host_alsa_open(const char* address, char* reason, size_t reason_size) {
    host_alsa_close();
    int error = open_sequencer(reason, reason_size);
    if (error) return error;
    alsa.snd_seq_set_client_name(seq, "tavrik");
    own_port = alsa.snd_seq_create_simple_port(seq, "tavrik", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t destination;
    if (own_port < 0) {
        error = fail(own_port, reason, reason_size, nullptr);
    } else if (address) {
        error = alsa.snd_seq_parse_address(seq, &destination, address);
        if (error < 0) fail(error, reason, reason_size, "no such sequencer port");
    } else if (!first_output(&destination)) {
        error = fail(-ENOENT, reason, reason_size, "no sequencer output port");
    }
    if (error >= 0) {
        error = alsa.snd_seq_connect_to(seq, own_port, destination.client, destination.port);
        if (error < 0) fail(error, reason, reason_size, nullptr);
    }
    if (error >= 0) {
        error = alsa.snd_midi_event_new(256, &encoder);  // a longer exclusive leaves in pieces
        if (error < 0) fail(error, reason, reason_size, nullptr);
    }
    if (error < 0) {
        host_alsa_close();
        return error;
    }
    return 0;
}

int host_alsa_send(uint8_t byte) {
    if (!seq || !encoder) return -EBADF;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (alsa.snd_midi_event_encode_byte(encoder, byte, &event) != 1) return 0;  // message not complete yet
    snd_seq_ev_set_source(&event, own_port);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    int error = alsa.snd_seq_event_output_direct(seq, &event);
    return error < 0 ? error : 0;
}

void host_alsa_close() {
    if (encoder) alsa.snd_midi_event_free(encoder);
    encoder = nullptr;
    if (seq) alsa.snd_seq_close(seq);
    seq = nullptr;
    own_port = -1;
}

const char* host_alsa_error_text(int error) { return alsa_loaded() ? alsa.snd_strerror(error) : strerror(-error); }

void host_alsa_quiet(bool quiet_on) {
    if (alsa_loaded()) alsa.snd_lib_error_set_handler(quiet_on ? quiet : nullptr);
}

// ---- Raw MIDI devices ----------------------------------------------------------
static snd_rawmidi_t* raw_out;

bool host_rawmidi_name(const char* name) { return strncmp(name, "hw:", 3) == 0; }

int host_rawmidi_open(const char* name, char* reason, size_t reason_size) {
    host_rawmidi_close();
    if (!alsa_loaded()) return fail(-ENOENT, reason, reason_size, alsa_library.failure);
    alsa.snd_lib_error_set_handler(quiet);
    int error = alsa.snd_rawmidi_open(nullptr, &raw_out, name, 0);  // blocking: a byte leaves when written
    if (error < 0) {
        raw_out = nullptr;
        return fail(error, reason, reason_size, nullptr);
    }
    return 0;
}

int host_rawmidi_send(uint8_t byte) {
    if (!raw_out) return -EBADF;
    ssize_t written = alsa.snd_rawmidi_write(raw_out, &byte, 1);
    return written < 0 ? int(written) : 0;
}

// The tear-down reaches the module before the device closes.
void host_rawmidi_drain() {
    if (raw_out) alsa.snd_rawmidi_drain(raw_out);
}

void host_rawmidi_close() {
    if (!raw_out) return;
    alsa.snd_rawmidi_close(raw_out);
    raw_out = nullptr;
}

// Every raw MIDI output of every card, as amidi -l lists them.
static bool list_rawmidi(FILE* out) {
    if (!alsa_loaded()) return false;
    bool header = false;
    int card = -1;
    while (alsa.snd_card_next(&card) == 0 && card >= 0) {
        char name[32];
        snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t* ctl;
        if (alsa.snd_ctl_open(&ctl, name, 0) < 0) continue;
        int device = -1;
        while (alsa.snd_ctl_rawmidi_next_device(ctl, &device) == 0 && device >= 0) {
            snd_rawmidi_info_t* info;
            ALSA_ALLOCA(snd_rawmidi_info, &info);
            alsa.snd_rawmidi_info_set_device(info, unsigned(device));
            alsa.snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
            alsa.snd_rawmidi_info_set_subdevice(info, 0);
            if (alsa.snd_ctl_rawmidi_info(ctl, info) < 0) continue;
            if (!header) fprintf(out, " Device     Name\n");
            header = true;
            fprintf(out, " hw:%d,%d     %s\n", card, device, alsa.snd_rawmidi_info_get_name(info));
        }
        alsa.snd_ctl_close(ctl);
    }
    return header;
}

bool host_alsa_list(FILE* out) {
    char reason[64];
    host_alsa_close();
    bool raw = list_rawmidi(out);
    if (open_sequencer(reason, sizeof reason) != 0) return raw;
    fprintf(out, " Port    Client                           Port\n");
    each_output_port([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        fprintf(out, "%3d:%-3d  %-32.32s %s\n", alsa.snd_seq_port_info_get_client(port), alsa.snd_seq_port_info_get_port(port),
                alsa.snd_seq_client_info_get_name(client), alsa.snd_seq_port_info_get_name(port));
        return false;
    });
    host_alsa_close();
    return true;
}
