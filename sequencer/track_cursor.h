// The hand-over point between the song file and the sequencer: one cursor per
// track slot, slot i belonging to bit i of active_tracks.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"
#include "song/song_file.h"

struct TrackCursor {
    uint32_t wait_ticks;      // ticks still to pass before next_event is due
    ImagePos next_event;      // first byte of the next event; null = no track
    uint16_t running_status;  // low byte: last channel status byte, 0 at start
    // Bytes from next_event to the end of the track's chunk, cut at the end of
    // the image: no walk of the track reads past them.
    uint32_t bytes_left;
};

extern TrackCursor track_cursors[max_tracks];

// Sets every cursor to the start of its track of `song` (its first delta
// time taken as the wait), and the tick clock to the song's time base.
void load_track_cursors(const SongFile& song);
// The same into a table of the caller's (a walk of the song that sends nothing).
void start_track_cursors(TrackCursor* cursors, const SongFile& song);
