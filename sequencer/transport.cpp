#include "sequencer/transport.h"

#include "midi_out/midi_out.h"
#include "platform/midi_message.h"
#include "sequencer/chase.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"

Transport transport;

// The resets as the module is sent them, after F0: device 7Fh (all) for GM,
// device 10h for GS and XG.
static const uint8_t gm_reset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
static const uint8_t gs_reset[] = {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
static const uint8_t xg_reset[] = {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};

uint16_t reset_message(ResetKind kind, const uint8_t** bytes) {
    switch (kind) {
        case reset_gm: *bytes = gm_reset; return sizeof gm_reset;
        case reset_gs: *bytes = gs_reset; return sizeof gs_reset;
        case reset_xg: *bytes = xg_reset; return sizeof xg_reset;
        case reset_none: break;
    }
    *bytes = nullptr;
    return 0;
}

bool exclusive_is_reset(const ImageReader& data, uint16_t length) {
    uint8_t b[7];
    for (uint8_t i = 0; i < 7; ++i) b[i] = i < length ? reader_peek(data, i) : 0xFF;
    return midi_exclusive_is_reset(b);
}

// The song's clock stops for `counts` after an exclusive message went out.
static void start_hold(bool reset) {
    // A reset is an exclusive message too: after one, the longer of the two.
    uint32_t counts = transport.settings.exclusive_hold_counts;
    if (reset && transport.settings.reset_hold_counts > counts) counts = transport.settings.reset_hold_counts;
    if (counts == 0) return;
    transport.hold_counts = counts;
    transport.hold_started = true;
    transport.clock_held = true;
}

void hold_after_exclusive(const ImageReader& data, uint16_t length) {
    if ((transport.settings.reset_hold_counts | transport.settings.exclusive_hold_counts) == 0) return;
    start_hold(exclusive_is_reset(data, length));
}

// Out of line: none of this is a per-byte path, and each byte inlined costs room.
__attribute__((noinline)) void transport_send(uint8_t byte) {
    if (byte >= 0x80 && byte < 0xF0) note_status_taken(byte);
    midi_send(byte);
}
static void send(uint8_t byte) { transport_send(byte); }

void send_exclusive_bytes(const uint8_t* bytes, uint16_t length) {
    send(0xF0);
    for (uint16_t i = 0; i < length; ++i) send(bytes[i]);
    start_hold(true);
}

void send_exclusive_of_song(const ImageReader& data, uint16_t length) {
    ImageReader r = data;
    send(0xF0);
    for (uint16_t i = 0; i < length && !reader_done(r); ++i) send(reader_take(r));
    start_hold(exclusive_is_reset(data, length));
}

void transport_reset(const TransportSettings& settings) {
    transport.settings = settings;
    transport.pause_wanted = false;
    transport.tempo_wanted = 0;
    transport.paused = false;
    transport.clock_held = false;
    transport.hold_counts = 0;
    transport.seek_state = seek_idle;
    transport.seek_target = image_null();
    transport.reset_due = settings.reset != reset_none;
    transport.silence_due = false;
    transport.chase = ChaseProgress{image_null(), 0, 0};
    transport.restore_due = false;
    transport.pedals_due = false;
    transport.passes_left = settings.passes == 0 ? 0xFFFF : uint16_t(settings.passes - 1);
    transport.loop_end_tick = 0xFFFFFFFFu;
    transport.loop_target = image_null();
    transport.hold_started = false;
}

__attribute__((noinline)) void transport_send_controller(uint8_t channel, uint8_t controller, uint8_t value) {
    send(uint8_t(0xB0 | channel));
    send(controller);
    send(value);
}
static void send_controller(uint8_t channel, uint8_t controller, uint8_t value) {
    transport_send_controller(channel, controller, value);
}

static bool output_owed() {
    return transport.reset_due || transport.silence_due || !image_is_null(transport.chase.target) ||
           transport.restore_due;
}

// One piece of the output owed, in its order.
static void send_output_piece() {
    if (stop_asked()) {
        transport.reset_due = false;
        transport.silence_due = transport.restore_due = false;
        transport.chase.target = image_null();
        return;
    }
    if (transport.reset_due) {
        transport.reset_due = false;
        const uint8_t* bytes;
        uint16_t length = reset_message(transport.settings.reset, &bytes);
        send_exclusive_bytes(bytes, length);
    } else if (transport.silence_due) {
        // The pedals first: All Notes Off leaves the notes they hold sounding.
        for (uint8_t c = 0; c < 16; ++c) {
            for (uint8_t p : pedal_controllers) send_controller(c, p, 0);
            send_controller(c, 123, 0);
        }
        transport.silence_due = false;
    } else if (!image_is_null(transport.chase.target)) {
        if (chase_send_piece(transport.chase)) transport.chase.target = image_null();
    } else if (transport.restore_due) {
        for (uint8_t c = 0; c < 16; ++c)
            for (uint8_t i = 0; i < pedal_count; ++i)
                if (transport.saved_pedal[c][i] != 0) send_controller(c, pedal_controllers[i], transport.saved_pedal[c][i]);
        transport.restore_due = false;
    }
}

// The song ends where it stands: on from the loop's start if the repeat goes
// on, else for good.
static void end_song_here() {
    if (repeat_from_loop_start()) return;
    player.active_tracks = 0;
    plat_playback_ended();
}

// The foreground's requests, taken over between two pieces of output.
static void take_requests() {
    uint8_t seek = transport.seek_state.acquire();
    if (seek == seek_ready) {
        bool going_on = chase_take_over(transport.seek_target);
        transport.chase = ChaseProgress{transport.seek_target, 0, 0};
        transport.seek_state = seek_idle;
        plat_foreground_wanted();  // a seek asked meanwhile starts at the next look
        if (!going_on) end_song_here();
        return;
    }
    if (transport.pause_wanted != transport.paused) {
        if (!transport.paused) {
            // The monitor's pedals, until the foreground has the chased ones
            // (it keeps these without the seeks' memory).
            for (uint8_t c = 0; c < 16; ++c)
                for (uint8_t i = 0; i < pedal_count; ++i) transport.saved_pedal[c][i] = channels[c].pedal[i];
            transport.pedals_due.publish(true);
            plat_foreground_wanted();
            transport.silence_due = true;
            transport.paused = true;
        } else {
            if (transport.pedals_due.acquire()) return;
            transport.restore_due = true;
            transport.paused = false;
        }
        return;
    }
    if (seek == seek_wanted) {
        if (!transport.paused) transport.silence_due = true;
        transport.seek_state.publish(seek_holding);
    }
}

bool transport_pass() {
    if (transport.hold_counts != 0) {
        transport.clock_held = true;
        return false;
    }
    uint16_t wanted = transport.tempo_wanted;
    if (wanted != 0 && wanted != player.tempo_percent) {
        player.tempo_percent = wanted;
        set_tempo(player.current_tempo);
    }
    // Between two pieces of output, as the chase's channels assume the
    // mixer they were sent with.
    if (!output_owed() && mixer_change_asked()) mixer_take_change();
    if (!output_owed()) take_requests();
    if (output_owed()) {
        // Whole pieces while the pass has sent less than a bounded amount
        // (about 80 ms of the line), and none asked for a hold.
        transport.hold_started = false;
        uint32_t before = monitor_state.tx_byte_count;
        do {
            send_output_piece();
        } while (output_owed() && !transport.hold_started && monitor_state.tx_byte_count - before < 256);
        if (output_owed() || transport.hold_counts != 0) {
            transport.clock_held = true;
            return false;
        }
    }
    if (transport.paused || transport.seek_state != seek_idle) {
        transport.clock_held = true;
        return false;
    }
    transport.clock_held = false;
    return true;
}

bool transport_has_work() {
    uint8_t seek = transport.seek_state;
    uint16_t wanted = transport.tempo_wanted;
    return output_owed() || mixer_change_asked() || transport.pause_wanted != transport.paused || seek == seek_wanted ||
           seek == seek_ready || (wanted != 0 && wanted != player.tempo_percent);
}

bool transport_awaits_foreground() { return transport.seek_state == seek_holding; }

void advance_song_clock(uint32_t clock_ticks) {
    uint32_t hundredths = player.song_clock_fraction + clock_ticks * player.tempo_percent;
    player.song_clock_ticks = player.song_clock_ticks + hundredths / 100u;
    player.song_clock_fraction = uint16_t(hundredths % 100u);
}

bool repeat_from_loop_start() {
    if (transport.passes_left == 0 || image_is_null(transport.loop_target)) return false;
    if (transport.passes_left != 0xFFFF) transport.passes_left = uint16_t(transport.passes_left - 1);
    chase_take_over(transport.loop_target);
    // Notes off, as at a seek; the chase gives the loop's start its state.
    transport.silence_due = true;
    transport.chase = ChaseProgress{transport.loop_target, 0, 0};
    transport.clock_held = true;
    return true;
}

void transport_toggle_pause() { transport.pause_wanted = !transport.pause_wanted; }

void transport_step_tempo(int16_t percent) {
    int16_t now = int16_t(transport.tempo_wanted ? transport.tempo_wanted : player.tempo_percent);
    int16_t next = int16_t(now + percent);
    if (next < 25) next = 25;
    if (next > 400) next = 400;
    transport.tempo_wanted = uint16_t(next);
}
