// Reads one Standard MIDI File whole into the song image and describes its
// tracks. The image is walked in place by everything after this.
#include <string.h>

#include "platform/platform.h"
#include "song/song_file.h"

#define song_assert(e) ((e) ? (void)0 : plat_assert_failed(#e, __FILE__, __LINE__))

static const uint32_t header_bytes = 14;  // "MThd", length, format, tracks, division
static const uint16_t probe_size = 144;
static const uint16_t prefix_size = 128;  // a MacBinary header in front of the song

// Field of the image read as the PC reads it, then put in big-endian order.
static uint32_t image_be32(ImageReader at) {
    uint32_t raw = 0;
    for (int i = 0; i < 4; ++i) raw |= uint32_t(reader_take(at)) << (8 * i);
    return swap32(raw);
}

static uint16_t image_be16(ImageReader at) {
    uint16_t low = reader_take(at);  // two statements: the order of the reads matters
    uint16_t high = reader_take(at);
    return swap16(uint16_t(low | high << 8));
}

ImageReader song_whole_image(const SongFile* song) {
    return ImageReader{song->image, image_is_null(song->image) ? 0 : song->image_size};
}

void song_next_chunk(ImageReader* chunk) {
    if (chunk->left < 8) {  // no head, so no length to step by
        reader_skip(*chunk, chunk->left);
        return;
    }
    uint32_t length = image_be32(ImageReader{image_step(chunk->pos, 4), 4});
    reader_skip(*chunk, 8);
    reader_skip(*chunk, length);  // a length past the image ends there
}

ImageReader song_chunk_data(const ImageReader& chunk) {
    if (chunk.left < 8) return ImageReader{image_null(), 0};
    uint32_t length = image_be32(ImageReader{image_step(chunk.pos, 4), 4});
    uint32_t room = chunk.left - 8;
    return ImageReader{image_step(chunk.pos, 8), length < room ? length : room};
}

uint32_t parse_varlen(const ImageReader& at, uint32_t* value_out) {
    ImageReader r = at;
    uint32_t value = reader_take_varlen(r);
    if (value_out) *value_out = value;
    return at.left - r.left;
}

uint32_t read_all_far(int16_t handle, ImagePos buffer, uint32_t length) {
    uint32_t total = 0;
    while (length != 0) {
        uint16_t piece = length < 32768u ? uint16_t(length) : uint16_t(32768u);
        int32_t got = plat_file_read_image(handle, buffer, piece);
        if (got < 0) break;
        total += uint32_t(got);
        if (uint32_t(got) < piece) break;
        buffer = image_step(buffer, uint32_t(got));
        length -= uint32_t(got);
    }
    return total;
}

void song_free(SongFile* song) {
    if (song->title) plat_near_free(song->title);
    if (!image_is_null(song->image)) plat_image_free(song->image);
    if (song->filename) plat_near_free(song->filename);
    song->track_count = 0;
    song->format = 0;
    song->time_base = 0;
    for (SongTrack& track : song->tracks) track = SongTrack{image_null(), 0};
    song->image = image_null();
    song->filename = nullptr;
    song->title = nullptr;
    song->image_size = 0;
    song->system_error = 0;
    song->detail = song_detail_none;
    song->damage = SongDamage{0, 0, 0, 0};
}

static bool probe_has_signature(const uint8_t* probe, int32_t got, uint16_t at) {
    // Bytes the file did not supply are not data.
    return got >= int32_t(at + 4) && memcmp(probe + at, "MThd", 4) == 0;
}

static uint32_t little_endian32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Where the song lies in the file: its header chunk's offset, and how many
// bytes from there on are the song's (to the end of the file, or a RIFF
// file's data chunk).
struct SongSpan {
    uint32_t start;
    uint32_t length;  // song_to_file_end: whatever follows
    // A RIFF MIDI file's own title: its DISP chunk's text, else its INFO
    // list's name (INAM); title_length 0 for none.
    uint32_t title_at;
    uint16_t title_length;
};
static const uint32_t song_to_file_end = 0xFFFFFFFFu;

// A RIFF file of form RMID holds the Standard MIDI File as its "data" chunk.
// The chunks are walked by their sizes (each padded to an even length) as far
// as the file goes; one that runs past the file ends the walk.
// A title longer than this is cut: the screen shows 60 characters of it.
static const uint16_t riff_title_most = 255;

