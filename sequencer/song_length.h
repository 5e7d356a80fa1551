// How long a song lasts: its passes walked as the sequencer plays them, with
// the one track stepper, in virtual time and without a hold, a loop or a
// key. Nothing is sent and nothing of the player's state is touched, so a
// song can be measured beside another that plays.
#pragma once
#include <stdint.h>

#include "sequencer/sequencer.h"
#include "sequencer/track_cursor.h"
#include "song/song_file.h"

struct SongLengthWalk {
    const SongFile* song;
    TrackCursor cursors[max_tracks];
    uint32_t active, later;  // as the player's active and later tracks
    uint16_t percent;        // the speed, in percent of the song's own tempo
    ScaledTick tick;         // the timer's setting for the tempo in force
    // The reload value of the next interrupt: the tick's, or a count more
    // where the carried fraction has become whole.
    uint16_t divisor;
    uint16_t carry;
    uint64_t counts;  // timer input counts of the passes walked
};

// A walk of `song` (loaded, its time base converted as it plays) from its
// start, at `percent` of its tempo; the song must stay loaded while it runs.
void song_length_start(SongLengthWalk* walk, const SongFile& song, uint16_t percent = 100);
// Walks on by at most `steps` passes, a stretch of passes in which every track
// only waits counting as one: true once the song has ended, its length then
// in walk->counts.
bool song_length_walk(SongLengthWalk* walk, uint32_t steps);
// The timer input counts from the song's first pass to the end of its last,
// played at `percent` of its tempo: at 100, its length as the elapsed time
// counts it.
uint64_t song_length_counts(const SongFile& song, uint16_t percent = 100);
// Loads the song at `path` into `song` as play_song loads it for playing, a
// time base above 96 converted to 96: the load's code (song_loaded, or why
// it did not load).
int16_t song_load_to_measure(SongFile* song, const char* path);
