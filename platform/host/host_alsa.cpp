// The ALSA sequencer binding, kept to the library calls: a client with one
// port, connected to the chosen destination; bytes become events through
// ALSA's own encoder and are delivered directly, without a queue.
#include "platform/host/host_alsa.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>

// Two separate outputs live side by side here: a sequencer client, held in seq, own_port, encoder
// and connected, and a raw MIDI device, held in raw_out. Opening either one first closes what it
// had open, and a failed open leaves its handle null, which the send and close calls test.
// Sequencer bytes gather in the encoder until they make a message, which goes to the subscribed
// port; raw bytes are written one by one. Listing borrows seq for its own walk, so it ends a
// sequencer connection that was open.
static snd_seq_t* seq;
static int own_port = -1;
static snd_midi_event_t* encoder;
static snd_seq_addr_t connected;  // the destination, once connected

// The library reports its own failures on stderr; the player says itself
// what it could not do.
static void quiet(const char*, int, const char*, int, const char*, ...) {}

// Hands the error code back unchanged, so a caller can fill in the reason and return in one
// expression. A null text takes ALSA's own wording for the code.
static int fail(int error, char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text ? text : snd_strerror(error));
    return error;
}

static int open_sequencer(char* reason, size_t size) {
    snd_lib_error_set_handler(quiet);
    int error = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
    if (error < 0) {
        // Keeps host_alsa_close from closing a handle that never opened.
        seq = nullptr;
        return fail(error, reason, size, "no ALSA sequencer");
    }
    return 0;
}

// Both bits are needed: WRITE lets the port receive events, and SUBS_WRITE lets it be subscribed
// to, which is how host_alsa_open connects.
static bool is_output(const snd_seq_port_info_t* port) {
    unsigned caps = snd_seq_port_info_get_capability(port);
    unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    return (caps & wanted) == wanted && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
}

static bool is_through(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    return strcmp(snd_seq_client_info_get_name(client), "Midi Through") == 0 ||
           strstr(snd_seq_port_info_get_name(port), "Through") != nullptr;
}

// Calls visit(client, port) for every output port of another client, in the
// sequencer's order, until it returns true.
template <typename Visit>
static void each_output_port(Visit visit) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    // These records live on this function's stack, so a visitor must copy what it wants to keep.
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    int self = snd_seq_client_id(seq);
    // The query looks for the next higher number, so -1 makes client 0 the first candidate.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        if (id == self || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        // Starts again for each client; otherwise, after a client whose last port was 3, ports 0
        // to 3 of the next would be passed over.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if (is_output(port) && visit(client, port)) return;
        }
    }
}

static bool first_output(snd_seq_addr_t* out) {
    bool found = false;
    each_output_port([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        // False keeps the walk going. If there are only through ports, the result is false and
        // *out stays untouched.
        if (is_through(client, port)) return false;
        *out = *snd_seq_port_info_get_addr(port);
        found = true;
        return true;
    });
    return found;
}

