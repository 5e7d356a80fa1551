#include "midi_out/monitor.h"

#include "platform/midi_message.h"

MonitorState monitor_state;
ChannelState channels[16];
uint8_t sounding_notes[16 * 16];
uint8_t monitor_buffer[256];
uint16_t monitor_count;

void reset_monitor_state() {
    monitor_buffer[0] = 0;  // no status read yet
    monitor_state.master_volume = 127;
    monitor_state.tx_byte_count = 0;
    for (auto& h : monitor_state.traffic_history) h = 0;
    monitor_state.resets = 0;
    monitor_state.clocks_received = 0;
}

// What a reset leaves: every note ended, channel 10 the only drums, no
// volume sent.
static void module_reset() {
    __builtin_memset(sounding_notes, 0, sizeof sounding_notes);
    monitor_state.drum_channels = 1u << 9;
    monitor_state.volume_set = 0;
}

void reset_channels() {
    for (auto& c : channels) {
        c.key = 0;
        c.velocity_level = 0;
        c.pitch_bend = 0x2000;
        c.bank = 0;
        c.program = 0;
        c.modulation = 0;
        c.volume = 127;
        c.pan = 64;
        c.expression = 127;
        for (auto& p : c.pedal) p = 0;
    }
    module_reset();
}

// Bit k & 7 of a key's byte in its channel's 16 of sounding_notes.
static const uint8_t key_bit[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// A note on or off (8xh, 9xh) read, its key and velocity data bytes: the
// commonest message.
__attribute__((always_inline)) static inline bool note_sounds_now(uint8_t status, uint8_t key, uint8_t velocity) {
    uint8_t* notes = &sounding_notes[uint16_t((status & 0x0F) << 4 | key >> 3)];
    uint8_t bit = key_bit[key & 7];
    // Velocity 0 is a note off.
    if (status < 0x90 || velocity == 0) {
        *notes = uint8_t(*notes & ~bit);
        return false;
    }
    *notes = uint8_t(*notes | bit);
    return true;
}

// The level a note on raises.
__attribute__((noinline)) static void on_note_on(uint8_t status, uint8_t key, uint8_t velocity) {
    ChannelState& ch = channels[status & 0x0F];
    if (ch.velocity_level < velocity) {
        ch.key = key;
        ch.velocity_level = velocity;
    }
}

// Out of line: monitor_message then saves no more registers for the others.
__attribute__((noinline)) static void on_note_message(uint32_t bytes) {
    uint8_t status = uint8_t(bytes), key = uint8_t(bytes >> 8), velocity = uint8_t(bytes >> 16);
    if (note_sounds_now(status, key, velocity)) on_note_on(status, key, velocity);
}

static void on_note(uint8_t status, uint8_t key, uint8_t velocity) {
    if (note_sounds_now(status, key, velocity)) on_note_on(status, key, velocity);
}

static void on_control_change(ChannelState& ch, uint8_t c) {
    uint8_t k = monitor_buffer[1], v = monitor_buffer[2];
    // All Sound Off, All Notes Off and the mode messages, which end every
    // note as All Notes Off does.
    if (k == 120 || k >= 123) __builtin_memset(sounding_notes + 16 * c, 0, 16);
    switch (k) {
        case 0: ch.bank = uint16_t(v * 128 + ch.bank % 128); break;
        case 1: ch.modulation = v; break;
        case 7:
            ch.volume = v;
            monitor_state.volume_set = uint16_t(monitor_state.volume_set | 1u << c);
            break;
        case 10: ch.pan = v; break;
        case 11: ch.expression = v; break;
        case 32: ch.bank = uint16_t((ch.bank & ~0x7Fu) | (v & 0x7Fu)); break;
        case 64: ch.pedal[0] = v; break;
        case 66: ch.pedal[1] = v; break;
        case 69: ch.pedal[2] = v; break;
        default: break;
    }
}

static void on_program_change(ChannelState& ch) { ch.program = monitor_buffer[1]; }

static void on_pitch_bend(ChannelState& ch) {
    ch.pitch_bend = uint16_t(monitor_buffer[2] * 128 + monitor_buffer[1]);
}

// The GS messages the monitor reads, F0 41 dd 42 12 then the address and the
// value (checksum not examined): the master volume, 40 00 04 vv (device 10h),
// and a part's mode, 40 1p 15 mm (any device), where part 0 is channel 10,
// parts 1 to 9 channels 1 to 9 and the rest channels 11 to 16.
static void check_gs_message() {
    static const uint8_t header[5] = {0xF0, 0x41, 0x10, 0x42, 0x12};
    for (int i = 0; i < 5; ++i)
        if (monitor_buffer[i] != header[i] && i != 2) return;
    const uint8_t* address = monitor_buffer + 5;
    if (address[0] != 0x40) return;
    if (address[1] == 0x00 && address[2] == 0x04 && monitor_buffer[2] == 0x10) {
        monitor_state.master_volume = address[3];
    } else if ((address[1] & 0xF0) == 0x10 && address[2] == 0x15) {
        uint8_t part = address[1] & 0x0F;
        uint8_t channel = part == 0 ? 9 : part <= 9 ? uint8_t(part - 1) : part;
        uint16_t bit = uint16_t(1u << channel);
        uint16_t drums = monitor_state.drum_channels;
        monitor_state.drum_channels = uint16_t(address[3] != 0 ? drums | bit : drums & ~bit);
    }
}

// An exclusive message ended: the GS values it sets, or the reset it is.
// Kept out of monitor_byte, whose every call then needs no saved registers.
__attribute__((noinline)) static void exclusive_ended() {
    if (monitor_buffer[0] != 0xF0) return;
    uint8_t after[7];
    for (uint16_t i = 0; i < 7; ++i) after[i] = i + 1u < monitor_count ? monitor_buffer[i + 1] : 0xFF;
    if (midi_exclusive_is_reset(after)) {
        module_reset();
        ++monitor_state.resets;
        return;
    }
    if (monitor_count >= 10) check_gs_message();
}

// A complete channel message in the buffer, to the handler of its kind. Kept
// out of monitor_byte, whose every call then needs no saved registers.
// Notes, by far the most common, are asked for first.
__attribute__((noinline)) static void dispatch(uint8_t status) {
    if (status < 0xA0) return on_note(status, monitor_buffer[1], monitor_buffer[2]);
    uint8_t c = status & 0x0F;
    ChannelState& ch = channels[c];
    switch (status >> 4) {
        case 0xB: on_control_change(ch, c); break;
        case 0xC: on_program_change(ch); break;
        case 0xE: on_pitch_bend(ch); break;
        default: break;
    }
}

// The count of bytes held at which the buffer holds a message the monitor
// reads back, by the kind of its status byte: the status and its data bytes.
// Other kinds are never dispatched, so their data bytes cost only their store.
static constexpr uint16_t never = 0xFFFF;
static constexpr uint16_t whole(uint8_t status) { return uint16_t(1 + midi_channel_data_bytes(status)); }
static const uint16_t complete_at[8] = {  // 8x..Fx
    whole(0x80), whole(0x90), never, whole(0xB0), whole(0xC0), never, whole(0xE0), never,
};
static uint16_t monitor_complete_at = never;

void monitor_clear() {
    monitor_count = 0;
    monitor_complete_at = never;
}

void monitor_byte(uint8_t byte) {
    monitor_state.tx_byte_count.add(1);
    if (byte >= 0x80) {
        // The end of an exclusive message, or a real-time byte, which may
        // come inside any message and leaves it as it stands.
        if (byte >= 0xF7) {
            if (byte == 0xF7) exclusive_ended();
            if (byte == 0xF8) monitor_state.clocks_received.add(1);
            return;
        }
        // A status byte restarts the buffer; alone it completes no message.
        monitor_buffer[0] = byte;
        monitor_count = 1;
        monitor_complete_at = complete_at[(byte >> 4) - 8];
        return;
    }
    uint16_t count = monitor_count;
    // A data byte after a whole message starts the next one of the same
    // status (running status).
    if (count >= monitor_complete_at) count = 1;
    if (count >= sizeof monitor_buffer) return;  // an overlong message: later data bytes are dropped
    monitor_buffer[count] = byte;
    monitor_count = ++count;
    if (count >= monitor_complete_at) dispatch(monitor_buffer[0]);
}

// Kept out of monitor_message, whose every call then needs no saved registers.
__attribute__((noinline)) static void monitor_bytes(uint32_t bytes, uint8_t count) {
    for (uint8_t k = 0; k < count; ++k) monitor_byte(uint8_t(bytes >> 8 * k));
}

// Bit 7 of each of a message's bytes, by its count.
static const uint32_t message_top_bits[4] = {0, 0x80, 0x8080, 0x808080};

void monitor_message(uint32_t bytes, uint8_t count) {
    uint8_t status = uint8_t(bytes);
    // A status byte first and data bytes after it, or else the bytes as they
    // come: data with no status before it in its track, or a byte of 80h or
    // above where a data byte belongs, which the monitor takes as a status.
    if ((bytes & message_top_bits[count]) != 0x80) return monitor_bytes(bytes, count);
    monitor_state.tx_byte_count.add(count);
    __builtin_memcpy(monitor_buffer, &bytes, 4);  // the bytes past the count are not held
    monitor_count = count;
    uint16_t complete = complete_at[(status >> 4) - 8];
    monitor_complete_at = complete;
    if (count < complete) return;
    if (status < 0xA0) return on_note_message(bytes);
    dispatch(status);
    if (status >= 0xB0 && monitor_song_follower) monitor_song_follower(bytes);
}

void (*monitor_song_follower)(uint32_t message);

void monitor_clock_ticks(uint32_t ticks) {
    // Nothing is sent between the ticks of one call: each slot that the
    // shift fills holds the count as it is now.
    uint32_t count = monitor_state.tx_byte_count.get();
    uint16_t shift = ticks < 10 ? uint16_t(ticks) : 10;
    Shared<uint32_t>* history = monitor_state.traffic_history;
    for (Shared<uint32_t>* to = history + 9; to >= history + shift; --to) *to = (to - shift)->get();
    for (Shared<uint32_t>* to = history; to != history + shift; ++to) *to = count;
    // A level is at most 255: 32 steps of 8 empty it, as a drop of 255 does.
    // Written for the 16-bit build, where this runs inside the timer
    // interrupt at every clock tick: byte arithmetic, pointers walked.
    uint8_t drop = ticks < 32 ? uint8_t(8 * ticks) : 255;
    for (ChannelState* ch = channels; ch != channels + 16; ++ch) {
        uint8_t level = ch->velocity_level;
        ch->velocity_level = level > drop ? uint8_t(level - drop) : 0;
    }
}
