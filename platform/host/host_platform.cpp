// The host binding: files, memory, console, time of day, and the timer and
// line as the chosen mode realises them.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_display.h"
#include "platform/host/host_font.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_output.h"
#include "platform/host/host_screenshot.h"
#include "platform/host/host_text.h"
#include "platform/key_script.h"
#include "platform/platform.h"
#include "platform/song_facts.h"
#include "platform/virtual_clock.h"

static HostVerbosity verbosity = host_normal;
void host_set_verbosity(HostVerbosity v) { verbosity = v; }
HostVerbosity host_verbosity() { return verbosity; }

// ---- Files -------------------------------------------------------------------
static_assert(plat_error_name_too_long == -ENAMETOOLONG, "the logic's reason for a name too long");

bool host_start_thread(pthread_t* thread, void* (*main)(void*)) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    bool started = pthread_create(thread, nullptr, main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return started;
}

const char* host_error_text(int16_t error) {
    if (error == host_error_not_regular) return "Not a regular file";
    return strerror(-error);
}

int16_t plat_file_open(const char* path) {
    // Without waiting: a FIFO would otherwise hold the open until a writer
    // came, past any Esc or signal.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return int16_t(-errno);
    struct stat st;
    // A song is read whole and its length found by seeking: only a regular
    // file can be one (a directory, a FIFO or a device opens, but is not).
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || fd > 32767 || fcntl(fd, F_SETFL, 0) != 0) {
        int16_t error = !regular && S_ISDIR(st.st_mode) ? int16_t(-EISDIR) : int16_t(host_error_not_regular);
        close(fd);
        return error;
    }
    return int16_t(fd);
}

static int32_t read_some(int16_t handle, uint8_t* buffer, uint16_t count) {
    uint32_t total = 0;
    while (total < count) {  // a short read of a pipe or a slow file is no end of file
        ssize_t got = read(handle, buffer + total, count - total);
        if (got < 0) return total ? int32_t(total) : -errno;  // a file that opens but cannot be read
        if (got == 0) break;
        total += uint32_t(got);
    }
    return int32_t(total);
}

int32_t plat_file_read(int16_t handle, void* buffer, uint16_t count) {
    return read_some(handle, static_cast<uint8_t*>(buffer), count);
}

int32_t plat_file_read_image(int16_t handle, ImagePos buffer, uint16_t count) {
    return read_some(handle, buffer.at, count);
}

int32_t plat_file_seek_end(int16_t handle) {
    off_t end = lseek(handle, 0, SEEK_END);
    if (end < 0) return -1;
    if (end > 0x7FFFFFFF) return plat_file_too_long;
    return int32_t(end);
}

bool plat_file_seek(int16_t handle, uint32_t offset) { return lseek(handle, off_t(offset), SEEK_SET) == off_t(offset); }
void plat_file_close(int16_t handle) { close(handle); }

