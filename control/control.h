// Program control: start-up and the playback of one song.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/mixer_settings.h"
#include "platform/platform.h"
#include "song/song_file.h"

// Where the last component of the path starts: after its last directory or
// drive separator (a trail byte of a double-byte character is none).
size_t last_component_start(const char* path);
// The song path as given, with ".mid" appended when it holds no '.'. Writes at
// most `size` bytes; returns false (and leaves `out` empty) when it does not fit.
bool complete_path(const char* argument, char* out, size_t size);

// How a song's loading ended: its code (song_loaded, song_cannot_open,
// song_invalid_format, song_no_memory) and, for a file that could not be
// opened or read, the machine's reason (a negative error of the file
// operations, or plat_error_name_too_long), 0 when there is none; and the
// loader's detail (song_detail_none when it has none).
struct SongLoadResult {
    int16_t code;
    int16_t system_error;
    int16_t detail;  // a SongLoadDetail: why beyond the code, for the host's message
    SongDamage damage;
    int16_t track_count;  // of a loaded song, for what its damage says
};
// Line `which` (from 0) of what a loaded song's damage says ("the file ends
// inside track 3 of 4: played what was there"), at most `size` bytes: false
// when there is no such line.
bool song_damage_line(const SongLoadResult& result, uint8_t which, char* out, size_t size);
// The message box's text for a load that failed, at most `size` bytes.
void load_result_message(const SongLoadResult& result, const char* path, char* out, size_t size);
// The message box for a load that failed, and the wait for a key: the key,
// or 0 when load_error_wait_ticks passed first.
uint16_t show_load_error(const SongLoadResult& result, const char* path);
// When not 0, a load error's box waits no longer than this many clock ticks
// (more songs follow on the PC).
extern uint32_t load_error_wait_ticks;

// How each song is played, from the options; the same for every song.
struct PlayOptions {
    uint16_t tempo_percent;  // 25 to 400
    uint16_t passes;         // times each song plays; 0 until stopped
    bool repeat_given;       // passes was asked for (else loop points loop until stopped)
    bool loop_points;        // controller 111 and loopStart/loopEnd markers
    uint8_t reset;           // ResetKind sent before each song
    int32_t reset_wait_ms;   // hold after each reset message; -1: 100 with a reset, else 0
    uint16_t sysex_wait_ms;  // hold after every exclusive message
    MixerSettings mixer = mixer_normal;  // as the run starts; the keys change it from there
};
extern PlayOptions play_options;
enum : uint16_t { max_wait_ms = 60000 };

// Reads one of the PC's switches for the options ("/TEMPO=150"): false when
// it is none of them or its value is out of range.
bool take_play_switch(const char* text);
// The mixer's values as both command lines give them: channels "1,10,16"
// (1 to 16, each bit c + 1 of *channels) and a transposition of -24 to 24
// semitones ("+2", "-12", "0"). False for anything else.
bool parse_channel_list(const char* text, uint16_t* channels);
bool parse_transpose(const char* text, int8_t* semitones);

// A key of the mixer's (Up and Down for the channel cursor, m, s, [ ], - + =)
// taken: true when it is one. The cursor, 0 to 15, stays from song to song.
bool take_mixer_key(uint16_t key);
extern uint8_t mixer_cursor;

// What the status screen and the binding are shown, the traffic and the
// mixer as they stand.
PlayStatus status_now(uint32_t elapsed_seconds, uint16_t tempo_bpm, bool paused);

// How play_song ended.
enum : int16_t {
    song_played = 0,      // to its end, or Enter or N
    song_not_loaded = 1,  // a load error, its box shown
    song_run_ended = 2,   // Esc, which ends the whole run
    song_previous = 3,    // P or Backspace: the song before
};
// One song from loading to tear-down, its load result stored in *result when
// it is not null.
int16_t play_song(const char* path, SongLoadResult* result = nullptr);
void all_notes_off();
// Elapsed whole seconds between two BIOS tick counts, as the playback loop shows them.
uint32_t elapsed_seconds(uint32_t start_ticks, uint32_t now_ticks);

// The banner: the program's name and what it is, then the usage line given
// (each machine's command line has its own).
void print_banner(const char* usage);
// The PC's command line: the banner without an argument (or with "/?", as DOS
// programs take it), or start-up with the first song, its switches taken
// from any place on the line.
int tavrik_main(int argc, char** argv);

// After each song: its name as given, how its loading ended, and the place
// in the run of the song to come (from 0; past the last when none follows).
// True to go on with it.
typedef bool (*AfterSong)(const char* argument, const SongLoadResult& result, int next, void* context);
// How the PC paces a run of several songs: the pause between two (/D), and
// how long a failed song's box waits for a key while more follow, in clock
// ticks. The host paces its runs itself.
struct RunPace {
    uint32_t pause_ticks;
    uint32_t message_ticks;
};
// Start-up, then the songs of the `count` arguments in turn (lists and
// patterns walked, see song_list.h): the MIDI output, the display and the
// fonts once, then each song from loading to tear-down, `after_song` (when
// not null) after each; Esc ends the run. Returns the exit status: 0, or 1
// when the output cannot be had (also when the line can no longer be timed
// during the run) or a song failed.
int tavrik_start(const MidiRequest& output, const char* const* arguments, int count, AfterSong after_song,
                 void* context, const RunPace* pace = nullptr);
// A run's frame, for the songs' and the monitor's alike: the output opened
// (false, with the refusal said, when it cannot be had); the monitor, the
// mixer as the options set it, the screen and its fonts; at the end the
// screen and the output closed, and 1 instead of `status` where the output
// failed during the run (said).
bool run_open_output(const MidiRequest& output);
void run_open_screen();
int run_close(int status);
// The monitor: the MIDI output and the input (the PC's MPU-401 at
// `input_port`) opened, then every byte of the input shown on the status
// screen, whose title names it, and passed on to the output, through the
// mixer, until Esc, a signal or the input's end; then the tear-down, as
// after a song. Returns the exit status: 0, or 1 when the output or the
// input cannot be had.
int tavrik_monitor(const MidiRequest& output, uint16_t input_port, const char* input_name);
