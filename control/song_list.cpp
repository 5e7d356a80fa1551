// The songs of a run: arguments, list files and patterns, one entry at a time.
#include "control/song_list.h"

#include <string.h>

#include "song/song_file.h"

void song_list_start(SongList* list, const char* const* arguments, int count) {
    list->arguments = arguments;
    list->count = count;
    list->next_argument = 0;
    list->depth = 0;
}

bool is_list_name(const char* name) {
    size_t n = strlen(name);
    return n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'm' && name[n - 2] == '3' &&
           (name[n - 1] | 0x20) == 'u';
}

// Where the last component of the path starts: after its last '\', '/' or
// drive (on the PC), a trail byte of a double-byte character not counted.
size_t last_component_start(const char* path) {
    size_t start = 0;
    for (size_t i = 0; path[i]; ++i) {
        if (plat_name_lead_byte(uint8_t(path[i])) && path[i + 1]) ++i;
        else if (plat_ends_directory(path[i])) start = i + 1;
    }
    return start;
}

static bool is_pattern(const char* name) {
    const char* last = name + last_component_start(name);
    return plat_expands_patterns() && (strchr(last, '*') || strchr(last, '?'));
}

// A name that does not start from the root of a drive or the file system.
static bool is_relative(const char* name) {
    return !plat_ends_directory(name[0]) && !(name[0] && name[1] == ':' && plat_ends_directory(':'));
}

enum LineResult : uint8_t { line_name, line_none, line_too_long, line_unreadable };

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The line without the blanks around it (in place), and its new length.
static int32_t trimmed(char* line, int32_t length) {
    while (length > 0 && is_blank(line[length - 1])) --length;
    int32_t start = 0;
    while (start < length && is_blank(line[start])) ++start;
    length -= start;
    memmove(line, line + start, size_t(length));
    line[length] = 0;
    return length;
}

// A list written by a Windows editor may start with UTF-8's byte order mark.
static bool byte_order_mark(const char* line, int32_t length) {
    return length >= 3 && uint8_t(line[0]) == 0xEF && uint8_t(line[1]) == 0xBB && uint8_t(line[2]) == 0xBF;
}

// The next song line of the list at `level` into `name`, after the list's
// folder where the line's name is relative. Each line is read afresh from the
// file, which is open only meanwhile; a line longer than `name` holds is read
// through in pieces.
static LineResult next_line(SongListLevel* level, char* name, size_t size) {
    int16_t handle = plat_file_open(level->path);
    if (handle < 0) return line_unreadable;
    size_t folder = last_component_start(level->path);
    char* line = name + folder;
    uint16_t room = uint16_t(size - folder - 1);
    LineResult result = line_none, long_line = line_name;  // line_name: no long line being read through
    for (;;) {
        int32_t got = plat_file_seek(handle, level->next_line) ? plat_file_read(handle, line, room) : -1;
        if (got < 0) result = line_unreadable;
        if (got <= 0) {
            if (got == 0 && long_line == line_too_long) result = line_too_long;
            break;
        }
        if (level->next_line == 0 && byte_order_mark(line, got)) {
            level->next_line = 3;
            continue;
        }
        int32_t length = 0;
        while (length < got && line[length] != '\n') ++length;
        level->next_line += uint32_t(length + (length < got));
        if (length == got && got == room) {  // no end in sight: a long line, read through
            if (long_line == line_name) long_line = line[0] == '#' ? line_none : line_too_long;
            continue;
        }
        if (long_line != line_name) {
            if (long_line == line_too_long) {
                result = line_too_long;
                break;
            }
            long_line = line_name;
            continue;
        }
        if (length > 0 && line[length - 1] == '\r') --length;
        if (line[0] == '#' || (length = trimmed(line, length)) == 0) continue;
        if (is_relative(line)) memcpy(name, level->path, folder);
        else memmove(name, line, size_t(length) + 1);
        result = line_name;
        break;
    }
    plat_file_close(handle);
    return result;
}

// The next file that the pattern at `level` matches, its folder before it.
static bool next_match(SongListLevel* level, char* name, size_t size) {
    char match[13];
    if (!plat_next_match(level->path, level->last_match, match)) return false;
    memcpy(level->last_match, match, sizeof match);
    size_t folder = last_component_start(level->path);
    if (folder + strlen(match) >= size) return false;
    memcpy(name, level->path, folder);
    memcpy(name + folder, match, strlen(match) + 1);
    level->matched = true;
    return true;
}

static SongListEntry fail(SongLoadResult* failure, int16_t code, int16_t system_error) {
    *failure = SongLoadResult{code, system_error, song_detail_none, SongDamage{}, 0};
    return list_failed;
}

// A list or pattern that fails, its name in `buffer`: the level may be opened
// for another before the name is used.
static SongListEntry fail_naming(const SongListLevel& level, char* buffer, size_t size, SongLoadResult* failure,
                                 int16_t system_error) {
    size_t length = strlen(level.path);
    if (length < size) memcpy(buffer, level.path, length + 1);
    return fail(failure, song_cannot_open, system_error);
}

// Opens a level for the list or pattern `name`: list_song (meaning go on), or
// the failure of a list that cannot be read or names itself.
static SongListEntry open_level(SongList* list, const char* name, bool pattern, SongLoadResult* failure) {
    bool repeated = list->depth == song_list_depth;
    for (int i = 0; i < list->depth; ++i) repeated |= strcmp(list->levels[i].path, name) == 0;
    if (repeated) return fail(failure, song_list_names_itself, 0);
    size_t length = strlen(name);
    if (length >= sizeof list->levels[0].path) return fail(failure, song_cannot_open, plat_error_name_too_long);
    if (!pattern) {
        int16_t handle = plat_file_open(name);
        if (handle < 0) return fail(failure, song_cannot_open, handle);
        plat_file_close(handle);
    }
    SongListLevel& level = list->levels[list->depth++];
    memcpy(level.path, name, length + 1);
    level.pattern = pattern;
    level.matched = false;
    level.next_line = 0;
    level.last_match[0] = 0;
    return list_song;
}

SongListEntry song_list_next(SongList* list, char* buffer, size_t size, const char** name, SongLoadResult* failure) {
    for (;;) {
        *name = buffer;
        if (list->depth == 0) {
            if (list->next_argument >= list->count) return list_end;
            *name = list->arguments[list->next_argument++];
        } else {
            SongListLevel& level = list->levels[list->depth - 1];
            if (level.pattern) {
                if (next_match(&level, buffer, size)) return list_match;
                --list->depth;
                if (level.matched) continue;
                // A pattern that matches nothing is a file that cannot be opened.
                return fail_naming(level, buffer, size, failure, 0);
            }
            LineResult line = next_line(&level, buffer, size);
            if (line == line_none) {
                --list->depth;
                continue;
            }
            if (line == line_too_long) return fail_naming(level, buffer, size, failure, plat_error_name_too_long);
            if (line == line_unreadable) {
                --list->depth;
                return fail_naming(level, buffer, size, failure, 0);
            }
        }
        bool pattern = is_pattern(*name);
        if (!pattern && !is_list_name(*name)) return list_song;
        SongListEntry opened = open_level(list, *name, pattern, failure);
        if (opened != list_song) return opened;
    }
}
