// Program control: start-up and the playback of one song.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The song path as given, with ".mid" appended when it holds no '.'. Writes at
// most `size` bytes; returns false (and leaves `out` empty) when it does not fit.
bool complete_path(const char* argument, char* out, size_t size);

int16_t play_song(const char* path);
void all_notes_off();
// Elapsed whole seconds between two BIOS tick counts, as the playback loop shows them.
uint32_t elapsed_seconds(uint32_t start_ticks, uint32_t now_ticks);

// The program: the banner without an argument (or with "/?", as DOS programs
// take it), or start-up with the first.
int tavrik_main(int argc, char** argv);

// After each song: its name as given and the message it could not be loaded
// with (null when it played). True to go on with the next song.
typedef bool (*AfterSong)(const char* argument, const char* load_error, void* context);
// Start-up, then `count` songs in turn: the serial port, the display, the
// fonts and the calibration once, then each song from loading to tear-down,
// `after_song` (when not null) between them. Returns the exit status: 0, or
// 1 when there is no serial port, the line cannot be calibrated or a song
// could not be loaded.
int tavrik_start(const char* const* arguments, int count, AfterSong after_song, void* context);
