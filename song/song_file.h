// The loaded song and the song-file operations.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"
#include "song/image_reader.h"

struct SongFile {
    int16_t track_count;  // the header's count, capped at 32
    ImagePos image;       // the file's bytes from "MThd" on; null when none is loaded
    char* filename;       // copy of the path given to song_load
    char* title;          // the song title, or null
    uint32_t image_size;  // bytes of the image that the file supplied
};

enum SongLoadResult : int16_t {
    song_loaded = 0,
    song_cannot_open = -1,
    song_invalid_format = -2,
    song_no_memory = -3,
};

int16_t song_load(SongFile* song, const char* path);
void song_free(SongFile* song);
int16_t build_track_table(SongFile* song);
void song_find_title(SongFile* song);
uint16_t song_rescale(SongFile* song, uint16_t new_time_base);

// Variable-length quantity at the reader's position, bytes past its bound not
// taken; returns the bytes it occupies (0 at the bound) and stores the value
// (low 31 bits) when value_out is not null. The reader is not moved.
uint32_t parse_varlen(const ImageReader& at, uint32_t* value_out);

int32_t read_far(int16_t handle, ImagePos buffer, uint16_t count);
uint32_t read_all_far(int16_t handle, ImagePos buffer, uint32_t length);

inline uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The image as a whole, and the data of the chunk that starts `offset` bytes
// into it (its 8-byte head skipped), cut at the end of the image. A chunk whose
// head does not fit gives an empty reader with a null position.
ImageReader song_whole_image(const SongFile* song);
// Moves `chunk` (the reader at a chunk's head) to the next chunk's head.
void song_next_chunk(ImageReader* chunk);
ImageReader song_chunk_data(const ImageReader& chunk);
