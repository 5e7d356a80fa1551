// The host binding: files, memory, console, time of day, and the timer and
// line as the chosen mode realises them.
#include <errno.h>
#include <fcntl.h>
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
#include "platform/host/host_png.h"
#include "platform/host/host_text.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

static HostVerbosity verbosity = host_normal;
void host_set_verbosity(HostVerbosity v) { verbosity = v; }
HostVerbosity host_verbosity() { return verbosity; }

// ---- Files -------------------------------------------------------------------
static const char* open_failure = "";

const char* host_open_failure() { return open_failure; }

int16_t plat_file_open(const char* path) {
    // Without waiting: a FIFO would otherwise hold the open until a writer
    // came, past any Esc or signal.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        open_failure = strerror(errno);
        return -1;
    }
    struct stat st;
    // A song is read whole and its length found by seeking: only a regular
    // file can be one (a directory, a FIFO or a device opens, but is not).
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!regular || fd > 32767 || fcntl(fd, F_SETFL, 0) != 0) {
        open_failure = !regular && S_ISDIR(st.st_mode) ? strerror(EISDIR) : "Not a regular file";
        close(fd);
        return -1;
    }
    return int16_t(fd);
}

static int32_t read_some(int16_t handle, uint8_t* buffer, uint16_t count) {
    uint32_t total = 0;
    while (total < count) {  // a short read of a pipe or a slow file is no end of file
        ssize_t got = read(handle, buffer + total, count - total);
        if (got < 0) {
            open_failure = strerror(errno);  // a file that opens but cannot be read
            return total ? int32_t(total) : -1;
        }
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

// The DOS/V font driver is there when its stand-in, GNU Unifont, is, and the
// screen is to be seen at all: a trace without a screenshot draws for no one
// and need not load the font.
bool plat_device_exists(const char* name) {
    bool screen_seen = host_realtime() || host_screenshot_armed();
    return strcmp(name, "$IBMAFNT") == 0 && screen_seen && host_unifont_load();
}
char plat_path_separator() { return '/'; }
bool plat_ends_directory(char c) { return c == '/'; }
bool plat_name_lead_byte(uint8_t) { return false; }
bool plat_open_as_given(const char* path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// A UTF-8 name is shown with what Shift JIS has of it and plain stand-ins for
// the rest; one that is not UTF-8 may be Shift JIS already: its bytes are shown.
void plat_display_name(const char* name, char* out, size_t size) {
    if (!host_utf8_to_shift_jis_shown(name, out, size)) snprintf(out, size, "%s", name);
}

void plat_song_playing(const char* path, const char* title) {
    char title_utf8[256];
    if (!title || !host_shift_jis_to_utf8(title, title_utf8, sizeof title_utf8)) title_utf8[0] = 0;
    host_display_song(path, title_utf8);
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

// ---- Keyboard: the window's keys, and the terminal's in real time ------------
// Esc ends the run; Enter or n ends the song playing, and the next follows.
uint16_t plat_key_poll() {
    uint16_t key = host_display_poll_key();
    if (!key && host_realtime()) key = host_key_poll();
    if ((key & 0xFF) == 27) host_end_playback();
    else if (host_realtime() && (key == '\r' || key == '\n' || key == 'n')) key = 27;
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
void plat_idle() {
    host_display_present();
    if (host_realtime()) {
        host_wait_for_event();
    } else {
        host_screenshot_idle();
        virtual_clock_run_to_clock_tick();
    }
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

// ---- Timer -------------------------------------------------------------------
void plat_timer_hook(void (*on_interrupt)()) {
    if (host_realtime()) host_clock_hook(on_interrupt);
    else virtual_clock_hook(on_interrupt);
}
void plat_timer_unhook() {
    if (host_realtime()) host_clock_unhook();
    else virtual_clock_hook(nullptr);
}
void plat_timer_program(uint16_t divisor) {
    if (host_realtime()) host_clock_program(divisor);
    else virtual_clock_program(divisor);
}
void plat_timer_ack() {}
// There is no previous handler; a passed-on tick is what the foreground's
// elapsed time waits for.
void plat_chain_clock_tick() {
    if (host_realtime()) host_wake_foreground();
}
uint32_t plat_bios_ticks_read() { return host_realtime() ? host_bios_ticks() : virtual_clock_bios_ticks(); }
void plat_bios_ticks_write(uint32_t ticks) {
    if (host_realtime()) host_set_bios_ticks(ticks);
    else virtual_clock_set_bios_ticks(ticks);
}
// The host's own clock is never disturbed.
bool plat_bios_clock_needs_resync() { return false; }

// The foreground leaves its loop as soon as the last track has ended.
void plat_playback_ended() {
    if (host_realtime()) host_wake_foreground();
    else virtual_clock_playback_ended();
}

void plat_irq_disable() {}
void plat_irq_enable() {}

// ---- Serial port: the host has no 8250 ---------------------------------------
// The MIDI output chosen on the command line stands for the first serial
// port (in virtual time, the trace or the sound module); its base only has
// to be non-zero.
uint16_t plat_serial_port_base(uint16_t index) {
    return index == 0 && (!host_realtime() || host_output_open()) ? 1 : 0;
}
void plat_port_out(uint16_t, uint8_t) {}
bool plat_line_needs_calibration() { return false; }
uint16_t plat_measure_frames(uint16_t, uint16_t) { return 0; }
void plat_release_timer2() {}
void plat_line_setup(uint16_t, uint16_t) {}  // the output keeps the MIDI rate itself

// ---- Display: platform/host/host_display.cpp ---------------------------------

// ---- Palmtop: absent on the host ---------------------------------------------
bool plat_palmtop_check() { return false; }
void plat_palmtop_call(uint16_t, uint16_t) {}
uint16_t plat_palmtop_setting_word() { return 0; }
