#include "platform/host/host_display.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host_font.h"
#include "platform/host/host_window.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"

namespace {

uint8_t frame[16384];
bool open_headless;
bool frame_seen = true;  // by a window, a terminal, or a screenshot to come
bool kept_hidden;
uint32_t wait_limit_ms;   // how long a message box waits for its key, 0 for ever
char song_name[64];       // the song playing, as the terminal's status line names it
bool status_shown;
bool no_status_line;     // -q
uint64_t status_time_ms;
PlayStatus status;      // the last the logic gave for the song playing
bool status_given;

uint64_t monotonic_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000u + uint64_t(t.tv_nsec) / 1000000u;
}

// A job in the background leaves the terminal to the shell's prompt.
bool terminal_is_ours() {
    pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground == -1 || foreground == getpgrp();
}

void print_status(bool final) {
    char text[96];
    host_display_status_text(text, sizeof text);
    if (!text[0] || !terminal_is_ours() || no_status_line) return;
    fprintf(stderr, "\r%s%s%s\033[K%s", song_name, song_name[0] ? "  " : "", text, final ? "\n" : "");
    fflush(stderr);
    status_shown = !final;
}

}  // namespace

void host_display_status_text(char* out, unsigned size) {
    if (!status_given) {
        if (size) out[0] = 0;
        return;
    }
    uint32_t s = status.elapsed_seconds;
    snprintf(out, size, "Time %02u:%02u:%02u  Tempo %3u  Traffic %8.8lX", unsigned((s / 3600) & 0xFFFF),
             unsigned((s / 60) % 60), unsigned(s % 60), unsigned(status.tempo_bpm),
             static_cast<unsigned long>(status.traffic));
}

void plat_show_status(const PlayStatus& now) {
    status = now;
    status_given = true;
}

void host_display_open() {
    if (host_window_is_open() || open_headless) return;
    status_given = false;
    if (!host_window_open()) open_headless = true;
}

void host_display_close() {
    if (host_window_is_open()) host_window_close();
    if (open_headless && status_shown) print_status(true);
    open_headless = false;
    status_shown = false;
}

bool host_display_windowed() { return host_window_is_open(); }
const char* host_display_lost() { return host_window_lost(); }

void host_display_present() {
    if (host_window_is_open()) {
        host_window_show(frame);
    } else if (open_headless && isatty(STDERR_FILENO)) {
        uint64_t now = monotonic_ms();
        if (now - status_time_ms < 100) return;  // ten updates a second are plenty
        status_time_ms = now;
        print_status(false);
    }
}

uint16_t host_display_poll_key() { return host_window_poll_key(); }

// Without a window the terminal has the message already (the program writes
// every load error there) and there is nothing to wait for.
uint16_t host_display_wait_key(bool (*give_up)()) {
    if (host_window_is_open()) return host_window_wait_key(frame, wait_limit_ms, give_up);
    if (status_shown) fputc('\n', stderr);
    status_shown = false;
    return 0;
}

void host_display_wait_limit(uint32_t milliseconds) { wait_limit_ms = milliseconds; }

void host_display_song(const char* path, const char* title_utf8) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (status_shown) print_status(true);  // the last song's line stays as it ended
    status_given = false;
    snprintf(song_name, sizeof song_name, "%s", base);
    if (!host_window_is_open()) return;
    char title[256];
    if (title_utf8 && title_utf8[0]) snprintf(title, sizeof title, "tavrik: %s \u2014 %s", base, title_utf8);
    else snprintf(title, sizeof title, "tavrik: %s", base);
    host_window_title(title);
}

// ---- The display operations of the binding -----------------------------------
void host_display_keep_hidden() {
    kept_hidden = true;
    frame_seen = false;
}
void host_display_frame_seen() { frame_seen = true; }

void host_display_without_status_line() { no_status_line = true; }

void plat_screen_open() {
    if (!kept_hidden) host_display_open();
}
void plat_screen_close() {
    if (!kept_hidden) host_display_close();
}

uint8_t* plat_frame() { return frame; }
uint8_t plat_frame_read(uint16_t offset) { return frame[offset & 0x3FFF]; }
void plat_frame_write(uint16_t offset, uint8_t value) { frame[offset & 0x3FFF] = value; }
void plat_frame_fill(uint16_t offset, uint8_t value, uint16_t count) { frame_fill(frame, offset, value, count); }
void plat_frame_copy(uint16_t offset, const uint8_t* from, uint16_t count) { frame_copy(frame, offset, from, count); }

void plat_write_cells(uint8_t col, uint8_t row, const char* text, uint16_t count) {
    frame_write_cells(frame, col, row, text, count, console_font_8x8);
}

// The font routines exist when GNU Unifont, the DOS/V font driver's stand-in,
// could be loaded and the screen is to be seen at all: a trace without a
// screenshot draws for no one and need not load the font. One stands for the
// 8 x 16 glyphs, the other for the 16 x 16 ones.
constexpr PlatFontRoutine unifont_narrow = 1, unifont_wide = 2;

PlatFontRoutine plat_font_routine_get(bool double_byte, uint8_t width, uint8_t height) {
    if (!frame_seen || !host_unifont_load()) return 0;
    if (double_byte) return width == 16 && height == 16 ? unifont_wide : 0;
    return width == 8 && height == 16 ? unifont_narrow : 0;
}

void plat_font_read(PlatFontRoutine routine, uint16_t code, uint8_t* glyph) {
    host_unifont_glyph(routine == unifont_wide, code, glyph);
}
