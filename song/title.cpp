// The song title: the first Text or Sequence/Track Name event at the very
// start of the first track chunk.
#include "platform/platform.h"
#include "song/event_step.h"
#include "song/song_file.h"

static void take_title(SongFile* song, ImageReader& r) {
    uint16_t n = reader_take_length(r);
    if (n > r.left) n = uint16_t(r.left);  // text cut short by the end of its chunk
    // A title longer than the memory left is cut to what fits: the screen
    // shows only its start.
    char* title;
    while (!(title = static_cast<char*>(plat_near_alloc(size_t(n) + 1)))) {
        if (n < 64) return;  // no memory for a copy: no title
        n = uint16_t(n / 2);
    }
    bool stopped = false;
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t c = stopped ? 0 : reader_take(r);
        if (c == 0) stopped = true;
        title[i] = char(c);
    }
    title[n] = 0;
    song->title = title;
}

void song_find_title(SongFile* song) {
    if (image_is_null(song->image)) return;
    // The first chunk after the header, whatever its type or the track count.
    ImageReader chunk = song_whole_image(song);
    song_next_chunk(&chunk);
    ImageReader r = song_chunk_data(chunk);
    uint8_t running_status = 0;
    // The end of the chunk ends the search like End of Track.
    while (!reader_done(r)) {
        uint32_t delta = reader_take_varlen(r);
        if (delta != 0 || reader_done(r)) return;
        uint8_t b = reader_take(r);
        if (b == 0xFF) {
            uint8_t type = reader_peek(r, 0);
            if (reader_done(r) || type == 0x2F) return;
            if (type == 0x01 || type == 0x03) {
                reader_skip(r, 1);
                take_title(song, r);
                return;
            }
        }
        step_event(r, b, running_status);
    }
}
