// The ALSA sequencer binding, kept to the library calls: a client with one
// port, connected to the chosen destination; bytes become events through
// ALSA's own encoder and are delivered directly, without a queue.
#include "platform/host/host_alsa.h"

#include "platform/host/host_seq_event.h"

#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>

// Two independent halves share this code, an output and a monitor input, each keeping its open
// handles in static variables, so there is one of each at a time. On the output side an opener
// chooses and connects a destination, then single bytes go either through the encoder as sequencer
// events or straight to a raw device. The input side turns arriving events back into bytes and
// hands them out in whatever amounts the caller has room for. Both openers of a kind first close
// what they replace, and the sequencer openers build up in steps that a failure undoes through the
// matching close. Failures travel as negative ALSA codes beside a short text for the user.
static snd_seq_t* seq;
static int own_port = -1;
static snd_midi_event_t* encoder;
static snd_seq_addr_t connected;  // the destination, once connected
static snd_seq_t* input_seq;      // the monitor's client, apart from the output's

// The library reports its own failures on stderr; the player says itself
// what it could not do.
static void quiet(const char*, int, const char*, int, const char*, ...) {}

// Hands the error back unchanged so that a caller can report and return in one statement. A null
// `text` means ALSA's own wording; a long one is cut to `size`.
static int fail(int error, char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text ? text : snd_strerror(error));
    return error;
}

static int open_sequencer(snd_seq_t** handle, int streams, int mode, char* reason, size_t size) {
    snd_lib_error_set_handler(quiet);
    int error = snd_seq_open(handle, "default", streams, mode);
    if (error < 0) {
        *handle = nullptr;
        return fail(error, reason, size, "no ALSA sequencer");
    }
    snd_seq_set_client_name(*handle, "tavrik");
    return 0;
}

// Both capabilities are required: a port that can be written to but not subscribed to would refuse
// the connection made in host_alsa_open. Ports marked as not for export are left out as well.
static bool is_output(const snd_seq_port_info_t* port) {
    unsigned caps = snd_seq_port_info_get_capability(port);
    unsigned wanted = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    return (caps & wanted) == wanted && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT);
}

// The client must match by its whole name, the port by any part of its name. Only the automatic
// choice uses this test, so a through port is still listed and can still be named as an address.
static bool is_through(snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
    return strcmp(snd_seq_client_info_get_name(client), "Midi Through") == 0 ||
           strstr(snd_seq_port_info_get_name(port), "Through") != nullptr;
}

// Calls visit(client, port) for every output port of another client, in the
// sequencer's order, until it returns true.
template <typename Visit>
static void each_output_port(Visit visit) {
    // One pair of records serves the whole walk and lives on this function's stack. A visitor must
    // copy what it wants to keep, as first_output does with the address. `seq` must be open before
    // the call.
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    int self = snd_seq_client_id(seq);
    // The monitor's own port takes bytes too: playing to it would loop.
    int monitor = input_seq ? snd_seq_client_id(input_seq) : -1;
    // The query looks for the next number above the one in the record, so -1 makes client 0 the
    // first candidate.
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        int id = snd_seq_client_info_get_client(client);
        if (id == self || id == monitor || id == SND_SEQ_CLIENT_SYSTEM) continue;
        snd_seq_port_info_set_client(port, id);
        // Starts again below port 0 for every client; otherwise the search would go on from the
        // last port of the client before.
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
            if (is_output(port) && visit(client, port)) return;
        }
    }
}

// Leaves `out` untouched when it returns false, so the caller may use the address only after true.
static bool first_output(snd_seq_addr_t* out) {
    bool found = false;
    each_output_port([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        if (is_through(client, port)) return false;
        *out = *snd_seq_port_info_get_addr(port);
        found = true;
        return true;
    });
    return found;
}

