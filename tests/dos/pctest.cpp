// PCTEST.COM: the PC binding and the runtime checked from inside DOSBox, one
// line per check on standard output, "ok NAME" or "FAIL NAME: what was found".
// dosbox_test.py runs it with DATA.BIN (bytes i * 7 mod 251) beside it and
// "a", 0, ";", "b" on standard input.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "midi_out/midi_out.h"
#include "midi_out/player_state.h"
#include "platform/dos/runtime.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "song/song_file.h"

namespace {

int failures;

void print(const char* text) {
    while (*text) plat_console_put(uint8_t(*text++));
}

void check(const char* name, bool ok, const char* detail = "") {
    char line[200];
    snprintf(line, sizeof line, ok ? "ok %s\r\n" : "FAIL %s: %s\r\n", name, detail);
    print(line);
    failures += !ok;
}

void check_format(const char* name, const char* got, const char* want) {
    char detail[160];
    snprintf(detail, sizeof detail, "'%s', not '%s'", got, want);
    check(name, strcmp(got, want) == 0, detail);
}

bool interrupts_enabled() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %w0" : "=r"(flags));
    return flags & 0x0200;
}

uint32_t timer_vector() {
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "=b"(bx), "=r"(es) : "a"(uint16_t(0x3508)));
    return uint32_t(es) << 16 | bx;
}

void formatting() {
    char b[64];
    snprintf(b, sizeof b, "%3u|%3u|%3u", 7u, 120u, 34560u);
    check_format("format %3u", b, "  7|120|34560");
    snprintf(b, sizeof b, "%02u-%02u:%02u", 5u, 12u, 0u);
    check_format("format %02u", b, "05-12:00");
    snprintf(b, sizeof b, "%8.8lX %8.8lX", 0x1Aul, 0xDEADBEEFul);
    check_format("format %8.8lX", b, "0000001A DEADBEEF");
    snprintf(b, sizeof b, "%3u %-20s|", 1u, "Piano 1");
    check_format("format %-20s", b, "  1 Piano 1             |");
    snprintf(b, sizeof b, "Cannot open file '%s' %d %d", "X.MID", -42, 0);
    check_format("format %s %d", b, "Cannot open file 'X.MID' -42 0");
    char small[6];
    int n = snprintf(small, sizeof small, "%s", "Not enough memory");
    check("format truncated", n == 17 && strcmp(small, "Not e") == 0, small);
}

void strings() {
    const char* path = "C:\\MUSIC\\SONG";
    check("strlen", strlen(path) == 13);
    check("strchr", strchr(path, '.') == nullptr && strchr(path, 'M') == path + 3);
    check("strrchr", strrchr(path, '\\') == path + 8);
    char moved[8] = "abcdef";
    memmove(moved + 1, moved, 5);
    check("memmove overlapping", memcmp(moved, "aabcde", 6) == 0, moved);
}

void near_heap() {
    char* a = static_cast<char*>(plat_near_alloc(100));
    char* b = static_cast<char*>(plat_near_alloc(200));
    check("near heap", a && b && b >= a + 100);
    plat_near_free(a);
    char* c = static_cast<char*>(plat_near_alloc(60));
    check("near heap reuses a freed block", c == a);
    plat_near_free(b);
    plat_near_free(c);
    check("near heap refuses too much", plat_near_alloc(60000) == nullptr);
    char* whole = static_cast<char*>(plat_near_alloc(3000));
    check("near heap merges freed blocks", whole != nullptr);
    plat_near_free(whole);
}

void far_image() {
    const uint32_t size = 200000;
    ImagePos image = plat_image_alloc(size);
    check("far block of 200000 bytes", !image_is_null(image));
    if (image_is_null(image)) return;
    ImagePos p = image;
    for (uint32_t i = 0; i < size; ++i, p = image_step(p, 1)) image_poke(p, uint8_t(i * 13));
    bool same = true, normalised = true;
    p = image;
    for (uint32_t i = 0; i < size; ++i, p = image_step(p, 1)) {
        same &= image_peek(p) == uint8_t(i * 13);
        normalised &= p.offset < 16;
    }
    check("far bytes read back across segments", same);
    check("positions stay normalised", normalised);
    ImagePos far_end = image_step(image, 150000);
    check("image_step and image_distance", image_distance(image, far_end) == 150000 &&
                                               image_peek(far_end) == uint8_t(150000 * 13));
    check("a second block beside it", !image_is_null(plat_image_alloc(100000)));
    plat_image_free(image);
    check("more than conventional memory is refused", image_is_null(plat_image_alloc(800000)));
}

