// The songs of a run, walked one at a time: the arguments in turn, where an
// argument that ends in ".m3u" is a list file and, where the program finds
// the files a pattern matches (the PC), one with '*' or '?' in its last
// component is a pattern whose files play in name order. A list names one
// song a line (lines starting with '#' are skipped, the blanks around a name
// and a UTF-8 byte order mark at the start are not part of it, a relative
// name is relative to the list's folder) and may name lists and patterns in
// turn.
// Nothing is held but the place in each open list, so a run of any length
// costs the same few bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "control/control.h"
#include "platform/platform.h"

// Lists within lists: a list this deep that names another is taken as one
// that names itself (the same list by another spelling).
enum : int { song_list_depth = 3 };

struct SongListLevel {
    char path[plat_path_size];  // the list file, or the pattern
    bool pattern;
    bool matched;         // a pattern: whether any file has matched
    uint32_t next_line;   // a list: where its next line starts
    char last_match[13];  // a pattern: the name of the file given last
};

struct SongList {
    const char* const* arguments;
    int count;
    int next_argument;
    int depth;  // levels open
    SongListLevel levels[song_list_depth];
};

enum SongListEntry : uint8_t {
    list_end,     // no song is left
    list_song,    // a name to play as a song (".mid" added where it has no '.')
    list_match,   // a file that a pattern matched, to play as it is
    list_failed,  // a list or pattern that fails: its name, and *failure says why
};

void song_list_start(SongList* list, const char* const* arguments, int count);
// The next entry: *name is an argument itself, or a name made in `buffer`
// (at most `size` bytes).
SongListEntry song_list_next(SongList* list, char* buffer, size_t size, const char** name, SongLoadResult* failure);
// Whether the name is a list file's: it ends in ".m3u", in any case.
bool is_list_name(const char* name);
