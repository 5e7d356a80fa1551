#include "sequencer/thru.h"

#include "midi_out/midi_out.h"
#include "platform/midi_message.h"
#include "platform/platform.h"
#include "sequencer/mixer.h"
#include "sequencer/sequencer.h"

Shared<bool> thru_is_running;

// The input read as a stream: its running status, and the data of a channel
// message gathered while the mixer acts (which passes messages whole).
static uint8_t input_status;
static uint8_t data[2];
static uint8_t data_held;

void thru_start() {
    input_status = 0;
    data_held = 0;
    song_status_taken = false;
    thru_is_running = true;
}

void thru_stop() { thru_is_running = false; }

// The message gathered, whole, through the mixer.
static void send_mixed(uint8_t count) {
    uint32_t bytes = uint32_t(input_status) | uint32_t(data[0]) << 8 | uint32_t(data[1]) << 16;
    mixer_send_message(bytes, uint8_t(count + 1));
}

static void take_byte(uint8_t byte) {
    // A real-time byte goes on at once, inside any message.
    if (byte >= 0xF8) return midi_send(byte);
    if (byte >= 0x80) {
        // A status ends an exclusive message that never ended; a message cut
        // short is left as it came. While the mixer acts, a channel status
        // goes with its data.
        data_held = 0;
        input_status = byte == 0xF7 ? 0 : byte;
        if (byte >= 0xF0 || mixer_gate == 0x80) {
            if (byte < 0xF0) song_status_taken = false;
            midi_send(byte);
        }
        return;
    }
    if (input_status < 0x80 || input_status >= 0xF0) return midi_send(byte);
    uint8_t count = midi_channel_data_bytes(input_status);
    data[data_held++] = byte;
    uint8_t held = data_held;
    if (held == count) data_held = 0;
    if (mixer_gate != 0x80) {
        if (held == count) send_mixed(count);
        return;
    }
    if (song_status_taken) {
        // The mixer's own bytes took the line's running status: the message
        // so far again, from its status.
        song_status_taken = false;
        midi_send(input_status);
        for (uint8_t i = 0; i + 1 < held; ++i) midi_send(data[i]);
    }
    midi_send(byte);
}

void thru_pass() {
    if (stop_asked()) return;
    if (mixer_change_asked()) {
        uint8_t gate = mixer_gate;
        mixer_take_change();
        // What the mixer held of a message is not on the line.
        if (gate != mixer_gate) song_status_taken = true;
    }
    uint8_t bytes[64];
    while (uint16_t n = plat_midi_input_read(bytes, sizeof bytes)) {
        for (uint16_t i = 0; i < n; ++i) take_byte(bytes[i]);
        if (stop_asked()) return;
    }
}
