#include "platform/host/host_display.h"

#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>

#include "platform/host/host_font.h"
#include "platform/host/host_window.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"

namespace {

uint8_t frame[16384];
bool open_headless;
bool frame_seen = true;  // by a window, a terminal, or a screenshot to come
bool kept_hidden;
bool screenshot_owed;  // in real time, taken at the end
uint32_t wait_limit_ms;   // how long a message box waits for its key, 0 for ever
char song_name[256];      // the song playing, as the terminal's status line names it
char song_title[256];     // its title in UTF-8, or ""
int64_t song_length = -1;  // the playing song's length in seconds, -1 unknown
char line_shown[1024];    // the status line as last printed
bool status_shown;
bool no_status_line;     // -q
uint64_t status_time_ms;
PlayStatus status;      // the last the logic gave for the song playing
bool status_given;
std::atomic<bool> shown;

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

// Columns that the UTF-8 text takes on a terminal (a byte that is no UTF-8 takes one).
int columns_of(const char* text, size_t length) {
    mbstate_t state = {};
    int columns = 0;
    for (size_t i = 0; i < length;) {
        wchar_t c;
        size_t n = mbrtowc(&c, text + i, length - i, &state);
        if (n == 0 || n > length - i) {
            n = 1;
            state = mbstate_t{};
            ++columns;
        } else {
            int w = wcwidth(c);
            columns += w > 0 ? w : 0;
        }
        i += n;
    }
    return columns;
}

// `text` cut at a character's end so that it takes at most `room` columns.
void cut_to_columns(char* text, int room) {
    size_t length = strlen(text);
    while (length > 0 && columns_of(text, length) > room) {
        do --length;
        while (length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80);
    }
    text[length] = 0;
}

int terminal_columns() {
    winsize w;
    return ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0 ? w.ws_col : 80;
}

// Control characters of a name or a title (a song's bytes, anything at all)
// would be taken by the terminal as commands: each is shown as '?'.
void make_printable(char* text) {
    for (uint8_t* p = reinterpret_cast<uint8_t*>(text); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) *p = '?';
        else if (p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) p[0] = p[1] = '?';  // C1, in UTF-8
    }
}

// "demo.mid — Serial Line Waltz", the name or the title alone where the
// other is empty.
void put_song_name(char* out, size_t size) {
    bool both = song_name[0] && song_title[0];
    snprintf(out, size, "%s%s%s", song_name, both ? " \u2014 " : "", song_title);
}

// "demo.mid — Serial Line Waltz  00:15 / 00:37  90 BPM  Traffic 0000059D",
// the title cut short (then the name) where the terminal is narrower: the
// line must not wrap, or each update would start a new one.
void make_line(char* out, size_t size) {
    char values[256];
    host_display_status_text(values, sizeof values);
    char name[sizeof song_name + sizeof song_title + 8];
    put_song_name(name, sizeof name);
    make_printable(name);
    int room = terminal_columns() - 1 - 2 - columns_of(values, strlen(values));
    cut_to_columns(name, room > 8 ? room : 8);
    snprintf(out, size, "%s  %s", name, values);
}

// Prints the line on the terminal when it changed; `final` ends it, as a
// song ends, with its last values.
void print_status(bool final) {
    if (!status_given || !isatty(STDERR_FILENO) || !terminal_is_ours() || no_status_line) return;
    char line[sizeof line_shown];
    make_line(line, sizeof line);
    if (!final && status_shown && strcmp(line, line_shown) == 0) return;
    fprintf(stderr, "\r%s\033[K%s", line, final ? "\n" : "");
    fflush(stderr);
    snprintf(line_shown, sizeof line_shown, "%s", line);
    status_shown = !final;
    if (final) status_given = false;  // said once
}

// A time as the line shows it: minutes and seconds, hours too in a song of an hour or more.
void put_time(char* out, size_t size, uint32_t seconds, bool hours) {
    if (hours) snprintf(out, size, "%u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
    else snprintf(out, size, "%02u:%02u", seconds / 60, seconds % 60);
}

void set_shown(bool now) { shown = now; }

}  // namespace

bool host_display_shown() { return shown; }

namespace {

// "1,3,10": the channels of a mask, numbered from 1.
void put_channels(char* out, size_t size, uint16_t channels) {
    size_t used = 0;
    out[0] = 0;
    for (unsigned c = 0; c < 16 && used < size; ++c)
        if (channels & (1u << c)) used += size_t(snprintf(out + used, size - used, used ? ",%u" : "%u", c + 1));
}

// The mixer where it differs from normal: "  Mute 2,3  Solo 5  Transpose +2  Volume 50%".
void put_mixer(char* out, size_t size, const MixerSettings& m) {
    char muted[48], solo[48], transpose[24] = "", volume[24] = "";
    put_channels(muted, sizeof muted, m.muted);
    put_channels(solo, sizeof solo, m.solo);
    if (m.transpose) snprintf(transpose, sizeof transpose, "  Transpose %+d", int(m.transpose));
    if (m.volume != mixer_volume_normal) snprintf(volume, sizeof volume, "  Volume %u%%", unsigned(m.volume));
    snprintf(out, size, "%s%s%s%s%s%s", m.muted ? "  Mute " : "", muted, m.solo ? "  Solo " : "", solo, transpose,
             volume);
}

}  // namespace