// Each step runs only while `error` is not negative, and the first failure fills in `reason`
// before everything opened so far is closed at the end. The caller gets 0 or that first error, and
// has nothing to close after a failure.
int host_alsa_open(const char* address, char* reason, size_t reason_size) {
    host_alsa_close();
    int error = open_sequencer(&seq, SND_SEQ_OPEN_OUTPUT, 0, reason, reason_size);
    if (error) return error;
    // Others read from this port, hence the read capabilities: bytes flow from it to the
    // destination subscribed below.
    own_port = snd_seq_create_simple_port(seq, "tavrik", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_addr_t destination;
    if (own_port < 0) {
        error = fail(own_port, reason, reason_size, nullptr);
    } else if (address) {
        error = snd_seq_parse_address(seq, &destination, address);
        if (error < 0) fail(error, reason, reason_size, "no such sequencer port");
    } else if (!first_output(&destination)) {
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
    if (error < 0) {
        host_alsa_close();
        return error;
    }
    return 0;
}

// The encoder remembers the message between calls. For 0x90, 0x3C, 0x40 the first two calls return
// 0 with nothing sent, and the third completes a note-on and delivers it.
int host_alsa_send(uint8_t byte) {
    if (!seq || !encoder) return -EBADF;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    if (snd_midi_event_encode_byte(encoder, byte, &event) != 1) return 0;  // message not complete yet
    snd_seq_ev_set_source(&event, own_port);
    // Addressed to the port's subscribers rather than to a fixed port, so the event reaches
    // whatever host_alsa_open connected.
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    int error = snd_seq_event_output_direct(seq, &event);
    // A successful delivery may give a positive number, which callers must see as 0.
    return error < 0 ? error : 0;
}

// Also called on a half-open or closed output, by host_alsa_open itself among others, so each
// handle is tested and then reset.
void host_alsa_close() {
    if (encoder) snd_midi_event_free(encoder);
    encoder = nullptr;
    if (seq) snd_seq_close(seq);
    seq = nullptr;
    own_port = -1;
}

// The name pointers refer to the records on this stack, so the text is put together before
// returning. A name that cannot be looked up stays empty.
void host_alsa_describe(char* out, size_t size) {
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    const char* client_name = "";
    const char* port_name = "";
    if (seq && snd_seq_get_any_client_info(seq, connected.client, client) >= 0)
        client_name = snd_seq_client_info_get_name(client);
    if (seq && snd_seq_get_any_port_info(seq, connected.client, connected.port, port) >= 0)
        port_name = snd_seq_port_info_get_name(port);
    snprintf(out, size, "ALSA sequencer port %d:%d (%s: %s)", connected.client, connected.port, client_name, port_name);
}

const char* host_alsa_error_text(int error) { return snd_strerror(error); }

// A null handler restores ALSA's default messages, but only until the next open: each opener here
// installs the silent handler again.
void host_alsa_quiet(bool quiet_on) { snd_lib_error_set_handler(quiet_on ? quiet : nullptr); }

// ---- Raw MIDI devices ----------------------------------------------------------
static snd_rawmidi_t* raw_out;

int host_rawmidi_open(const char* name, char* reason, size_t reason_size) {
    host_rawmidi_close();
    snd_lib_error_set_handler(quiet);
    // The null first argument asks for no input side; this handle only writes.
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
    // Puts the heading before the first device only, and doubles as the result: true once a device
    // has been printed.
    bool header = false;
    int card = -1;
    // ALSA sets the number to -1 after the last card, which ends the loop; the devices below are
    // walked the same way.
    while (snd_card_next(&card) == 0 && card >= 0) {
        char name[32];
        snprintf(name, sizeof name, "hw:%d", card);
        snd_ctl_t* ctl;
        // A card whose control device cannot be opened is passed over, and the others are still
        // listed.
        if (snd_ctl_open(&ctl, name, 0) < 0) continue;
        int device = -1;
        while (snd_ctl_rawmidi_next_device(ctl, &device) == 0 && device >= 0) {
            snd_rawmidi_info_t* info;
            snd_rawmidi_info_alloca(&info);
            snd_rawmidi_info_set_device(info, unsigned(device));
            snd_rawmidi_info_set_stream(info, SND_RAWMIDI_STREAM_OUTPUT);
            snd_rawmidi_info_set_subdevice(info, 0);
            // The query is for the output stream, so a device that only has an input fails here
            // and is not listed.
            if (snd_ctl_rawmidi_info(ctl, info) < 0) continue;
            if (!header) fprintf(out, " Device     Name\n");
            header = true;
            fprintf(out, " hw:%d,%d     %s\n", card, device, snd_rawmidi_info_get_name(info));
        }
        snd_ctl_close(ctl);
    }
    return header;
}

// The port walk works on the output's `seq`, so listing closes an open output connection first and
// leaves none behind.
bool host_alsa_list(FILE* out) {
    char reason[64];
    host_alsa_close();
    bool raw = list_rawmidi(out);
    if (open_sequencer(&seq, SND_SEQ_OPEN_OUTPUT, 0, reason, sizeof reason) != 0) return raw;
    fprintf(out, " Port    Client                           Port\n");
    each_output_port([&](snd_seq_client_info_t* client, const snd_seq_port_info_t* port) {
        fprintf(out, "%3d:%-3d  %-32.32s %s\n", snd_seq_port_info_get_client(port), snd_seq_port_info_get_port(port),
                snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port));
        // False keeps the walk going, so through ports and all others are shown.
        return false;
    });
    host_alsa_close();
    return true;
}

// ---- The monitor's input -------------------------------------------------------
// Read by the input's own thread, without waiting: the thread polls the
// descriptors. An event's bytes wait in `pending` until the caller has room.
static int input_port = -1;
static snd_midi_event_t* decoder;
static snd_seq_addr_t input_source;
static bool subscribed;
static snd_rawmidi_t* raw_in;
static uint8_t decoded[16];
// An exclusive's bytes stay in the sequencer's own event memory, which the next event read may
// overwrite. No event may therefore be read until `pending_count` is 0.
static const uint8_t* pending;  // into `decoded`, or into the exclusive piece of the last event read
static size_t pending_count;
// Once set it stays until host_alsa_input_close, and every read returns it.
static int input_error;  // the error that ended the input

int host_seq_decoder_new(snd_midi_event_t** made) {
    int error = snd_midi_event_new(sizeof decoded, made);  // the size is the encoder's: this one never encodes
    // Without this the decoder would drop a status byte equal to the one before, and the second of
    // two note-ons on a channel would come out as two bytes instead of three.
    if (error == 0) snd_midi_event_no_status(*made, 1);
    return error;
}

// The bytes returned lie in `buffer` for ordinary events but in the event itself for an exclusive,
// which is not copied. They last only as long as both do; a count of 0 means there is nothing to
// pass on.
SeqEventBytes host_seq_event_bytes(snd_midi_event_t* event_decoder, const snd_seq_event_t* event, uint8_t* buffer,
                                   size_t size) {
    if (event->type == SND_SEQ_EVENT_SYSEX) {
        // Its data follows the event only where the length is variable; any
        // other is malformed, its pointer nothing to read.
        if ((event->flags & SND_SEQ_EVENT_LENGTH_MASK) != SND_SEQ_EVENT_LENGTH_VARIABLE) return {nullptr, 0};
        return {static_cast<const uint8_t*>(event->data.ext.ptr), event->data.ext.len};
    }
    long count = snd_midi_event_decode(event_decoder, buffer, long(size), event);
    if (count <= 0) return {nullptr, 0};  // no MIDI form
    return {buffer, size_t(count)};
}

int host_alsa_input_open(const char* source, char* reason, size_t reason_size) {
    host_alsa_input_close();
    // Opened non-blocking because next_event reads until the queue is empty; a blocking handle
    // would hold the thread there.
    int error = open_sequencer(&input_seq, SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK, reason, reason_size);
    if (error) return error;
    // These are the very capabilities is_output looks for, which is why each_output_port has to
    // leave this client out by its number.
    input_port = snd_seq_create_simple_port(input_seq, "tavrik monitor",
                                            SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (input_port < 0) error = fail(input_port, reason, reason_size, nullptr);
    if (error >= 0 && source) {
        error = snd_seq_parse_address(input_seq, &input_source, source);
        if (error < 0) {
            fail(error, reason, reason_size, "no such sequencer port");
        } else {
            error = snd_seq_connect_from(input_seq, input_port, input_source.client, input_source.port);
            if (error < 0) fail(error, reason, reason_size, nullptr);
            // Tells host_alsa_input_describe whether to show the source or this port's own
            // address.
            subscribed = error >= 0;
        }
    }
    if (error >= 0) {
        error = host_seq_decoder_new(&decoder);
        if (error < 0) fail(error, reason, reason_size, nullptr);
    }
    if (error < 0) {
        host_alsa_input_close();
        return error;
    }
    return 0;
}

// Closes a sequencer input too, so at most one of `input_seq` and `raw_in` is open and the
// functions below can choose by which is set. Raw bytes need no decoder.
int host_rawmidi_input_open(const char* name, char* reason, size_t reason_size) {
    host_alsa_input_close();
    snd_lib_error_set_handler(quiet);
    int error = snd_rawmidi_open(&raw_in, nullptr, name, SND_RAWMIDI_NONBLOCK);
    if (error < 0) {
        raw_in = nullptr;
        return fail(error, reason, reason_size, nullptr);
    }
    return 0;
}

int host_alsa_input_descriptors(struct pollfd* fds, int space) {
    if (input_seq) return snd_seq_poll_descriptors(input_seq, fds, unsigned(space), POLLIN);
    if (raw_in) return snd_rawmidi_poll_descriptors(raw_in, fds, unsigned(space));
    return 0;
}

// The next event's bytes into `pending`: 1, 0 when none waits, or the error
// that ended the input. An overrun (the sequencer's own queue was full) has
// cost the events it dropped, and the rest come as before.
static int next_event() {
    for (;;) {
        snd_seq_event_t* event;
        int error = snd_seq_event_input(input_seq, &event);
        if (error == -EAGAIN) return 0;
        if (error == -ENOSPC) continue;
        if (error < 0) return error;
        SeqEventBytes got = host_seq_event_bytes(decoder, event, decoded, sizeof decoded);
        // An event without bytes must not end the read, since others may wait behind it.
        if (got.count == 0) continue;
        pending = got.bytes;
        pending_count = got.count;
        return 1;
    }
}

// Fills the caller's buffer across event boundaries. With room for 4 bytes and two 3-byte notes
// waiting, it stores 3, then 1 of the second, and leaves 2 pending for the next call.
static long read_sequencer(uint8_t* bytes, size_t size) {
    size_t stored = 0;
    while (stored < size) {
        if (pending_count == 0) {
            int next = next_event();
            if (next < 0) input_error = next;
            if (next <= 0) break;
        }
        size_t n = pending_count < size - stored ? pending_count : size - stored;
        memcpy(bytes + stored, pending, n);
        pending += n;
        pending_count -= n;
        stored += n;
    }
    // Bytes already stored go out before an error does; the error is kept and returned by the next
    // call. With nothing stored and no error this is 0.
    return stored ? long(stored) : input_error;
}

static long read_rawmidi(uint8_t* bytes, size_t size) {
    ssize_t n = snd_rawmidi_read(raw_in, bytes, size);
    // Nothing waiting is no failure, so it must not be kept in `input_error`, which would end the
    // input for good.
    if (n == -EAGAIN) return 0;
    if (n < 0) input_error = int(n);
    return n < 0 ? input_error : long(n);
}

long host_alsa_input_read(uint8_t* bytes, size_t size) {
    if (input_error) return input_error;
    if (input_seq) return read_sequencer(bytes, size);
    if (raw_in) return read_rawmidi(bytes, size);
    return -EBADF;
}

// Shows the subscribed source, or without one the monitor's own address, which others need in
// order to send to it.
void host_alsa_input_describe(char* out, size_t size) {
    snd_seq_port_info_t* port;
    snd_seq_port_info_alloca(&port);
    snd_seq_addr_t shown = input_source;
    if (!subscribed && input_seq) {
        shown.client = uint8_t(snd_seq_client_id(input_seq));
        shown.port = uint8_t(input_port);
    }
    const char* name = "";
    if (input_seq && snd_seq_get_any_port_info(input_seq, shown.client, shown.port, port) >= 0)
        name = snd_seq_port_info_get_name(port);
    snprintf(out, size, "ALSA %d:%d %s", shown.client, shown.port, name);
}

// Both input openers start with this, so it resets all reading state. Leftover `pending` bytes
// could point into the closed client's memory, and a kept `input_error` would make the next input
// fail at its first read.
void host_alsa_input_close() {
    if (decoder) snd_midi_event_free(decoder);
    decoder = nullptr;
    if (input_seq) snd_seq_close(input_seq);  // its subscriptions go with it
    input_seq = nullptr;
    input_port = -1;
    subscribed = false;
    if (raw_in) snd_rawmidi_close(raw_in);
    raw_in = nullptr;
    pending = nullptr;
    pending_count = 0;
    input_error = 0;
}
