// The status screen, the message box and console output.
#pragma once
#include <stdint.h>

#include "platform/mixer_settings.h"

struct PlayStatus;
struct SongFile;

// What the status screen shows of one channel, as last drawn.
struct ShownChannel {
    uint8_t velocity_level;
    uint16_t pitch_bend;
    uint16_t bank;
    uint8_t program;
    uint8_t modulation;
    uint8_t volume;
    uint8_t pan;
    uint8_t expression;
};

// The values last drawn on the status screen, so that a refresh redraws only
// what changed. The time of day and the date are packed for comparison: hour,
// minute and second in the three high bytes of shown_time; month and day in
// the two high bytes of shown_date, the four-digit year in its low half.
struct ScreenCache {
    uint8_t master_volume;
    uint16_t tempo_bpm;
    bool paused;  // whether "PAUSED" is shown
    MixerSettings mixer;
    uint8_t cursor;
    ShownChannel channels[16];
    uint32_t shown_time;
    uint32_t shown_date;
    uint32_t shown_seconds;
};

// The song's playing (the elapsed time, the tempo, the traffic, the pause)
// is drawn from the status given, the one the binding is given too; the
// channels and the master volume from what the monitor read back of the
// bytes sent.
void screen_draw_all(ScreenCache* cache, const SongFile* song, const PlayStatus& status);
// The beats per minute that the tempo field shows for a tempo in
// microseconds a quarter note played at `percent` of its speed.
uint16_t shown_bpm(uint32_t tempo, uint16_t percent = 100);
void screen_refresh(ScreenCache* cache, const PlayStatus& status);

// The field drawers: each reads its value (the status's, or the monitor's),
// stores it in the cache and draws it.
void draw_file_name(ScreenCache* cache, const char* name);
void draw_title(ScreenCache* cache, const char* title);
void draw_traffic(ScreenCache* cache, const PlayStatus& status);
void draw_elapsed(ScreenCache* cache);
void draw_clock(ScreenCache* cache);
void draw_master_volume(ScreenCache* cache);
void draw_tempo(ScreenCache* cache, const PlayStatus& status);
void draw_paused(ScreenCache* cache, const PlayStatus& status);
// The mixer's fields and the marks of the cursor's row, the muted and the
// soloed, from the status.
void draw_mixer(ScreenCache* cache, const PlayStatus& status);
void draw_velocity(ScreenCache* cache, uint8_t c);
void draw_bend(ScreenCache* cache, uint8_t c);
void draw_tone(ScreenCache* cache, uint8_t c);
void store_modulation(ScreenCache* cache, uint8_t c);
void draw_channel_volume(ScreenCache* cache, uint8_t c);
void draw_pan(ScreenCache* cache, uint8_t c);
void draw_expression(ScreenCache* cache, uint8_t c);

// The text that the file name and title fields show: the name from its last
// directory separator on, at most 20 characters; the title with each run of
// white space made one blank, at most 60 bytes. `out` holds 41 and 61 bytes.
void shown_file_name(const char* name, char* out);
void cleaned_title(const char* title, char* out);

// A one-line message in a white frame in the middle of the screen. Returns
// the number of characters that the formatting produced.
int show_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text of the message box last shown, whole ("" when none was).
const char* message_box_text();
// Formatted text on the console, each line feed preceded by a carriage return.
int console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
