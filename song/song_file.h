// The loaded song and the song-file operations.
#pragma once
#include <stdint.h>

#include "platform/image_pos.h"
#include "song/image_reader.h"

enum : int16_t { max_tracks = 32 };

// One track as the file gives it: the data of its chunk (the 8-byte head left
// out), cut at the end of the image. A chunk whose head lies past the image
// gives no data (a null start).
struct SongTrack {
    ImagePos start;
    uint32_t length;
};

// What of a loaded song is damaged, each 0 where it is not: the first track
// (counted from 1) whose chunk the file ends inside, the first the file ends
// before, the first whose chunk does not end with End of Track (its last
// three bytes), and the bytes after the last track's chunk. Such a song
// still plays what is there.
struct SongDamage {
    uint8_t cut_track, missing_track, unended_track;
    uint32_t bytes_after;
};

struct SongFile {
    int16_t track_count;  // the header's count, capped at 32
    uint16_t format;      // 0, 1, or 2: each track a sequence of its own, played in turn
    uint16_t time_base;   // the header's division, taken as ticks per quarter note
    SongTrack tracks[max_tracks];  // slots from track_count on are empty
    ImagePos image;       // the file's bytes from "MThd" on; null when none is loaded
    char* filename;       // copy of the path given to song_load
    char* title;          // the song title, or null
    uint32_t image_size;  // bytes of the image that the file supplied
    // Why the file could not be opened or read: the file operations' negative
    // error, 0 when none failed.
    int16_t system_error;
    // What was wrong with the file beyond its load code: why it is no song,
    // or what of a loaded one is left out; song_detail_none when nothing.
    int16_t detail;
    SongDamage damage;
};

enum SongLoadDetail : int16_t {
    song_detail_none = 0,
    song_no_header,          // no "MThd" at offset 0 or 128, and no RIFF file
    song_riff_without_midi,  // a RIFF file with no Standard MIDI File in a data chunk
    song_header_cut,         // the file ends inside the header
    song_unknown_format,     // a format above 2
    song_tracks_left_out,    // loaded, with more than 32 tracks
};

enum SongLoadCode : int16_t {
    song_loaded = 0,
    song_cannot_open = -1,
    song_invalid_format = -2,
    song_no_memory = -3,
    song_list_names_itself = -4,  // a list file that names itself, or lists nested too deep
};

int16_t song_load(SongFile* song, const char* path);
// The header's format of a loaded song: 0, 1 or 2 (read where it is asked
// for: the PC never asks).
inline uint16_t song_format(const SongFile& song) {
    ImageReader format = {image_step(song.image, 8), 2};
    return uint16_t(reader_peek(format, 0) << 8 | reader_peek(format, 1));
}
void song_free(SongFile* song);
void build_track_table(SongFile* song);
void song_find_title(SongFile* song);
uint16_t song_rescale(SongFile* song, uint16_t new_time_base);

// Variable-length quantity at the reader's position, bytes past its bound not
// taken; returns the bytes it occupies (0 at the bound) and stores the value
// (low 31 bits) when value_out is not null. The reader is not moved.
uint32_t parse_varlen(const ImageReader& at, uint32_t* value_out);

// Reads `length` bytes of the file into the image in pieces of at most 32 KB
// (what one read of the PC takes); returns the bytes that came.
uint32_t read_all_far(int16_t handle, ImagePos buffer, uint32_t length);

inline uint16_t swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The image as a whole.
ImageReader song_whole_image(const SongFile* song);
// Moves `chunk` (the reader at a chunk's head) to the next chunk's head.
void song_next_chunk(ImageReader* chunk);
// The data of the chunk whose head `chunk` is at, cut at the end of the image.
// A chunk whose head does not fit gives an empty reader with a null position.
ImageReader song_chunk_data(const ImageReader& chunk);
// The data of a track slot, as a reader bounded by the track's end.
inline ImageReader song_track_data(const SongTrack& track) { return ImageReader{track.start, track.length}; }
