// What a binding that names the song outside the screen says of its header.
#pragma once
#include <stdint.h>

#include "song/song_file.h"

struct SongFacts {
    uint16_t format;
    uint16_t tracks;
    uint16_t time_base;  // as the file gives it
};

inline SongFacts song_facts(const SongFile& song, uint16_t file_time_base) {
    return SongFacts{song_format(song), uint16_t(song.track_count), file_time_base};
}