void file_into_far_memory() {
    int16_t handle = plat_file_open("DATA.BIN");
    check("file open", handle >= 0);
    if (handle < 0) return;
    int32_t length = plat_file_seek_end(handle);
    check("file length by seeking to the end", length == 100000);
    ImagePos image = plat_image_alloc(uint32_t(length));
    bool sought = plat_file_seek(handle, 0);
    uint32_t read = read_all_far(handle, image, uint32_t(length));
    plat_file_close(handle);
    check("read into far memory in pieces", sought && read == 100000);
    bool same = true;
    ImagePos p = image;
    for (uint32_t i = 0; i < read; ++i, p = image_step(p, 1)) same &= image_peek(p) == uint8_t(i * 7 % 251);
    check("far file bytes as in the file", same);
    plat_image_free(image);
    check("missing file", plat_file_open("ABSENT.MID") < 0);
    check("device NUL exists", plat_device_exists("NUL"));
    check("no DOS/V font device", !plat_device_exists("$IBMAFNT"));
}

uint16_t frame_offset(int x_byte, int y) { return uint16_t((y & 1) * 0x2000 + (y >> 1) * 80 + x_byte); }

void display() {
    uint8_t old_mode = plat_video_mode_get();
    plat_video_mode_set(6);
    check("mode 6", plat_video_mode_get() == 6);
    plat_frame_write(frame_offset(5, 7), 0xA5);
    plat_frame_write(frame_offset(79, 199), 0x3C);
    check("frame bytes in both banks", plat_frame_read(frame_offset(5, 7)) == 0xA5 &&
                                           plat_frame_read(frame_offset(79, 199)) == 0x3C);
    // The BIOS's own 8 x 8 font (INT 10h AX = 1130h, BH = 03h: ES:BP).
    uint16_t font_segment, font_offset;
    asm volatile(
        "pushw %%es\n\tpushl %%ebp\n\tint $0x10\n\tmovw %%es, %w0\n\tmovw %%bp, %w1\n\tpopl %%ebp\n\tpopw %%es"
        : "=r"(font_segment), "=r"(font_offset)
        : "a"(uint16_t(0x1130)), "b"(uint16_t(0x0300))
        : "ecx", "edx", "memory");
    ImagePos font = image_step(ImagePos{0, font_segment}, font_offset);
    uint16_t cursor_before, cursor_after;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "=d"(cursor_before) : "a"(uint16_t(0x0300)), "b"(0) : "ecx");
    for (int x = 10; x < 14; ++x)
        for (int y = 24; y < 32; ++y) plat_frame_write(frame_offset(x, y), 0x55);
    plat_write_cells(10, 3, "Ag", 2);
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "=d"(cursor_after) : "a"(uint16_t(0x0300)), "b"(0) : "ecx");
    bool glyphs = true;
    for (int i = 0; i < 2; ++i) {
        uint8_t c = uint8_t("Ag"[i]);
        for (int j = 0; j < 8; ++j)
            glyphs &= plat_frame_read(frame_offset(10 + i, 24 + j)) == image_peek(image_step(font, c * 8u + j));
    }
    check("write cells: the BIOS glyphs, white on black", glyphs);
    check("write cells: count cells only", plat_frame_read(frame_offset(12, 27)) == 0x55);
    check("write cells: cursor unmoved", cursor_before == cursor_after);
    plat_video_mode_set(old_mode);
    check("old mode back", plat_video_mode_get() == old_mode);
}

// (Past the end of redirected input DOSBox goes on giving its last byte.)
void keyboard() {
    uint16_t first = plat_key_poll();
    uint16_t extended = plat_key_poll();
    uint16_t after = plat_key_poll();
    char detail[64];
    snprintf(detail, sizeof detail, "%u %u %u", first, extended, after);
    check("key poll: a character, then a key without one (0, both bytes taken)",
          first == 'a' && extended == 0 && after == 'b', detail);
}

