// The host binding: files, memory, console, time of day, and the timer and
// line as the chosen mode realises them.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

// ---- Files -------------------------------------------------------------------
int16_t plat_file_open(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A directory opens on Linux but is no file to read a song from.
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fd > 32767) {
        close(fd);
        return -1;
    }
    return int16_t(fd);
}

static int32_t read_some(int16_t handle, uint8_t* buffer, uint16_t count) {
    uint32_t total = 0;
    while (total < count) {  // a short read of a pipe or a slow file is no end of file
        ssize_t got = read(handle, buffer + total, count - total);
        if (got < 0) return total ? int32_t(total) : -1;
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
    if (end < 0 || end > 0x7FFFFFFF) return -1;
    return int32_t(end);
}

bool plat_file_seek(int16_t handle, uint32_t offset) { return lseek(handle, off_t(offset), SEEK_SET) == off_t(offset); }
void plat_file_close(int16_t handle) { close(handle); }

bool plat_device_exists(const char*) { return false; }

// ---- Memory ------------------------------------------------------------------
ImagePos plat_image_alloc(uint32_t size) { return ImagePos{static_cast<uint8_t*>(malloc(size ? size : 1))}; }
void plat_image_free(ImagePos block) { free(block.at); }
void* plat_near_alloc(size_t size) { return malloc(size); }
void plat_near_free(void* block) { free(block); }

void plat_assert_failed(const char* expression, const char* file, int line) {
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    exit(3);
}

// ---- Keyboard: none in virtual time ------------------------------------------
uint16_t plat_key_poll() { return 0; }
uint16_t plat_key_wait() { return 0; }
void plat_idle() { virtual_clock_run_to_clock_tick(); }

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
void plat_timer_hook() { virtual_clock_hook(true); }
void plat_timer_unhook() { virtual_clock_hook(false); }
void plat_timer_program(uint16_t) {}  // the clock reads the divisor itself
void plat_timer_ack() {}
void plat_chain_clock_tick() {}
uint32_t plat_bios_ticks_read() { return virtual_clock_bios_ticks(); }
void plat_bios_ticks_write(uint32_t ticks) { virtual_clock_set_bios_ticks(ticks); }
// The host's own clock is never disturbed.
bool plat_bios_clock_needs_resync() { return false; }

void plat_irq_disable() {}
void plat_irq_enable() {}

// ---- Serial port: the host has no 8250 ---------------------------------------
uint16_t plat_serial_port_base(uint16_t) { return 0; }
void plat_port_out(uint16_t, uint8_t) {}
uint8_t plat_port_in(uint16_t) { return 0; }
bool plat_line_needs_calibration() { return false; }
uint16_t plat_measure_frames(uint16_t) { return 0; }
void plat_release_timer2() {}

// ---- Display -----------------------------------------------------------------
static uint8_t frame[16384];
uint8_t plat_video_mode_get() { return 3; }
void plat_video_mode_set(uint8_t) {}
uint8_t* plat_frame() { return frame; }
uint8_t plat_frame_read(uint16_t offset) { return frame[offset & 0x3FFF]; }
void plat_frame_write(uint16_t offset, uint8_t value) { frame[offset & 0x3FFF] = value; }
void plat_frame_fill(uint16_t offset, uint8_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) plat_frame_write(uint16_t(offset + i), value);
}
void plat_frame_copy(uint16_t offset, const uint8_t* from, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) plat_frame_write(uint16_t(offset + i), from[i]);
}
void plat_write_cells(uint8_t, uint8_t, const char*, uint16_t) {}
PlatFontRoutine plat_font_routine_get(bool, uint8_t, uint8_t) { return 0; }
void plat_font_read(PlatFontRoutine, uint16_t, uint8_t*) {}

// ---- Palmtop: absent on the host ---------------------------------------------
bool plat_palmtop_check() { return false; }
void plat_palmtop_call(uint16_t, uint16_t) {}
uint16_t plat_palmtop_setting_word() { return 0; }