int host_alsa_open(const char* address, char* reason, size_t reason_size) {
    host_alsa_close();
    int error = open_sequencer(reason, reason_size);
    if (error) return error;
    snd_seq_set_client_name(seq, "tavrik");
    // The port is a source, so its capabilities are the reading ones: the destination subscribes
    // to what it emits.
    own_port = snd_seq_create_simple_port(seq, "tavrik", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t destination;
    if (own_port < 0) {
        error = fail(own_port, reason, reason_size, nullptr);
    } else if (address) {
        error = snd_seq_parse_address(seq, &destination, address);
        if (error < 0) fail(error, reason, reason_size, "no such sequencer port");
    } else if (!first_output(&destination)) {
        // A negative errno value, the same form as ALSA's codes, so the checks below treat both
        // alike.
        error = fail(-ENOENT, reason, reason_size, "no sequencer output port");
    }
    if (error >= 0) {
        error = snd_seq_connect_to(seq, own_port, destination.client, destination.port);
        if (error < 0) fail(error, reason, reason_size, nullptr);
        connected = destination;
    }
    if (error >= 0) {
        error = snd_midi_event_new(256, &encoder);  // a longer exclusive leaves in pieces
        if (error < 0) fail(error, reason, reason_size, nullptr);
    }
    // Every failure after the sequencer opened ends here, so port, encoder and handle are released
    // in one place.
    if (error < 0) {
        host_alsa_close();
        return error;
    }
    return 0;
}

// For a note-on 90 3C 40 the first two bytes only fill the encoder and return 0; the third
// completes the event, which is then sent. So 0 means accepted, not necessarily delivered.
int host_alsa_send(uint8_t byte) {
    if (!seq || !encoder) return -EBADF;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (snd_midi_event_encode_byte(encoder, byte, &event) != 1) return 0;  // message not complete yet
    snd_seq_ev_set_source(&event, own_port);
    // Addresses the port's subscribers, so the event follows the connection made in
    // host_alsa_open.
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    int error = snd_seq_event_output_direct(seq, &event);
    return error < 0 ? error : 0;
}

// May be called at any time, also twice, as each handle is nulled once released. The address in
// connected stays.
void host_alsa_close() {
    if (encoder) snd_midi_event_free(encoder);
    encoder = nullptr;
    if (seq) snd_seq_close(seq);
    seq = nullptr;
    own_port = -1;
}

void host_alsa_describe(char* out, size_t size) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    // The names stay empty when no sequencer is open or the destination has gone; the numbers are
    // printed regardless.
    const char* client_name = "";
    const char* port_name = "";
    if (seq && snd_seq_get_any_client_info(seq, connected.client, client) >= 0)
        client_name = snd_seq_client_info_get_name(client);
    if (seq && snd_seq_get_any_port_info(seq, connected.client, connected.port, port) >= 0)
        port_name = snd_seq_port_info_get_name(port);
    snprintf(out, size, "ALSA sequencer port %d:%d (%s: %s)", connected.client, connected.port, client_name, port_name);
}

const char* host_alsa_error_text(int error) { return snd_strerror(error); }

// Null restores ALSA's default handler, but the next open of either kind installs the silent one
// again.
void host_alsa_quiet(bool quiet_on) { snd_lib_error_set_handler(quiet_on ? quiet : nullptr); }

// ---- Raw MIDI devices ----------------------------------------------------------
static snd_rawmidi_t* raw_out;

int host_rawmidi_open(const char* name, char* reason, size_t reason_size) {
    host_rawmidi_close();
    snd_lib_error_set_handler(quiet);
    // The null first argument asks for no input side.
    int error = snd_rawmidi_open(nullptr, &raw_out, name, 0);  // blocking: a byte leaves when written
    if (error < 0) {
        raw_out = nullptr;
        return fail(error, reason, reason_size, nullptr);
    }
    return 0;
}

int host_rawmidi_send(uint8_t byte) {
    if (!raw_out) return -EBADF;
    ssize_t written = snd_rawmidi_write(raw_out, &byte, 1);
    return written < 0 ? int(written) : 0;
}

// The tear-down reaches the module before the device closes.
void host_rawmidi_drain() {
    if (raw_out) snd_rawmidi_drain(raw_out);
}

void host_rawmidi_close() {
    if (!raw_out) return;
    snd_rawmidi_close(raw_out);
    raw_out = nullptr;
}

// Every raw MIDI output of every card, as amidi -l lists them.
static bool list_rawmidi(FILE* out) {
    bool header = false;
    // -1 asks for the first card, and the library sets it to -1 again after the last; the device
    // loop below works the same way.
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
        char name[32];
        snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t* ctl;
        if (snd_ctl_open(&ctl, name, 0) < 0) continue;
        int device = -1;
        while (snd_ctl_rawmidi_next_device(ctl, &device) == 0 && device >= 0) {
            snd_rawmidi_info_t* info;
            snd_rawmidi_info_alloca(&info);
            snd_rawmidi_info_set_device(info, unsigned(device));
            snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
            snd_rawmidi_info_set_subdevice(info, 0);
            // A device without an output stream fails this query and is left out.
            if (snd_ctl_rawmidi_info(ctl, info) < 0) continue;
            if (!header) fprintf(out, " Device     Name\n");
            // Printed before the first device only; the flag also serves as the result, whether a
            // device was found.
            header = true;
            fprintf(out, " hw:%d,%d     %s\n", card, device, snd_rawmidi_info_get_name(info));
        }
        snd_ctl_close(ctl);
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
        fprintf(out, "%3d:%-3d  %-32.32s %s\n", snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port),
                snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
        // Never stops the walk, so through ports are listed too, though first_output passes over
        // them.
        return false;
    });
    host_alsa_close();
    return true;
}
