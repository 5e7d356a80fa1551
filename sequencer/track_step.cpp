/*
 * Fills a caller's cursor table from the song's tracks, the state step_track starts from.
 */
#include "sequencer/track_step.h"

void start_track_cursors(TrackCursor* cursors, const SongFile& song) {
    for (int16_t i = 0; i < max_tracks; ++i) {
        TrackCursor& cursor = cursors[i];
        ImageReader data = song_track_data(song.tracks[i]);
        cursor.running_status = 0;
        // Taking the delta moves data on, so pos and left must be stored after it.
        cursor.wait_ticks = image_is_null(data.pos) ? 0 : reader_take_varlen(data);
        cursor.next_event = data.pos;
        cursor.bytes_left = data.left;
    }
}