// The song is the first data chunk. The title is looked for in every chunk,
// INFO lists walked into (their chunks follow one another up to the next
// chunk of the file), and the walk for it stops quietly at a chunk that runs
// past the file once the song is found.
static bool find_riff_data(int16_t handle, SongSpan* span) {
    int32_t file_length = plat_file_seek_end(handle);
    if (file_length < 0) return false;
    uint32_t end = uint32_t(file_length);
    bool found = false, displayed = false;
    uint32_t at = 12;  // behind "RIFF", its size, "RMID"
    while (at <= end && end - at >= 8) {
        uint8_t head[12];  // the chunk's type and size, and its first four bytes
        if (!plat_file_seek(handle, at) || plat_file_read(handle, head, 12) < 8) return found;
        uint32_t size = little_endian32(head + 4);
        if (size > end - at - 8) return found;
        uint32_t text_at = 0, text_length = 0;
        if (!found && memcmp(head, "data", 4) == 0) {
            span->start = at + 8;
            span->length = size;
            found = true;
        } else if (memcmp(head, "LIST", 4) == 0 && size >= 4 && memcmp(head + 8, "INFO", 4) == 0) {
            at += 12;
            continue;
        } else if (memcmp(head, "DISP", 4) == 0 && size > 4 && little_endian32(head + 8) == 1) {
            // Clipboard format 1: plain text.
            text_at = at + 12, text_length = size - 4;
            displayed = true;
        } else if (memcmp(head, "INAM", 4) == 0 && !displayed) {
            text_at = at + 8, text_length = size;
        }
        if (text_length) {
            span->title_at = text_at;
            span->title_length = uint16_t(text_length < riff_title_most ? text_length : riff_title_most);
        }
        at += 8 + size + (size & 1);
    }
    return found;
}

// A RIFF MIDI file's own title, for a song that has none in its first track.
static void read_riff_title(SongFile* song, int16_t handle, const SongSpan& span) {
    if (song->title || span.title_length == 0 || !plat_file_seek(handle, span.title_at)) return;
    char* title = static_cast<char*>(plat_near_alloc(size_t(span.title_length) + 1));
    if (!title) return;  // no memory for the copy: no title
    int32_t got = plat_file_read(handle, title, span.title_length);
    title[got > 0 ? got : 0] = 0;
    if (!title[0]) {
        plat_near_free(title);
        return;
    }
    song->title = title;
}

static bool probe_is_rmid(const uint8_t* probe, int32_t got) {
    return got >= 12 && memcmp(probe, "RIFF", 4) == 0 && memcmp(probe + 8, "RMID", 4) == 0;
}

static int16_t invalid(SongFile* song, int16_t detail) {
    song->detail = detail;
    return song_invalid_format;
}

// Finds the song: "MThd" at the start of the file, the data chunk of a RIFF
// MIDI file, or "MThd" behind the prefix; and checks its header. song_loaded
// with *span set, or the reason it is no song.
static int16_t find_header(int16_t handle, SongSpan* span, SongFile* song) {
    uint8_t probe[probe_size];
    int32_t got = plat_file_read(handle, probe, probe_size);
    if (got < 0) {  // opened but unreadable: as good as not opened
        song->system_error = int16_t(got);
        return song_cannot_open;
    }
    const uint8_t* header = probe;
    int32_t header_got = got;
    *span = SongSpan{0, song_to_file_end, 0, 0};
    if (probe_has_signature(probe, got, 0)) {
    } else if (probe_is_rmid(probe, got) && find_riff_data(handle, span)) {
        // The chunk's own first bytes, no more than it holds.
        header_got = plat_file_seek(handle, span->start) ? plat_file_read(handle, probe, header_bytes) : -1;
        if (header_got > int32_t(span->length)) header_got = int32_t(span->length);
        if (!probe_has_signature(probe, header_got, 0)) return invalid(song, song_riff_without_midi);
    } else if (probe_has_signature(probe, got, prefix_size)) {
        *span = SongSpan{prefix_size, song_to_file_end, 0, 0};
        header = probe + prefix_size;
        header_got = got - prefix_size;
    } else {
        return invalid(song, got >= 4 && memcmp(probe, "RIFF", 4) == 0 ? song_riff_without_midi : song_no_header);
    }
    // A file too short for the header it claims is not a song.
    if (header_got < int32_t(header_bytes)) return invalid(song, song_header_cut);
    uint16_t format = swap16(uint16_t(header[8] | header[9] << 8));
    return format > 2 ? invalid(song, song_unknown_format) : int16_t(song_loaded);
}