void host_display_status_text(char* out, unsigned size) {
    if (!status_given) {
        if (size) out[0] = 0;
        return;
    }
    bool hours = status.elapsed_seconds >= 3600 || song_length >= 3600;
    char elapsed[24], total[32] = "";
    put_time(elapsed, sizeof elapsed, status.elapsed_seconds, hours);
    if (song_length >= 0) {
        strcpy(total, " / ");
        put_time(total + 3, sizeof total - 3, uint32_t(song_length), hours);
    }
    char mixer[160];
    put_mixer(mixer, sizeof mixer, status.mixer);
    snprintf(out, size, "%s%s  %u BPM  Traffic %8.8lX%s%s", elapsed, total, unsigned(status.tempo_bpm),
             static_cast<unsigned long>(status.traffic), status.paused ? "  Paused" : "", mixer);
}

void host_display_song_sent(uint32_t bytes) {
    if (status_given) status.traffic = bytes;
}

void host_display_song_ended() {
    if (open_headless) print_status(true);
}

void plat_show_status(const PlayStatus& now) {
    status = now;
    status_given = true;
}

static void show_window_title();

void host_display_open() {
    if (host_window_is_open() || open_headless) return;
    status_given = false;
    if (!host_window_open()) open_headless = true;
    show_window_title();  // what was named before it opened (the monitor's input)
    set_shown(host_window_is_open() || (isatty(STDERR_FILENO) && terminal_is_ours() && !no_status_line));
    // Headless, only the terminal's line can show what the screen says, and
    // only where standard error is a terminal (a job in the background may
    // come to the foreground later). Elsewhere nothing is drawn.
    frame_seen = host_window_is_open() || (isatty(STDERR_FILENO) && !no_status_line) || screenshot_owed;
}

void host_display_close() {
    if (host_window_is_open()) host_window_close();
    if (open_headless) print_status(true);
    open_headless = false;
    status_shown = false;
    set_shown(false);
    frame_seen = true;
}

bool host_display_windowed() { return host_window_is_open(); }
const char* host_display_lost() { return host_window_lost(); }

void host_display_present() {
    if (host_window_is_open()) {
        host_window_show(frame);
    } else if (open_headless && isatty(STDERR_FILENO)) {
        set_shown(terminal_is_ours() && !no_status_line);  // a job sent to the background shows nothing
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
    if (open_headless) print_status(true);  // the message follows on a line of its own
    return 0;
}

void host_display_wait_limit(uint32_t milliseconds) { wait_limit_ms = milliseconds; }

static void show_window_title() {
    if (!host_window_is_open()) return;
    char name[sizeof song_name + sizeof song_title + 8], title[sizeof name + 8];
    put_song_name(name, sizeof name);
    snprintf(title, sizeof title, "tavrik%s%s", name[0] ? ": " : "", name);
    host_window_title(title);
}

void host_display_song(const char* path, const char* title_utf8, int64_t length_seconds) {
    const char* base = strrchr(path, '/');
    base = base ? base + 1 : path;
    if (open_headless) print_status(true);  // the last song's line stays as it ended
    status_given = false;
    status_shown = false;
    snprintf(song_name, sizeof song_name, "%s", base);
    snprintf(song_title, sizeof song_title, "%s", title_utf8 ? title_utf8 : "");
    song_length = length_seconds;
    show_window_title();
}

// ---- The display operations of the binding -----------------------------------
void host_display_keep_hidden() {
    kept_hidden = true;
    frame_seen = false;
}
void host_display_frame_seen() { frame_seen = true; }
void host_display_screenshot_owed() { screenshot_owed = true; }

bool host_display_kept_hidden() { return kept_hidden; }
void host_display_without_status_line() { no_status_line = true; }

void plat_screen_open() {
    if (!kept_hidden) host_display_open();
}
bool plat_screen_seen() { return frame_seen; }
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
// could be loaded and the frame's pixels are to be seen: in a window, or in a
// screenshot to come. A trace without a screenshot draws for no one, and the
// terminal's line shows no pixels, so neither loads the font (reading it is
// most of a headless player's start-up). One stands for the 8 x 16 glyphs,
// the other for the 16 x 16 ones.
constexpr PlatFontRoutine unifont_narrow = 1, unifont_wide = 2;

static bool pixels_seen() { return kept_hidden ? frame_seen : host_window_is_open() || screenshot_owed; }

PlatFontRoutine plat_font_routine_get(bool double_byte, uint8_t width, uint8_t height) {
    if (!pixels_seen() || !host_unifont_load()) return 0;
    if (double_byte) return width == 16 && height == 16 ? unifont_wide : 0;
    return width == 8 && height == 16 ? unifont_narrow : 0;
}

void plat_font_read(PlatFontRoutine routine, uint16_t code, uint8_t* glyph) {
    host_unifont_glyph(routine == unifont_wide, code, glyph);
}
