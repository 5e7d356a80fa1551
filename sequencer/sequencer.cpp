// Turns the song image into the MIDI byte stream, one tick at a time.
#include "sequencer/sequencer.h"

#include "midi_out/midi_out.h"
#include "platform/platform.h"
#include "sequencer/chase.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/thru.h"
#include "sequencer/transport.h"
#include "sequencer/track_step.h"

TrackCursor track_cursors[max_tracks];
// A tick that a hold broke off, and the slot it goes on from: a track's
// own events may go on at slot 0, so the slot alone cannot say so.
static bool tick_broken_off;
static uint8_t resume_slot;
// The track just serviced stopped at an event still due at this tick.
static bool track_broke_off;
// The song's own running status on the line, kept once a seek, a pause or a
// loop's return takes the line with channel messages of its own: the song's
// last status as the monitor read it then (0: none), and the last status
// taken, which is still the line's while the monitor's last is that one.
static uint8_t song_status_kept, status_taken;
bool song_status_taken;

void note_status_taken(uint8_t status) {
    uint8_t last = monitor_buffer[0];
    if (!song_status_taken || last != status_taken) song_status_kept = last >= 0x80 && last < 0xF0 ? last : 0;
    status_taken = status;
    song_status_taken = true;
}

bool sequencer_tick_broken_off() { return tick_broken_off; }
void sequencer_new_position() {
    tick_broken_off = false;
    resume_slot = 0;
}

void load_track_cursors(const SongFile& song) {
    start_track_cursors(track_cursors, song);
    player.time_base = song.time_base;
    song_status_taken = false;
    tick_broken_off = false;
    resume_slot = 0;
}

// Inlined: it carries most bytes of a pass.
__attribute__((always_inline)) static inline void send_counted(ImageReader& r, uint16_t count) {
    // A length that runs past the end of the track sends what is there.
    while (count-- && !reader_done(r)) midi_send(reader_take(r));
}

// Sends the channel message at r (`bytes` the four from there on, as
// peek_event_bytes gives them) with this status, its data bytes from
// `data_at` on (1 behind its status byte, 0 under running status), and takes
// the delta after it. Most bytes of a dense passage come this way: the
// message and a one-byte delta are read at once before the first byte goes
// out, and stepped over at once, which costs less than a step for each byte.
// The status byte always goes out on the line, its frames and the data
// bytes' back to back; a message cut by the end of the track sends what is
// there.
// After a seek, a pause or a loop's return, whose own messages took the
// line's running status: the song's is sent again, or where the song left
// none (the module ignored such data), the data bytes are dropped.
__attribute__((noinline)) static void send_without_status(uint32_t bytes, uint8_t count) {
    if (song_status_taken) {
        song_status_taken = false;
        if (monitor_buffer[0] == status_taken) {
            if (song_status_kept == 0) {
                song_status_taken = true;
                return;
            }
            midi_send(song_status_kept);
        }
    }
    midi_send_message(bytes << 8, count);
}

// A message that does not go straight out: data with no status in its
// track, or any while the mixer acts.
__attribute__((noinline)) static void send_through_mixer(uint32_t bytes, uint8_t status, uint16_t data_at,
                                                          uint8_t count) {
    if (status < 0x80) return send_without_status(bytes, count);
    mixer_send_message(data_at ? bytes : bytes << 8 | status, count);
}

__attribute__((always_inline)) static inline uint32_t play_channel_message(ImageReader& r, uint32_t bytes,
                                                                           uint8_t status, uint16_t data_at) {
    uint16_t whole = uint16_t(data_at + midi_channel_data_bytes(status));
    uint16_t length = whole > r.left ? uint16_t(r.left) : whole;
    uint16_t data = uint16_t(length - data_at);

    // The delta when it is one byte (a quantity is below 80000000h), else
    // taken after the sends.
    uint32_t delta = 0xFFFFFFFFu;
    uint16_t step = length;
    if (length < r.left) {
        uint8_t next = uint8_t(bytes >> (8 * length));
        if (!midi_varlen_continues(next)) delta = next, ++step;
    }
    reader_step_near(r, step);

    // The message as it goes out, the status first: under running status the
    // image holds its data bytes alone. Bytes past its length are not sent.
    // Data bytes with no status in their track land on the line's running
    // status, as the song left it.
    if (__builtin_expect(status < mixer_gate, 0)) send_through_mixer(bytes, status, data_at, uint8_t(data + 1));
    else midi_send_message(data_at ? bytes : bytes << 8 | status, uint8_t(data + 1));
    return delta != 0xFFFFFFFFu ? delta : reader_take_varlen(r);
}

// After a second of exclusive data on the line (3125 bytes), which a machine
// whose speed changed meanwhile sent at a wrong rate, the line's timing is
// checked before the next exclusive message, while the line is idle. Where
// it can no longer be timed, the pass stops and playback ends.
static const uint32_t exclusive_check_bytes = 3125;

static void check_line_after_exclusive_data() {
    if (player.exclusive_unchecked < exclusive_check_bytes) return;
    player.exclusive_unchecked = 0;
    if (!midi_check()) player.stopping = true;
}

