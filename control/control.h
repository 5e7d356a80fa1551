// Program control: start-up and the playback of one song.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The song path as given, with ".mid" appended when it holds no '.'. Writes at
// most `size` bytes; returns false (and leaves `out` empty) when it does not fit.
bool complete_path(const char* argument, char* out, size_t size);

// How each song is played, from the options; the same for every song.
struct PlayOptions {
    uint16_t tempo_percent;  // 25 to 400
    uint16_t passes;         // times each song plays; 0 until stopped
    bool repeat_given;       // passes was asked for (else loop points loop until stopped)
    bool loop_points;        // controller 111 and loopStart/loopEnd markers
    uint8_t reset;           // ResetKind sent before each song
    int32_t reset_wait_ms;   // hold after each reset message; -1: 100 with a reset, else 0
    uint16_t sysex_wait_ms;  // hold after every other exclusive message
};
extern PlayOptions play_options;
enum : uint16_t { max_wait_ms = 60000 };

// Reads one switch of the PC's command line ("/TEMPO=150"): false when it is
// none the program knows or its value is out of range.
bool take_switch(const char* text);

// How play_song ended: the song played (to its end, or ended by a key), it
// could not be loaded, or the previous song is asked for.
enum : int16_t { song_played = 0, song_not_loaded = 1, song_previous = 2 };
int16_t play_song(const char* path);
void all_notes_off();
// Elapsed whole seconds between two BIOS tick counts, as the playback loop shows them.
uint32_t elapsed_seconds(uint32_t start_ticks, uint32_t now_ticks);

// The program: the banner without an argument (or with "/?", as DOS programs
// take it), or start-up with the first.
int tavrik_main(int argc, char** argv);

// After each song: its name as given, the message it could not be loaded
// with (null when it played), and the index of the song to come (`count` when
// none follows). True to go on with it.
typedef bool (*AfterSong)(const char* argument, const char* load_error, int next, void* context);
// Start-up, then `count` songs in turn: the serial port, the display, the
// fonts and the calibration once, then each song from loading to tear-down,
// `after_song` (when not null) between them. Returns the exit status: 0, or
// 1 when there is no serial port or the line cannot be calibrated.
int tavrik_start(const char* const* arguments, int count, AfterSong after_song, void* context);
