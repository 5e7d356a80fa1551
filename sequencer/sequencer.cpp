// Turns the song image into the MIDI byte stream, one tick at a time.
#include "sequencer/sequencer.h"

#include "midi_out/midi_out.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/transport.h"
#include "song/event_step.h"

TrackCursor track_cursors[max_tracks];
// The slot a tick that a hold broke off goes on from; 0 between ticks.
static uint8_t resume_slot;
// The track just serviced stopped at an event still due at this tick.
static bool track_broke_off;

void start_track_cursors(TrackCursor* cursors, const SongFile& song) {
    for (int16_t i = 0; i < max_tracks; ++i) {
        TrackCursor& cursor = cursors[i];
        ImageReader data = song_track_data(song.tracks[i]);
        cursor.running_status = 0;
        cursor.wait_ticks = image_is_null(data.pos) ? 0 : reader_take_varlen(data);
        cursor.next_event = data.pos;
        cursor.bytes_left = data.left;
    }
}

void load_track_cursors(const SongFile& song) {
    start_track_cursors(track_cursors, song);
    player.time_base = song.time_base;
    resume_slot = 0;
}

// Inlined: it carries most bytes of a pass.
__attribute__((always_inline)) static inline void send_counted(ImageReader& r, uint16_t count) {
    // A length that runs past the end of the track sends what is there.
    while (count-- && !reader_done(r)) midi_send(reader_take(r));
}

// Sends (or applies) the event at r, whose first byte is taken here.
static void play_event(ImageReader& r, uint16_t& running_status) {
    uint8_t b = reader_take(r);
    if (b < 0x80) {
        // Running status: the status byte always goes out on the line.
        midi_send(uint8_t(running_status));
        midi_send(b);
        if (midi_channel_data_bytes(uint8_t(running_status)) == 2 && !reader_done(r)) midi_send(reader_take(r));
    } else if (b < 0xF0) {
        running_status = b;
        midi_send(b);
        send_counted(r, midi_channel_data_bytes(b));
    } else if (b == 0xFF) {
        uint8_t type = reader_take(r);
        uint16_t length = reader_take_length(r);
        ImageReader data = r;
        // A tempo takes the three bytes after the length whatever the length
        // says, if the track holds them.
        if (type == 0x51 && data.left >= 3) {
            uint32_t tempo = uint32_t(reader_take(data)) << 16;
            tempo |= uint32_t(reader_take(data)) << 8;
            tempo |= reader_take(data);
            set_tempo(tempo);
        }
        reader_skip(r, length);
    } else if (b == 0xF0) {
        midi_send(b);
        uint16_t length = reader_take_length(r);
        ImageReader data = r;
        send_counted(r, length);
        hold_after_exclusive(data, length);
    } else if (b == 0xF7) {
        send_counted(r, reader_take_length(r));  // the escape byte itself is not sent
    } else {
        midi_send(b);
        send_counted(r, midi_common_data_bytes(b));
    }
}

// Asked before each event: a request to stop ends a long pass (a run of long
// exclusive messages at one moment) between two messages, never inside one.
bool stop_asked() { return player.stopping || plat_stop_requested(); }

static void store(TrackCursor* cursor, const ImageReader& r) {
    cursor->next_event = r.pos;
    cursor->bytes_left = r.left;
}

bool service_track(TrackCursor* cursor) {
    if (image_is_null(cursor->next_event)) return true;
    ImageReader r{cursor->next_event, cursor->bytes_left};
    // The end of the track's chunk (or of the image) acts as End of Track.
    if (reader_done(r) || reader_at_end_of_track(r)) return true;
    if (cursor->wait_ticks != 0) {
        --cursor->wait_ticks;
        return false;
    }
    for (;;) {
        if (reader_done(r) || reader_at_end_of_track(r)) {
            cursor->wait_ticks = 0;
            store(cursor, r);
            return false;  // ends at the next tick
        }
        if (stop_asked()) {
            cursor->wait_ticks = 0;  // the event stays due
            store(cursor, r);
            return false;
        }
        play_event(r, cursor->running_status);
        uint32_t d = reader_take_varlen(r);
        if (d == 0 && transport.hold_started && !reader_done(r) && !reader_at_end_of_track(r)) {
            // A hold after an exclusive message: the rest of this tick comes
            // once it is over, this track's events at it first.
            cursor->wait_ticks = 0;
            store(cursor, r);
            track_broke_off = true;
            return false;
        }
        if (d != 0) {
            cursor->wait_ticks = d - 1;
            store(cursor, r);
            return false;
        }
    }
}

// The song's position moves on by the tick about to be played.
static void count_song_tick() {
    player.song_tick = player.song_tick + 1;
    uint32_t low = player.song_counts_low, added = low + player.song_tick_counts;
    player.song_counts_low = added;
    if (added < low) player.song_counts_high = player.song_counts_high + 1;
}

// The next track that waits to play as a sequence of its own starts where the
// last one ended, at the starting tempo, with its first events at once. Returns
// its bit, or 0 when none is left; a hold that its first events ask for
// breaks the tick off at its slot.
static uint32_t start_later_track() {
    uint32_t later = player.later_tracks;
    for (int i = 0; later != 0; ++i) {
        uint32_t bit = uint32_t(1) << i;
        if (!(later & bit)) continue;
        later &= ~bit;
        player.later_tracks = later;
        if (image_is_null(track_cursors[i].next_event)) continue;
        set_bpm(120);
        bool ended = service_track(&track_cursors[i]);
        if (track_broke_off) resume_slot = uint8_t(i);
        track_broke_off = false;
        if (!ended) return bit;
    }
    return 0;
}

void service_tracks() {
    uint32_t pass = player.pass_count + 1;
    player.pass_count = pass;
    plat_pass_started(pass);
    if (!transport_pass()) return;
    uint32_t mask = player.active_tracks;
    int first = resume_slot;
    if (first == 0) {
        if (mask != 0 && loop_ends_here(player.song_tick) && repeat_from_loop_start()) return;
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
                player.active_tracks = next;
                return;
            }
        }
    }
    resume_slot = 0;
    if (mask != 0 && next == 0) next = start_later_track();
    if (mask != 0 && next == 0 && repeat_from_loop_start()) return;
    player.active_tracks = next;
    if (mask != 0 && next == 0) plat_playback_ended();
}