uint32_t tempo_event_value(ImageReader data) {
    uint32_t tempo = uint32_t(reader_take(data)) << 16;
    tempo |= uint32_t(reader_take(data)) << 8;
    return tempo | reader_take(data);
}

// Sends (or applies) the event whose first byte b, F0h or above, has just
// been taken from r.
static void play_other_event(ImageReader& r, uint8_t b) {
    if (b == 0xFF) {
        uint8_t type = reader_take(r);
        uint16_t length = reader_take_length(r);
        ImageReader data = r;
        // A tempo takes the three bytes after the length whatever the length
        // says, if the track holds them.
        if (type == 0x51 && data.left >= 3) set_tempo(tempo_event_value(data));
        reader_skip(r, length);
    } else if (b == 0xF0) {
        uint16_t length = reader_take_length(r);
        check_line_after_exclusive_data();
        midi_send(b);
        ImageReader data = r;
        uint16_t in_track = r.left < length ? uint16_t(r.left) : length;
        send_counted(r, length);
        if (chase_follows) chase_follow_exclusive(data, in_track);
        hold_after_exclusive(data, length);
        player.exclusive_unchecked = player.exclusive_unchecked + length;
    } else if (b == 0xF7) {
        uint16_t length = reader_take_length(r);
        check_line_after_exclusive_data();
        send_counted(r, length);  // the escape byte itself is not sent
        player.exclusive_unchecked = player.exclusive_unchecked + length;
    } else {
        midi_send(b);
        send_counted(r, midi_common_data_bytes(b));
    }
}

// Asked before each event: a request to stop ends a long pass (a run of long
// exclusive messages at one moment) between two messages, never inside one.
bool stop_asked() { return player.stopping || plat_stop_requested(); }

// The sequencer's sink: every event goes out on the line as it comes.
bool service_track(TrackCursor* cursor);

struct PlaySink {
    STEP_INLINE static bool stop() { return stop_asked(); }
    STEP_INLINE static uint32_t channel(ImageReader& r, uint32_t bytes, uint8_t status, uint16_t data_at) {
        return play_channel_message(r, bytes, status, data_at);
    }
    STEP_INLINE static void other(ImageReader& r, uint8_t b) { play_other_event(r, b); }
    // Only an exclusive message starts a hold.
    STEP_INLINE static bool holds() { return transport.hold_started; }
    STEP_INLINE static void broke_off() { track_broke_off = true; }
    static void start_tempo() { set_bpm(120); }
    static bool step(TrackCursor* cursor) { return service_track(cursor); }
};

bool service_track(TrackCursor* cursor) {
    PlaySink sink;
    return step_track(cursor, sink);
}

// The song's position moves on by the tick about to be played.
static void count_song_tick() {
    player.song_tick = player.song_tick + 1;
    uint32_t low = player.song_counts_low, added = low + player.song_tick_counts;
    player.song_counts_low = added;
    if (added < low) player.song_counts_high = player.song_counts_high + 1;
}

// The next track that waits to play as a sequence of its own starts; a hold
// that its first events ask for breaks the tick off at its slot.
static uint32_t start_next_sequence() {
    uint32_t later = player.later_tracks;
    PlaySink sink;
    int slot = 0;
    uint32_t next = start_later_track(track_cursors, later, sink, slot);
    player.later_tracks = later;
    if (track_broke_off) {
        resume_slot = uint8_t(slot);
        tick_broken_off = true;
    }
    track_broke_off = false;
    return next;
}

void service_tracks() {
    uint32_t pass = player.pass_count + 1;
    player.pass_count = pass;
    plat_pass_started(pass);
    if (__builtin_expect(thru_running(), 0)) return thru_pass();
    if (!transport_pass()) return;
    uint32_t mask = player.active_tracks;
    int first = tick_broken_off ? resume_slot : 0;
    if (!tick_broken_off) {
        if (mask != 0 && loop_ends_here(player.song_tick) && repeat_from_loop_start()) return;
        if (player.song_tick >= chase_save_due) chase_save_state();
        count_song_tick();
    }
    transport.hold_started = false;
    uint32_t next = mask;
    for (int i = first; i < max_tracks; ++i) {
        uint32_t bit = uint32_t(1) << i;
        if ((mask & bit) && service_track(&track_cursors[i])) next &= ~bit;
        if (transport.hold_started) {
            // The tick breaks off here: this track again if it still has
            // events at it, else the next one.
            resume_slot = uint8_t(track_broke_off ? i : i + 1);
            track_broke_off = false;
            if (resume_slot < max_tracks) {
                tick_broken_off = true;
                player.active_tracks = next;
                return;
            }
        }
    }
    tick_broken_off = false;
    resume_slot = 0;
    if (mask != 0 && next == 0) next = start_next_sequence();
    if (mask != 0 && next == 0 && repeat_from_loop_start()) return;
    player.active_tracks = next;
    if (mask != 0 && next == 0) plat_playback_ended();
}