void clocks() {
    PlatDateTime now;
    plat_date_time(&now);
    check("date and time", now.year >= 2000 && now.month >= 1 && now.month <= 12 && now.day >= 1 &&
                               now.hour < 24 && now.minute < 60 && now.second < 60);
    uint8_t h, m, s;
    plat_rtc_read(&h, &m, &s);
    auto bcd_ok = [](uint8_t v, int limit) { return (v & 15) < 10 && (v >> 4) * 10 + (v & 15) < limit; };
    check("real-time clock in BCD", bcd_ok(h, 24) && bcd_ok(m, 60) && bcd_ok(s, 60));
    uint32_t saved = plat_bios_ticks_read();
    plat_bios_ticks_write(0x00012345);
    uint32_t back = plat_bios_ticks_read();
    plat_bios_ticks_write(saved);
    check("tick count written and read whole", back - 0x00012345 <= 1);
}

// Sequencer passes (all tracks idle) and passed-on clock ticks while the timer
// runs at a song's rate, for two real-time clock seconds.
void timer_at(uint16_t time_base, uint32_t tempo, uint32_t passes_in_two_seconds, const char* name) {
    uint32_t vector = timer_vector();
    reset_player_state();
    player.time_base = time_base;
    timer_install();
    set_tempo(tempo);
    uint8_t h, m, s0, s;
    plat_rtc_read(&h, &m, &s0);
    do plat_rtc_read(&h, &m, &s); while (s == s0);  // the start of a second
    uint32_t passes0 = player.pass_count, ticks0 = plat_bios_ticks_read();
    for (int k = 0; k < 2; ++k) {
        uint8_t from = s;
        do plat_rtc_read(&h, &m, &s); while (s == from);
    }
    uint32_t passes = player.pass_count - passes0, ticks = plat_bios_ticks_read() - ticks0;
    timer_remove();
    char detail[100];
    snprintf(detail, sizeof detail, "%lu passes and %lu clock ticks in 2 s", (unsigned long)passes, (unsigned long)ticks);
    uint32_t want = passes_in_two_seconds, slack = want * 3 / 100 + 1;
    check(name, passes + slack >= want && passes <= want + slack && ticks >= 35 && ticks <= 38, detail);
    check("timer vector given back", timer_vector() == vector);
}

void line() {
    serial_base = plat_serial_port_base(0);
    check("COM1 in the BIOS table", serial_base == 0x3F8);
    check("no fourth port", plat_serial_port_base(3) == 0);
    CalibrationResult calibrated = tx_calibrate(serial_base, 19549);
    char detail[64];
    snprintf(detail, sizeof detail, "result %d, timing %04X", int(calibrated), tx_timing);
    check("calibration", calibrated == calibration_ok && tx_timing != 0, detail);
    uint16_t s = plat_measure_frames(0), b = plat_measure_frames(0x100), a = plat_measure_frames(0x200);
    snprintf(detail, sizeof detail, "%u %u %u", s, b, a);
    check("measurements grow with the delay", s < b && b < a, detail);
    plat_irq_disable();
    plat_line_send(0x90);
    bool kept_off = !interrupts_enabled();
    plat_irq_enable();
    plat_line_send(0x90);
    check("a frame gives the caller's interrupt state back", kept_off && interrupts_enabled());
    check("the line left at mark", (plat_port_in(uint16_t(serial_base + 3)) & 0x40) == 0);
}

void palmtop() {
    check("no palmtop BIOS", !plat_palmtop_check());
    check("no DOS/V font routine", plat_font_routine_get(false, 8, 16) == 0);
}

}  // namespace

int dos_main(int, char**) {
    formatting();
    strings();
    near_heap();
    far_image();
    file_into_far_memory();
    display();
    keyboard();
    clocks();
    timer_at(96, 500000, 385, "timer at 120 bpm: 192.4 passes a second");
    timer_at(2, 500000, 8, "timer with long ticks split: 4 passes a second");
    line();
    palmtop();
    print(failures ? "failures\r\n" : "all passed\r\n");
    return failures ? 1 : 0;
}
