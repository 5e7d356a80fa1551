// The one step of the song's tracks: the sequencer's passes, the chase's walk
// and the idle-time count all move the cursors on with it, so that each finds
// the events, the ends of the tracks and the starts of a format 2 song's
// sequences at the same ticks. What an event does is the sink's: the
// sequencer's sends it, the walk's records what it leaves the module holding.
//
// A sink gives:
//   bool stop();  asked before each event: true leaves it due
//   uint32_t channel(ImageReader& r, uint32_t bytes, uint8_t status, uint16_t data_at);
//       the channel message at r (`bytes` the four from there on, those past
//       the track's end 0; its data from `data_at` on, 0 under running
//       status), stepped over with the delta after it; returns the delta
//   void other(ImageReader& r, uint8_t b);  the rest of an event whose first
//       byte b (F0h or above) has just been taken
//   bool holds();  after such an event: true breaks the tick off behind it
//   void broke_off();  told when it has
//   void start_tempo();  a format 2 sequence starts at the starting tempo
//   bool step(TrackCursor*);  step_track with this sink, out of line: the
//       one copy of it that the sink's user keeps
#pragma once
#include <stdint.h>

#include "sequencer/track_cursor.h"
#include "song/image_reader.h"
#include "song/song_file.h"

#define STEP_INLINE __attribute__((always_inline)) inline

// The tracks that play from the song's start (bit i for slot i), and those
// that wait to play in turn once they have ended: a format 2 song's tracks
// each play as a sequence of their own, one after another.
struct FirstTracks {
    uint32_t active, later;
};
inline FirstTracks first_tracks(const SongFile& song) {
    bool in_turn = song.format == 2;
    return FirstTracks{in_turn ? 1u : 0xFFFFFFFFu, in_turn ? 0xFFFFFFFEu : 0};
}

// The last bytes of a track, fewer than four, as peek_event_bytes gives them.
// A copy in each user: a call the compiler sees the whole of costs the
// sequencer's loop no registers.
__attribute__((noinline, unused)) static uint32_t peek_last_bytes(const ImageReader& r) {
    uint32_t bytes = 0;
    for (uint16_t k = 0; k < r.left; ++k) bytes |= uint32_t(image_peek_near(r.pos, k)) << (8 * k);
    return bytes;
}

// The four bytes from r on, the first in the low byte, in one read; those
// past the end of the track read as 0.
inline uint32_t peek_event_bytes(const ImageReader& r) {
    return r.left >= 4 ? image_peek4(r.pos) : peek_last_bytes(r);
}

// The bytes a channel message takes from its first byte at r: its length,
// cut by the end of the track.
STEP_INLINE uint16_t channel_message_length(const ImageReader& r, uint8_t status, uint16_t data_at) {
    uint16_t length = uint16_t(data_at + midi_channel_data_bytes(status));
    return length > r.left ? uint16_t(r.left) : length;
}

inline void store_cursor(TrackCursor* cursor, const ImageReader& r) {
    cursor->next_event = r.pos;
    cursor->bytes_left = r.left;
}

// One tick of a track: its wait counted down, or the events due at it. True
// once the track has ended; the end of the track's chunk (or of the image)
// acts as End of Track, which ends it at the next tick.
template <class Sink>
STEP_INLINE bool step_track(TrackCursor* cursor, Sink& sink) {
    if (image_is_null(cursor->next_event)) return true;
    ImageReader r{cursor->next_event, cursor->bytes_left};
    if (reader_done(r) || reader_at_end_of_track(r)) return true;
    if (cursor->wait_ticks != 0) {
        --cursor->wait_ticks;
        return false;
    }
    for (;;) {
        // The end is only looked for behind an FF; for a stop the event stays due.
        uint32_t bytes = reader_done(r) ? 0 : peek_event_bytes(r);
        uint8_t b = uint8_t(bytes);
        if (reader_done(r) || (b == 0xFF && r.left >= 2 && uint8_t(bytes >> 8) == 0x2F) || sink.stop()) {
            cursor->wait_ticks = 0;
            store_cursor(cursor, r);
            return false;
        }
        uint32_t d;
        if (b < 0x80) {  // running status: b is the first data byte
            d = sink.channel(r, bytes, uint8_t(cursor->running_status), 0);
        } else if (b < 0xF0) {
            cursor->running_status = b;
            d = sink.channel(r, bytes, b, 1);
        } else {
            reader_step(r);
            sink.other(r, b);
            d = reader_take_varlen(r);
            // A hold after the event: the rest of this tick comes once it is
            // over, this track's events at it first.
            if (d == 0 && sink.holds() && !reader_done(r) && !reader_at_end_of_track(r)) {
                cursor->wait_ticks = 0;
                store_cursor(cursor, r);
                sink.broke_off();
                return false;
            }
        }
        if (d != 0) {
            cursor->wait_ticks = d - 1;
            store_cursor(cursor, r);
            return false;
        }
    }
}

// Once the tracks playing have ended: the next track of `later` starts where
// they ended, at the starting tempo, with its first events at once. Returns
// its bit (taken off `later` with those skipped), or 0 when none is left.
// `slot` is where it stands, for a sink that broke its tick off.
template <class Sink>
inline uint32_t start_later_track(TrackCursor* cursors, uint32_t& later, Sink& sink, int& slot) {
    for (int i = 0; later != 0; ++i) {
        uint32_t bit = uint32_t(1) << i;
        if (!(later & bit)) continue;
        later &= ~bit;
        if (image_is_null(cursors[i].next_event)) continue;
        sink.start_tempo();
        slot = i;
        if (!sink.step(&cursors[i])) return bit;
    }
    return 0;
}

// Ticks from the next one on in which every track of `mask` only counts its
// wait down: 0 when one is due or ends in the next tick, or none plays.
inline uint32_t idle_ticks_ahead(const TrackCursor* cursors, uint32_t mask) {
    if (mask == 0) return 0;
    uint32_t least = 0xFFFFFFFFu;
    for (const TrackCursor* cursor = cursors; mask != 0; ++cursor, mask >>= 1) {
        if (!(mask & 1)) continue;
        // What step_track finds before it counts a wait down.
        if (cursor->wait_ticks == 0 || image_is_null(cursor->next_event)) return 0;
        ImageReader r{cursor->next_event, cursor->bytes_left};
        if (reader_done(r) || reader_at_end_of_track(r)) return 0;
        if (cursor->wait_ticks < least) least = cursor->wait_ticks;
    }
    return least;
}

// The tracks of `mask` move on by `ticks` in which nothing is due.
inline void pass_idle_track_ticks(TrackCursor* cursors, uint32_t mask, uint32_t ticks) {
    for (TrackCursor* cursor = cursors; mask != 0; ++cursor, mask >>= 1)
        if (mask & 1) cursor->wait_ticks -= ticks;
}
