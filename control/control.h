// Program control: start-up and the playback of one song.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The song path as given, with ".mid" appended when it holds no '.'. Writes at
// most `size` bytes; returns false (and leaves `out` empty) when it does not fit.
bool complete_path(const char* argument, char* out, size_t size);

// The song path buffer of start-up: the PC's 130 bytes, or room for any path
// the host can open.
#if defined(TAVRIK_DOS)
enum : size_t { path_buffer_size = 130 };
#else
enum : size_t { path_buffer_size = 4096 };
#endif

int16_t play_song(const char* path);
void all_notes_off();
// Elapsed whole seconds between two BIOS tick counts, as the playback loop shows them.
uint32_t elapsed_seconds(uint32_t start_ticks, uint32_t now_ticks);

int tavrik_main(int argc, char** argv);
