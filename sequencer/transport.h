// Control of the playing song: pause and resume, the hand-over of a seek that
// the foreground works out, tempo changes, the holds that give the sound
// module time to settle, and the return of a repeat or a loop. The foreground
// only asks; every byte goes out from a sequencer pass, so that nothing it
// sends can fall between the bytes of a message.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"
#include "platform/image_pos.h"
#include "song/image_reader.h"

// The reset sent before each song, if any.
enum ResetKind : uint8_t { reset_none = 0, reset_gm, reset_gs, reset_xg };

// Where a seek stands. Each side moves it on in turn: the foreground asks
// (wanted), the pass holds the song's clock with the notes silenced
// (holding), the foreground works the target out (ready), the pass takes it
// over and sends the chase (idle again).
// The pedals a silence lifts and the chase or a resume puts back down:
// sustain, sostenuto and Hold 2.
enum : uint8_t { pedal_count = 3 };
constexpr uint8_t pedal_controllers[pedal_count] = {64, 66, 69};

enum SeekState : uint8_t { seek_idle = 0, seek_wanted, seek_holding, seek_ready };

// The settings of one playback, from the options.
struct TransportSettings {
    ResetKind reset;
    uint32_t reset_hold_counts;      // timer counts held after each reset message
    uint32_t exclusive_hold_counts;  // after every exclusive message (after a reset, the longer)
    uint16_t passes;                 // times the song plays, 0 = until stopped
    bool loop_points;                // a repeat returns to the loop's start
};

// The chase that a pass sends: a worked-out target and how far it has got.
struct ChaseProgress {
    ImagePos target;  // null when none is being sent
    uint8_t stage;    // 0: the exclusive messages, 1: the channels
    uint16_t index;   // the next message or channel
};

struct Transport {
    TransportSettings settings;
    // Written by the foreground.
    Shared<bool> pause_wanted;
    Shared<uint16_t> tempo_wanted;  // percent, 0 = no change asked
    // Written by the pass.
    Shared<bool> paused;
    Shared<bool> clock_held;       // the last pass held the song's clock
    Shared<uint32_t> hold_counts;  // timer counts still to wait after an exclusive message
    Shared<uint8_t> seek_state;    // both sides, in turn (SeekState)
    ImagePos seek_target;          // the seek worked out, handed over with seek_ready
    // Output owed, in this order: the reset before the song, the notes
    // silenced, the chase, the pedals given back.
    bool reset_due;
    bool silence_due;  // the pedals up and All Notes Off on every channel
    ChaseProgress chase;
    bool restore_due;  // the pedals down again as they were at the pause
    uint8_t saved_pedal[16][pedal_count];
    // Set by the pass that pauses, cleared by the foreground once it has
    // put the chased pedals in saved_pedal: the resume waits for it.
    Shared<bool> pedals_due;
    // The repeat: passes still to start after this one (FFFFh for ever), and
    // the tick at which a loop ends (FFFFFFFFh: at the song's end).
    uint16_t passes_left;
    uint32_t loop_end_tick;
    ImagePos loop_target;  // the loop's start worked out, or null
    // The hold most recently asked for: set by an exclusive message sent in
    // the pass running, so that the pass stops after it.
    bool hold_started;
};

extern Transport transport;

// A fresh playback with these settings: nothing paused, held or owed but the
// reset before the song.
void transport_reset(const TransportSettings& settings);

// Run at the start of every pass: takes the foreground's requests over, sends
// a bounded piece of the output owed, and tells whether the song's tick may
// run in this pass.
bool transport_pass();
// Whether the next pass has something to do besides the song's tick (or
// nothing at all for ever): virtual time must not skip it.
bool transport_has_work();
// Held for a seek that the foreground is to work out: nothing happens until it has.
bool transport_awaits_foreground();

// After an exclusive message of the song (its data reader, length) went out:
// the hold it asks for, if any, is started.
void hold_after_exclusive(const ImageReader& data, uint16_t length);
// Whether the exclusive message's data (after F0) is a GM, GS or XG reset.
bool exclusive_is_reset(const ImageReader& data, uint16_t length);
// The reset message of a kind: its bytes after F0, F7 included; 0 bytes for none.
uint16_t reset_message(ResetKind kind, const uint8_t** bytes);
// A byte, a controller, of the transport's or the chase's own (not the
// song's): a status byte among them takes the line's running status from the
// song (note_status_taken).
void transport_send(uint8_t byte);
void transport_send_controller(uint8_t channel, uint8_t controller, uint8_t value);
// An exclusive message out on the line, F0 first, and the hold after it: one
// of the program's own resets, or one of the song's (its data in the image).
void send_exclusive_bytes(const uint8_t* bytes, uint16_t length);
void send_exclusive_of_song(const ImageReader& data, uint16_t length);

// Each interrupt counts a hold down by the counts it lasts.
inline void count_hold_down(uint32_t counts) {
    uint32_t left = transport.hold_counts;
    if (left != 0) transport.hold_counts = left > counts ? left - counts : 0;
}
// The song's clock stands: paused, or held for a seek or after an exclusive
// message. Each tick reads it before its pass, and virtual time when nothing
// is owed.
inline bool transport_clock_stands() {
    return transport.hold_counts != 0 || transport.paused || transport.seek_state == seek_holding;
}
// The song's clock moves on by `clock_ticks` passed on, at the tempo percent.
void advance_song_clock(uint32_t clock_ticks);

// The song has reached its end (every track done) or the loop's end: true
// when the repeat goes on, from the loop's start.
bool repeat_from_loop_start();
// Whether a loop ends at the tick about to be played.
inline bool loop_ends_here(uint32_t tick) { return tick == transport.loop_end_tick && transport.passes_left != 0; }

// The foreground's requests.
void transport_toggle_pause();
void transport_step_tempo(int16_t percent);