// Reads the song's bytes from the header on into a block of its own.
static int16_t read_image(SongFile* song, int16_t handle, const SongSpan& span) {
    int32_t file_length = plat_file_seek_end(handle);
    if (file_length == plat_file_too_long) return song_no_memory;  // a song that does not fit, as on the PC
    if (file_length < int32_t(span.start + header_bytes)) return invalid(song, song_header_cut);
    uint32_t image_length = span.length;
    if (image_length == song_to_file_end) image_length = uint32_t(file_length) - span.start;
    song->image = plat_image_alloc(image_length);
    if (image_is_null(song->image)) return song_no_memory;
    uint32_t read = 0;
    if (plat_file_seek(handle, span.start)) read = read_all_far(handle, song->image, image_length);
    // A file that shrank, or failed, while it was read is the bytes that came:
    // nothing beyond them is ever taken as song data.
    if (read < header_bytes) {
        plat_image_free(song->image);
        song->image = image_null();
        return invalid(song, song_header_cut);
    }
    song->image_size = read;
    return song_loaded;
}

int16_t song_load(SongFile* song, const char* path) {
    song_free(song);
    if (!path) return song_cannot_open;

    size_t length = strlen(path);
    song->filename = static_cast<char*>(plat_near_alloc(length + 1));
    song_assert(song->filename);
    memcpy(song->filename, path, length + 1);

    int16_t handle = plat_file_open(song->filename);
    if (handle < 0) {
        song->system_error = handle;
        return song_cannot_open;
    }
    SongSpan span;
    int16_t result = find_header(handle, &span, song);
    if (result == song_loaded) result = read_image(song, handle, span);
    if (result == song_loaded) {
        song_find_title(song);
        read_riff_title(song, handle, span);
    }
    plat_file_close(handle);
    if (result != song_loaded) return result;

    build_track_table(song);
    return song_loaded;
}

// What is wrong with track `number`'s chunk, where nothing was before.
static void note_damage(SongDamage& damage, uint8_t number, const ImageReader& chunk, const ImageReader& data) {
    if (chunk.left < 8) {
        // After a track the file ends inside, the later ones are missing by that.
        if (!damage.missing_track && !damage.cut_track) damage.missing_track = number;
    } else if (data.left < chunk.left - 8 ? false : image_be32(ImageReader{image_step(chunk.pos, 4), 4}) > data.left) {
        if (!damage.cut_track) damage.cut_track = number;
    } else if (!damage.unended_track) {
        // End of Track is the last event: its three bytes end the chunk.
        bool ended = data.left >= 4 &&
                     (image_be32(ImageReader{image_step(data.pos, data.left - 4), 4}) & 0xFFFFFFu) == 0xFF2F00u;
        if (!ended) damage.unended_track = number;
    }
}

void build_track_table(SongFile* song) {
    if (image_is_null(song->image)) return;
    ImageReader chunk = song_whole_image(song);
    song->format = image_be16(ImageReader{image_step(chunk.pos, 8), 2});
    song->track_count = int16_t(image_be16(ImageReader{image_step(chunk.pos, 10), 2}));
    song->time_base = image_be16(ImageReader{image_step(chunk.pos, 12), 2});
    if (song->track_count > max_tracks) {
        song->track_count = max_tracks;
        song->detail = song_tracks_left_out;
    }
    SongDamage& damage = song->damage;
    for (int16_t i = 0; i < max_tracks; ++i) {
        song->tracks[i] = SongTrack{image_null(), 0};
        if (i >= song->track_count) continue;
        song_next_chunk(&chunk);
        ImageReader data = song_chunk_data(chunk);
        song->tracks[i] = SongTrack{data.pos, data.left};  // null past the image
        note_damage(damage, uint8_t(i + 1), chunk, data);
    }
    // Bytes behind the last chunk, unless they are the tracks left out.
    if (song->track_count > 0 && song->detail != song_tracks_left_out && !damage.missing_track && !damage.cut_track) {
        song_next_chunk(&chunk);
        damage.bytes_after = chunk.left;
    }
}