char plat_path_separator() { return '/'; }
bool plat_ends_directory(char c) { return c == '/'; }
bool plat_name_lead_byte(uint8_t) { return false; }
bool plat_expands_patterns() { return false; }
bool plat_next_match(const char*, const char*, char*) { return false; }
bool plat_open_as_given(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A UTF-8 name is shown with what Shift JIS has of it and plain stand-ins for
// the rest; one that is not UTF-8 may be Shift JIS already: its bytes are shown.
void plat_display_name(const char* name, char* out, size_t size) {
    if (!host_utf8_to_shift_jis_shown(name, out, size)) snprintf(out, size, "%s", name);
}

static int64_t next_song_length = -1;
void host_next_song_length(int64_t seconds) { next_song_length = seconds; }

// With -v: "tavrik: demo.mid: format 1, 3 tracks, 96 ticks per quarter note, 00:38".
static void say_song_facts(const char* path, const SongFacts& facts, int64_t length) {
    char time[32] = "";
    if (length >= 3600) snprintf(time, sizeof time, ", %u:%02u:%02u", unsigned(length / 3600), unsigned(length / 60 % 60), unsigned(length % 60));
    else if (length >= 0) snprintf(time, sizeof time, ", %02u:%02u", unsigned(length / 60), unsigned(length % 60));
    fprintf(stderr, "tavrik: %s: format %u, %u track%s, %u ticks per quarter note%s\n", path, unsigned(facts.format),
            unsigned(facts.tracks), facts.tracks == 1 ? "" : "s", unsigned(facts.time_base), time);
}

static uint64_t bytes_before_song;  // sent when the song started

void plat_song_playing(const SongFile& song, uint16_t file_time_base) {
    const char* path = song.filename;
    const char* title = song.title;
    SongFacts facts = song_facts(song, file_time_base);
    bytes_before_song = host_output_bytes();
    int64_t length = next_song_length;  // set before each song (a render plays its song twice)
    if (host_verbosity() == host_verbose) say_song_facts(path, facts, length);
    // The window's title and the terminal's status line name the song; in
    // virtual time, or headless without a terminal, neither shows, and the
    // title is not converted for them.
    if (host_display_kept_hidden() || !plat_screen_seen()) return;
    char title_utf8[256];
    if (!title || !host_shift_jis_to_utf8(title, title_utf8, sizeof title_utf8)) title_utf8[0] = 0;
    host_display_song(path, title_utf8, length);
}

// ---- Memory ------------------------------------------------------------------
ImagePos plat_image_alloc(uint32_t size) { return ImagePos{static_cast<uint8_t*>(malloc(size ? size : 1))}; }
void plat_image_free(ImagePos block) { free(block.at); }
void* plat_near_alloc(size_t size) { return malloc(size); }
void plat_near_free(void* block) { free(block); }

void plat_assert_failed(const char* expression, const char* file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    exit(3);
}

// ---- Keyboard: the window's keys, and the mode's own ------------------------
// Esc ends the run; the logic ends the song playing on it, and on Enter or n.
uint16_t plat_key_poll() {
    uint16_t key = host_display_poll_key();
    if (!key) key = host_clock().poll_key();
    if (key == 27) host_end_playback();
    if (key) host_clock_key_taken();
    return key;
}
// The wait lets the user read a message box: in the window until a key, or
// until a signal ends the run; without one the message goes to the terminal
// and there is nothing to wait for.
uint16_t plat_key_wait() { return host_display_wait_key(host_run_over); }
// A signal, Esc, or an output that failed: the foreground ends the run on it too.
// Esc and the window's close are the foreground's, which runs beside the
// sequencer here and stops it through its tear-down.
bool plat_stop_requested() { return host_run_over(); }
// In virtual time only the keys of the script can come.
bool plat_keys_may_come() { return &host_clock() != &host_virtual_clock || !key_script_done(); }
void plat_foreground_wanted() { virtual_clock_foreground_wanted(); }
void plat_idle() {
    host_display_present();
    host_clock().idle();
}

// ---- Console -----------------------------------------------------------------
void plat_console_put(uint8_t byte) {
    if (byte != '\r') putchar(byte);  // the terminal ends lines with \n alone
}
void plat_stderr_write(const char* text) { fputs(text, stderr); }

// ---- Time of day -------------------------------------------------------------
static struct tm local_now() {
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    return t;
}

void plat_date_time(PlatDateTime* out) {
    struct tm t = local_now();
    out->year = uint16_t(t.tm_year + 1900);
    out->month = uint8_t(t.tm_mon + 1);
    out->day = uint8_t(t.tm_mday);
    out->hour = uint8_t(t.tm_hour);
    out->minute = uint8_t(t.tm_min);
    out->second = uint8_t(t.tm_sec);
}

static uint8_t to_bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

void plat_rtc_read(uint8_t* hours, uint8_t* minutes, uint8_t* seconds) {
    struct tm t = local_now();
    *hours = to_bcd(t.tm_hour);
    *minutes = to_bcd(t.tm_min);
    *seconds = to_bcd(t.tm_sec > 59 ? 59 : t.tm_sec);
}

// ---- Timer: the clock row of the mode ---------------------------------------
// The keys scripted for moments of virtual time; a song paused with none to
// come is ended as by Esc.
static const char* stop_by_script;  // how the last scripted stop came, for the render's summary
static uint64_t stop_by_script_counts;

static const char* stop_key_name(uint16_t key) {
    switch (key) {
        case 27: return "Esc";
        case '\r': case '\n': return "Enter";
        case 'n': case 'N': return "n";
    }
    return nullptr;
}

static uint16_t scripted_key() {
    uint16_t key = key_script_poll();
    bool paused_for_good = !key && key_script_done() && virtual_clock_stalled();
    const char* stop = paused_for_good ? "a pause" : stop_key_name(key);
    if (stop) {
        stop_by_script = stop;
        stop_by_script_counts = virtual_clock_counts();
    }
    return paused_for_good ? 27 : key;
}

const char* host_scripted_stop_at(uint64_t counts) {
    return stop_by_script && stop_by_script_counts == counts ? stop_by_script : nullptr;
}
static void virtual_idle() {
    host_screenshot_idle();
    virtual_clock_run_to_clock_tick();
}
static void no_tick() {}

// There is no previous handler to pass a clock tick on to.
const HostClock host_virtual_clock = {
    virtual_clock_hook,           virtual_clock_program,        no_tick, virtual_clock_bios_ticks,
    virtual_clock_set_bios_ticks, virtual_clock_playback_ended, scripted_key, virtual_idle,
};

static const HostClock* clock_in_use = &host_virtual_clock;
void host_use_clock(const HostClock* clock) { clock_in_use = clock; }
const HostClock& host_clock() { return *clock_in_use; }

void plat_timer_hook(void (*on_interrupt)()) { host_clock().hook(on_interrupt, timer_skip_idle); }
// Playback is over: what the song sent is known to the byte (the screen's
// count stops at its last refresh), for the terminal's last line.
void plat_timer_unhook() {
    host_clock().hook(nullptr, nullptr);
    host_display_song_sent(uint32_t(host_output_bytes() - bytes_before_song));
}
uint16_t plat_timer_program(uint16_t divisor, uint16_t) {
    host_clock().program(divisor);
    return 0;
}
void plat_timer_ack() {}
void plat_chain_clock_tick() { host_clock().chain_clock_tick(); }
uint32_t plat_bios_ticks_read() { return host_clock().bios_ticks(); }
void plat_bios_ticks_write(uint32_t ticks) { host_clock().set_bios_ticks(ticks); }
// The host's own clock is never disturbed.
bool plat_bios_clock_needs_resync() { return false; }
// The foreground leaves its loop as soon as the last track has ended.
void plat_playback_ended() { host_clock().playback_ended(); }

void plat_irq_disable() {}
void plat_irq_enable() {}

// ---- Display: platform/host/host_display.cpp ---------------------------------

// ---- Palmtop: absent on the host ---------------------------------------------
bool plat_palmtop_check() { return false; }
void plat_palmtop_call(uint16_t, uint16_t) {}
uint16_t plat_palmtop_setting_word() { return 0; }
