// PCTEST.COM: the PC binding and the runtime checked from inside DOSBox, one
// line per check on standard output, "ok NAME" or "FAIL NAME: what was found".
// dosbox_test.py runs it with DATA.BIN (bytes i * 7 mod 251) beside it and
// "a", 0, ";", "b" on standard input. PCTEST DRAW, FONT and ASSERT (below)
// serve single cases.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "palmtop/palmtop.h"
#include "platform/dos/dos_midi.h"
#include "platform/dos/dos_ports.h"
#include "platform/dos/runtime.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "song/song_file.h"

namespace {

// Runs groups of checks one after another from dos_main; a group calls the platform layer,
// compares what comes back with a value worked out here, and hands the verdict to check, which
// prints it and adds to this count. The count decides the closing line and the exit status. Order
// matters: keyboard takes its bytes from standard input in sequence, and display and palmtop
// expect a plain PC, so they run before dos_v_and_palmtop_bios puts its own INT 15h handler in
// place. The groups that change a vector, the tick count or the video mode put the old value back,
// because later checks run on the same machine.
int failures;
ImagePos bios_font();

void print(const char* text) {
    while (*text) plat_console_put(uint8_t(*text++));
}

// Both formats get the same two arguments; the "ok" one has a single %s, so the detail is left
// unused. Callers can therefore build the detail before they know the outcome. A failure does not
// stop the run.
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

// PUSHFW copies FLAGS to the stack, and bit 9 (0200h) is the interrupt flag. Reading it this way
// leaves the flag itself unchanged.
bool interrupts_enabled() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %w0" : "=r"(flags));
    return flags & 0x0200;
}

// INT 21h AH = 35h returns the vector named in AL, here 08h, in ES:BX. ES is copied out and popped
// back inside the same asm block, since the compiler counts on it being unchanged. The segment
// goes into the high word, so two readings can be compared as one number.
uint32_t timer_vector() {
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es" : "=b"(bx), "=r"(es) : "a"(uint16_t(0x3508)));
    return uint32_t(es) << 16 | bx;
}

void formatting() {
    char b[64];
    // A width is a minimum: 7 is padded to three places, while the five digits of 34560 are
    // printed whole.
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
    // snprintf returns the length the whole text would have had, 17 for "Not enough memory",
    // though six bytes hold five characters and the terminating zero, "Not e".
    int n = snprintf(small, sizeof small, "%s", "Not enough memory");
    check("format truncated", n == 17 && strcmp(small, "Not e") == 0, small);
}

void strings() {
    const char* path = "C:\\MUSIC\\SONG";
    check("strlen", strlen(path) == 13);
    check("strchr", strchr(path, '.') == nullptr && strchr(path, 'M') == path + 3);
    check("strrchr", strrchr(path, '\\') == path + 8);
    // Entries are a '#', two digits and a name. "#00Piano 1" is 3 + 7 = 10 characters long, so
    // "#08" is found at offset 10, and from offset 3 there are 7 characters before the next '#'.
    const char* names = "#00Piano 1#08Piano 1w#10Piano 1d";
    check("strstr", strstr(names, "#08") == names + 10 && strstr(names, "#18") == nullptr && strstr(names, "") == names);
    check("strcspn", strcspn(names + 3, "#") == 7 && strcspn("abc", "#") == 3);
    char moved[8] = "abcdef";
    // Source and destination overlap by four bytes with the destination higher, so the copy has to
    // run from the end. A plain forward byte copy would spread the first letter and give "aaaaaa"
    // instead of "aabcde".
    memmove(moved + 1, moved, 5);
    check("memmove overlapping", memcmp(moved, "aabcde", 6) == 0, moved);
}

void near_heap() {
    char* a = static_cast<char*>(plat_near_alloc(100));
    char* b = static_cast<char*>(plat_near_alloc(200));
    check("near heap", a && b && b >= a + 100);
    plat_near_free(a);
    // The 60 bytes fit into the 100 just freed below b, and the check expects exactly that
    // address, so the heap has to prefer this hole to the free space above b.
    char* c = static_cast<char*>(plat_near_alloc(60));
    check("near heap reuses a freed block", c == a);
    plat_near_free(b);
    plat_near_free(c);
    check("near heap refuses too much", plat_near_alloc(60000) == nullptr);
    // More than the 1 KB heap holds beside the blocks freed: they merged.
    char* whole = static_cast<char*>(plat_near_alloc(900));
    check("near heap merges freed blocks", whole != nullptr);
    plat_near_free(whole);
}

void far_image() {
    // More than three times 64 KB, so no single segment can reach the whole block and image_step
    // has to carry from the offset into the segment on the way.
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
        // An address is segment * 16 + offset, so many pairs name the same byte. Keeping the
        // offset below 16 leaves one pair for each address and almost a whole segment ahead of the
        // position before an offset could wrap.
        normalised &= p.offset < 16;
    }
    check("far bytes read back across segments", same);
    check("positions stay normalised", normalised);
    // One long step must land where 150000 single steps would. The byte there is 150000 * 13 =
    // 1950000, whose low eight bits are 48.
    ImagePos far_end = image_step(image, 150000);
    check("image_step and image_distance", image_distance(image, far_end) == 150000 &&
                                               image_peek(far_end) == uint8_t(150000 * 13));
    check("a second block beside it", !image_is_null(plat_image_alloc(100000)));
    plat_image_free(image);
    // 800000 bytes are more than the 640 KB (655360 bytes) of conventional memory, so the refusal
    // does not depend on how much is free at the moment.
    check("more than conventional memory is refused", image_is_null(plat_image_alloc(800000)));
}

// A far table of known bytes, and the end of the program's segment.
struct FarSample {
    // The array sits in a struct because a function cannot return a bare array, and
    // make_far_sample has to return the filled table.
    uint8_t bytes[300];
};
constexpr uint8_t sample_byte(int i) { return uint8_t(i * 7 + 3); }
// Evaluated at compile time, so the table is constant data in the program image and needs no
// start-up code to fill it through a far pointer.
constexpr FarSample make_far_sample() {
    FarSample s{};
    for (int i = 0; i < 300; ++i) s.bytes[i] = sample_byte(i);
    return s;
}
FAR_TABLE const FarSample far_sample = make_far_sample();
extern "C" char __segment_end[];

void far_tables() {
    uint16_t cs;
    asm volatile("movw %%cs, %w0" : "=r"(cs));
    FarTable t = far_table(&far_sample);
    // Both sides of the comparison are turned into linear addresses, because far_tables_segment
    // and CS are different segments and their offsets alone cannot be compared.
    uint32_t linear = uint32_t(far_tables_segment) * 16 + t.offset;
    check("far tables lie past the segment", linear >= uint32_t(cs) * 16 + uint32_t(uintptr_t(__segment_end)));
    bool same = true;
    for (int i = 0; i < 300; ++i) same &= far_byte(t, uint16_t(i)) == sample_byte(i);
    check("far table bytes", same);
    // Low byte first: entry 298 is 2089 mod 256 = 29h and entry 299 is 2096 mod 256 = 30h, so the
    // word must read 3029h. These are the last two bytes of the table.
    check("far table word", far_word(t, 298) == (sample_byte(298) | sample_byte(299) << 8));
}

void file_into_far_memory() {
    int16_t handle = plat_file_open("DATA.BIN");
    check("file open", handle >= 0);
    if (handle < 0) return;
    int32_t length = plat_file_seek_end(handle);
    check("file length by seeking to the end", length == 100000);
    ImagePos image = plat_image_alloc(uint32_t(length));
    // Finding the length left the file position at the end, so without this seek the read would
    // return nothing.
    bool sought = plat_file_seek(handle, 0);
    uint32_t read = read_all_far(handle, image, uint32_t(length));
    plat_file_close(handle);
    check("read into far memory in pieces", sought && read == 100000);
    bool same = true;
    ImagePos p = image;
    // The pattern repeats every 251 bytes, which does not divide 65536. A piece stored 64 KB away
    // from its place would therefore show: 65536 mod 251 is 25, and 25 * 7 puts the values 175
    // apart modulo 251.
    for (uint32_t i = 0; i < read; ++i, p = image_step(p, 1)) same &= image_peek(p) == uint8_t(i * 7 % 251);
    check("far file bytes as in the file", same);
    plat_image_free(image);
    check("missing file", plat_file_open("ABSENT.MID") < 0);
}

uint16_t frame_offset(int x_byte, int y) { return uint16_t((y & 1) * 0x2000 + (y >> 1) * 80 + x_byte); }

// INT 10h AH = 0Fh returns the mode in AL and the column count in AH, which the cast drops. EBP is
// pushed around the call because a video BIOS may change BP and the compiler may be using it as
// its frame pointer.
uint8_t bios_video_mode() {
    uint16_t ax = 0x0F00;
    asm volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp" : "+a"(ax) : : "ebx", "memory", "cc");
    return uint8_t(ax);
}

void display() {
    uint8_t old_mode = bios_video_mode();
    plat_screen_open();
    check("mode 6", bios_video_mode() == 6);
    check("no DOS/V font routine without the font device", plat_font_routine_get(false, 8, 16) == 0 &&
                                                             plat_font_routine_get(true, 16, 16) == 0);
    plat_frame_write(frame_offset(5, 7), 0xA5);
    plat_frame_write(frame_offset(79, 199), 0x3C);
    check("frame bytes in both banks", plat_frame_read(frame_offset(5, 7)) == 0xA5 &&
                                           plat_frame_read(frame_offset(79, 199)) == 0x3C);
    uint8_t line[80];
    for (int i = 0; i < 80; ++i) line[i] = uint8_t(i * 3 + 1);
    plat_frame_write(frame_offset(9, 100), 0x11);
    plat_frame_write(frame_offset(60, 100), 0x22);
    plat_frame_fill(frame_offset(10, 100), 0xC3, 50);
    plat_frame_copy(frame_offset(0, 101), line, 80);
    bool runs = plat_frame_read(frame_offset(9, 100)) == 0x11 && plat_frame_read(frame_offset(60, 100)) == 0x22;
    for (int i = 10; i < 60; ++i) runs &= plat_frame_read(frame_offset(i, 100)) == 0xC3;
    for (int i = 0; i < 80; ++i) runs &= plat_frame_read(frame_offset(i, 101)) == line[i];
    check("frame runs filled and copied, nothing beside them", runs);
    ImagePos font = bios_font();  // the BIOS's own 8 x 8 font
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
    plat_screen_close();
    check("old mode back", bios_video_mode() == old_mode);
}

// (Past the end of redirected input DOSBox goes on giving its last byte.)
void keyboard() {
    // DOS delivers a key without a character as a zero and then its scan code, so the input bytes
    // 0 and ';' (3Bh) are one key, 3B00h. If a poll took just the zero, the third one would return
    // ';' instead of 'b'.
    uint16_t first = plat_key_poll();
    uint16_t extended = plat_key_poll();
    uint16_t after = plat_key_poll();
    char detail[64];
    snprintf(detail, sizeof detail, "%u %u %u", first, extended, after);
    check("key poll: a character, then a key without one (its scan code in the high byte, both bytes taken)",
          first == 'a' && extended == 0x3B00 && after == 'b', detail);
}

// The BIOS keyboard buffer through INT 16h: AH = 05h stores a key (CX = scan
// code and character), AH = 01h says whether one waits, AH = 00h takes it.
uint16_t bios_key(uint8_t service, uint16_t cx = 0) {
    // With AH = 00h the BIOS waits until a key comes, so that service is called here just when a
    // key is known to be in the buffer.
    uint16_t ax = uint16_t(service << 8);
    bool none;
    asm volatile("int $0x16" : "+a"(ax), "=@ccz"(none) : "c"(cx) : "cc", "memory");
    // AH = 01h reports an empty buffer through the zero flag and leaves AX without meaning, hence
    // the 0. For the other services the flag is ignored.
    return service == 0x01 && none ? 0 : ax;
}

// A stop request is an Esc waiting in the BIOS buffer, seen without taking it,
// also behind another key.
void stop_request() {
    while (bios_key(0x01)) bios_key(0x00);
    // The buffer has just been emptied, so a key left from earlier cannot count as a stop request.
    // The sequence ends with it empty again, and no Esc is left behind for later checks.
    bool none = !plat_stop_requested();
    bios_key(0x05, 0x1E61);  // 'a'
    bool other = !plat_stop_requested();
    bios_key(0x05, 0x011B);  // Esc
    bool behind = plat_stop_requested();
    uint16_t first = bios_key(0x00);
    bool still = plat_stop_requested();
    uint16_t second = bios_key(0x00);
    bool gone = !plat_stop_requested();
    check("stop request: an Esc in the BIOS keyboard buffer, not taken", none && other && behind && still && gone &&
                                                                            first == 0x1E61 && second == 0x011B);
}

void clocks() {
    PlatDateTime now;
    plat_date_time(&now);
    check("date and time", now.year >= 2000 && now.month >= 1 && now.month <= 12 && now.day >= 1 &&
                               now.hour < 24 && now.minute < 60 && now.second < 60);
    uint8_t h, m, s;
    plat_rtc_read(&h, &m, &s);
    // The low digit must be below 10 and the value below the limit: 23h passes as an hour (23 <
    // 24), 1Ah fails on its low digit. A high digit above 9 gives 100 or more and fails on the
    // limit.
    auto bcd_ok = [](uint8_t v, int limit) { return (v & 15) < 10 && (v >> 4) * 10 + (v & 15) < limit; };
    check("real-time clock in BCD", bcd_ok(h, 24) && bcd_ok(m, 60) && bcd_ok(s, 60));
    uint32_t saved = plat_bios_ticks_read();
    // The value has bits in both 16-bit halves, so a half that was not written or read shows up.
    plat_bios_ticks_write(0x00012345);
    uint32_t back = plat_bios_ticks_read();
    plat_bios_ticks_write(saved);
    // One timer interrupt may fall between writing and reading. The subtraction is unsigned, so a
    // count below the written one wraps to a huge number and fails too.
    check("tick count written and read whole", back - 0x00012345 <= 1);
}

// Sequencer passes (all tracks idle) while the timer runs at a song's rate,
// over 36 clock ticks passed on to the BIOS: one per 65536 input counts, so
// 36 x 65536 / (counts of a tick) passes. (DOSBox's real-time clock follows
// the host's time, which a loaded host lets run ahead of the emulated one.)
void timer_at(uint16_t time_base, uint32_t tempo, const char* name) {
    uint32_t vector = timer_vector();
    reset_player_state();
    // The time base is set after reset_player_state, which would otherwise be free to overwrite
    // it, and before set_tempo, which needs it for the length of a tick.
    player.time_base = time_base;
    timer_install();
    set_tempo(tempo);
    uint32_t tick = plat_bios_ticks_read();
    // Waits for the clock to change, so that counting starts at the beginning of a clock tick and
    // not somewhere inside one.
    while (plat_bios_ticks_read() == tick) {
    }
    uint32_t passes0 = player.pass_count, ticks0 = plat_bios_ticks_read();
    while (plat_bios_ticks_read() - ticks0 < 36) {
    }
    uint32_t passes = player.pass_count - passes0;
    uint32_t counts = tick_period_counts();
    timer_remove();
    // With 6201 counts a tick, 36 * 65536 / 6201 gives 380 passes, and the slack is 380 / 100 + 1
    // = 4, so 376 to 384 are accepted. The added 1 keeps some room when few passes are expected,
    // as with long ticks.
    uint32_t want = uint32_t(36ull * 65536 / counts), slack = want / 100 + 1;
    char detail[100];
    snprintf(detail, sizeof detail, "%lu passes for 36 clock ticks, not %lu", (unsigned long)passes,
             (unsigned long)want);
    // The slack is added to the passes instead of taken from the wanted number, so the unsigned
    // arithmetic cannot wrap below zero.
    check(name, passes + slack >= want && passes <= want + slack, detail);
    check("timer vector given back", timer_vector() == vector);
}

// The 8250's divisor latch, read with DLAB set and the line control register
// given back.
uint16_t serial_divisor(uint16_t base) {
    uint8_t lcr = dos_port_in(uint16_t(base + 3));
    dos_port_out(uint16_t(base + 3), uint8_t(lcr | 0x80));
    // While bit 7 of the line control register is set, the first two ports hold the low and high
    // divisor bytes instead of data and interrupt enable. Until the register is given back, a byte
    // sent to the data port would change the speed.
    uint16_t divisor = uint16_t(dos_port_in(base) | dos_port_in(uint16_t(base + 1)) << 8);
    dos_port_out(uint16_t(base + 3), lcr);
    return divisor;
}

void line() {
    uint16_t base = dos_serial_port_base(0);
    check("COM1 in the BIOS table", base == 0x3F8);
    check("no fourth port", dos_serial_port_base(3) == 0);
    MidiOpenResult opened = plat_midi_open(MidiRequest{midi_serial_line, 0});
    char detail[64];
    snprintf(detail, sizeof detail, "result %d, timing %04X", int(opened), dos_line_timing());
    check("calibration", opened == midi_open_ok && dos_line_timing() != 0, detail);
    snprintf(detail, sizeof detail, "divisor %u, LCR %02X, MCR %02X", serial_divisor(base),
             dos_port_in(uint16_t(base + 3)), dos_port_in(uint16_t(base + 4)));
    // 115200 / 3 = 38400 bit/s. LCR 03h means 8 data bits, no parity and 1 stop bit; the low two
    // bits of the MCR are DTR and RTS, and its other bits are not compared.
    check("the 8250 at 38400 bit/s, 8 data bits, no parity, 1 stop bit, DTR and RTS",
          serial_divisor(base) == 3 && dos_port_in(uint16_t(base + 3)) == 0x03 &&
              (dos_port_in(uint16_t(base + 4)) & 0x03) == 0x03,
          detail);
    check("timer 2 released: gate closed, speaker off", (dos_port_in(0x61) & 0x03) == 0);
    uint16_t s = dos_line_reading(0), b = dos_line_reading(0x100), a = dos_line_reading(0x200);
    snprintf(detail, sizeof detail, "%u %u %u", s, b, a);
    check("measurements grow with the delay", s < b && b < a, detail);
    // Sending is tried with interrupts off and then on. A routine ending in a plain STI would fail
    // the first half, one ending in a plain CLI the second. The state is read before interrupts go
    // back on, and the line is printed after that.
    plat_irq_disable();
    plat_midi_send(0x90);
    bool kept_off = !interrupts_enabled();
    plat_irq_enable();
    plat_midi_send(0x90);
    check("a frame gives the caller's interrupt state back", kept_off && interrupts_enabled());
    plat_irq_disable();
    plat_midi_send_message(0x00403C90, 3);
    kept_off = !interrupts_enabled();
    plat_irq_enable();
    plat_midi_send_message(0x00403C90, 3);
    check("a message's frames give the caller's interrupt state back", kept_off && interrupts_enabled());
    // Bit 6 of the line control register forces a break, which holds the line at space. It must be
    // clear once the frames are out.
    check("the line left at mark", (dos_port_in(uint16_t(base + 3)) & 0x40) == 0);
    plat_midi_close();
}

void palmtop() {
    check("no palmtop BIOS", !plat_palmtop_check());
    check("no DOS/V font routine", plat_font_routine_get(false, 8, 16) == 0);
}

}  // namespace

// A stand-in INT 15h for a DOS/V machine and for the palmtop: AX = 5000h gives
// a font read routine (BH = 0: 16 bytes CL, CL + 1, ...; BH = 1: 32 bytes from
// CL ^ CH), AX = 4DD4h answers BX = 4850h, and the palmtop's services (AH =
// 46h, 49h, 4Ah) are logged with their BX. Each trashes every register that
// its caller may not rely on; the routines keep only DS, SS and SP. Other
// services go on to the BIOS.
asm(R"(
    .code16
    .text
    .globl fake_int15
fake_int15:
    cmpw $0x5000, %ax
    je 1f
    cmpw $0x4dd4, %ax
    je 2f
    cmpb $0x46, %ah
    je 3f
    cmpb $0x49, %ah
    je 3f
    cmpb $0x4a, %ah
    je 3f
    ljmp *%cs:fake_int15_next
1:  pushw %cs
    popw %es
    testb %bh, %bh
    movw $fake_sbcs, %bx
    jz 4f
    movw $fake_dbcs, %bx
4:  xorb %ah, %ah
    movw $0x5555, %cx
    movw $0x6666, %si
    movw $0x7777, %di
    movw $0x8888, %bp
    iret
2:  movw $0x4850, %bx
    movw $0x1111, %cx
    movw $0x2222, %dx
    movw $0x3333, %si
    movw $0x4444, %bp
    iret
3:  pushw %si
    movw %cs:fake_log_count, %si
    cmpw $8, %si
    jae 5f
    shlw $2, %si
    movw %ax, %cs:fake_log(%si)
    movw %bx, %cs:fake_log+2(%si)
    incw %cs:fake_log_count
5:  popw %si
    movw $0xdead, %ax
    movw $0xbeef, %bx
    movw $0x1234, %cx
    movw $0x5678, %dx
    movw $0x9abc, %di
    movw $0xdef0, %bp
    iret
fake_sbcs:
    movw $16, %bp
    movb %cl, %al
    jmp 6f
fake_dbcs:
    movw $32, %bp
    movb %cl, %al
    xorb %ch, %al
6:  movw %si, %di
7:  movb %al, %es:(%di)
    incw %di
    incb %al
    decw %bp
    jnz 7b
    movw $0x9999, %bx
    movw $0xaaaa, %dx
    movw $0xbbbb, %cx
    movw $0xcccc, %si
    movw $0xdddd, %ax
    pushw %ds
    popw %es
    lret
    .globl fake_int15_next, fake_log, fake_log_count
fake_int15_next:
    .long 0
fake_log:
    .fill 32, 1, 0
fake_log_count:
    .word 0
    .code16gcc
)");

extern "C" {
void fake_int15();
void fake_sbcs();
void fake_dbcs();
// The offset comes first and the segment second, the order in which the handler's far jump reads
// them.
extern uint16_t fake_int15_next[2];
// Eight entries of two words, AX and then BX. The handler stops storing and counting at eight, so
// further calls cannot write past the end.
extern uint16_t fake_log[16];
extern uint16_t fake_log_count;
}

namespace {

uint32_t get_vector(uint8_t number) {
    uint16_t bx, es;
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %w1\n\tpopw %%es"
                 : "=b"(bx), "=r"(es)
                 : "a"(uint16_t(0x3500 | number)));
    return uint32_t(es) << 16 | bx;
}

// INT 21h AH = 25h takes the new address in DS:DX. DS is switched for that one call and popped at
// once, since the program reaches its own data through it.
void set_vector(uint8_t number, uint32_t vector) {
    asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(uint16_t(0x2500 | number)), "r"(uint16_t(vector >> 16)), "d"(uint16_t(vector))
                 : "memory");
}

uint16_t our_segment() {
    uint16_t cs;
    asm("movw %%cs, %w0" : "=r"(cs));
    return cs;
}

// Values live across the calls below: the compiler keeps them in registers
// that the calls must not lose.
uint32_t __attribute__((noinline)) mix(uint32_t a, uint32_t b) { return a * 31 + b; }

void dos_v_and_palmtop_bios() {
    uint32_t bios = get_vector(0x15);
    // The old vector has to be stored before the new one is set: from then on the handler passes
    // every service it does not know through this pointer.
    fake_int15_next[0] = uint16_t(bios);
    fake_int15_next[1] = uint16_t(bios >> 16);
    fake_log_count = 0;
    set_vector(0x15, uint32_t(our_segment()) << 16 | uint16_t(reinterpret_cast<uintptr_t>(fake_int15)));

    // A file of the font device's name stands for the device: it opens as
    // the device would.
    uint16_t ax = 0x3C00;
    asm volatile("int $0x21" : "+a"(ax) : "c"(0), "d"(uint16_t(reinterpret_cast<uintptr_t>("$IBMAFNT"))) : "memory", "cc");
    asm volatile("int $0x21" : : "a"(uint16_t(0x3E00)), "b"(ax) : "memory", "cc");
    plat_screen_open();
    // mix(7, 9) is 226 and live_b is 226 * 31 + 3 = 7009. They are computed before the font calls
    // and compared with fresh results afterwards, so a register lost in between changes one of
    // them.
    uint32_t live_a = mix(7, 9), live_b = mix(live_a, 3);
    PlatFontRoutine single = plat_font_routine_get(false, 8, 16);
    PlatFontRoutine wide = plat_font_routine_get(true, 16, 16);
    plat_screen_close();
    // The file is deleted once the routines have been fetched, so a later run does not find it and
    // take it for the font device.
    uint16_t erase = 0x4100;
    asm volatile("int $0x21" : "+a"(erase) : "d"(uint16_t(reinterpret_cast<uintptr_t>("$IBMAFNT"))) : "memory", "cc");
    check("font routines from INT 15h AX = 5000h",
          single == (uint32_t(our_segment()) << 16 | uint16_t(reinterpret_cast<uintptr_t>(fake_sbcs))) &&
              wide == (uint32_t(our_segment()) << 16 | uint16_t(reinterpret_cast<uintptr_t>(fake_dbcs))));
    uint8_t glyph[16], wide_glyph[32];
    // The expected bytes follow from the character code: 0041h counts up from 41h, and 8140h
    // starts at 40h ^ 81h = C1h and ends at E0h. Swapping the two halves of the code would still
    // give C1h, but a lost lead byte would not.
    plat_font_read(single, 0x0041, glyph);
    plat_font_read(wide, 0x8140, wide_glyph);
    bool filled = true;
    for (int i = 0; i < 16; ++i) filled &= glyph[i] == uint8_t(0x41 + i);
    for (int i = 0; i < 32; ++i) filled &= wide_glyph[i] == uint8_t((0x40 ^ 0x81) + i);
    check("glyphs read through the far routine into a stack buffer", filled);
    check("registers kept across the font calls", live_a == mix(7, 9) && live_b == mix(live_a, 3));

    check("palmtop BIOS answers", plat_palmtop_check());
    palmtop_prepare_serial();
    uint16_t word = plat_palmtop_setting_word();
    uint16_t previous = palmtop_setting(0);
    palmtop_setting(previous);
    // Pairs of AX and BX as logged. Checking for the BIOS (AX = 4DD4h) is answered without being
    // logged, so it does not appear. The last two calls are the ones from palmtop_setting, first
    // with 0 and then with the value it returned.
    const uint16_t want[] = {0x4A00, 0, 0x4900, 0, 0x4A01, 0, uint16_t(0x4600 | (word & 0xFF)), 0,
                             uint16_t(0x4600 | (word & 0xFF)), previous};
    char detail[100];
    snprintf(detail, sizeof detail, "%u calls: %04X %04X, %04X %04X, %04X %04X, %04X %04X, %04X %04X",
             fake_log_count, fake_log[0], fake_log[1], fake_log[2], fake_log[3], fake_log[4], fake_log[5],
             fake_log[6], fake_log[7], fake_log[8], fake_log[9]);
    check("palmtop calls in order, with the setting word's low byte in AL",
          fake_log_count == 5 && memcmp(fake_log, want, sizeof want) == 0 && previous == word, detail);
    check("registers kept across the palmtop calls", live_a == mix(7, 9) && live_b == mix(live_a, 3));
    // The handler lies inside this program, so the BIOS vector must be back before the program
    // ends and its memory is reused.
    set_vector(0x15, bios);
}

// PCTEST DRAW: a known picture in mode 6 (every frame byte a function of its
// place, and "TAVRIK" in text cells 30 to 35 of row 12), kept on the screen
// until a key comes, for the screenshot test.
uint8_t picture_byte(int x_byte, int y) { return uint8_t((x_byte * 7 + y * 13) ^ (y & 1 ? 0x55 : 0)); }

int draw_picture() {
    plat_screen_open();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 80; ++x) plat_frame_write(frame_offset(x, y), picture_byte(x, y));
    plat_write_cells(30, 12, "TAVRIK", 6);
    // DRAWN.TXT tells the test that the picture is complete.
    uint16_t ax = 0x3C00, handle;
    asm volatile("int $0x21" : "+a"(ax) : "c"(0), "d"(uint16_t(reinterpret_cast<uintptr_t>("DRAWN.TXT"))) : "memory", "cc");
    handle = ax;
    asm volatile("int $0x21" : : "a"(uint16_t(0x3E00)), "b"(handle) : "memory", "cc");
    // The file is created and closed before this wait, so it is there for the test while the
    // picture is still on the screen.
    plat_key_wait();
    plat_screen_close();
    return 0;
}

// PCTEST FONT: the BIOS's 8 x 8 font (INT 10h AX = 1130h, BH = 03h, all 256
// characters, 8 bytes each) into FONT.BIN, with which the screenshot test
// reads the text cells of DOSBox's screen.
ImagePos bios_font() {
    uint16_t font_segment, font_offset;
    // The font's address comes back in ES:BP, two registers the compiler relies on. Both are
    // copied to the outputs before the pops restore them.
    asm volatile(
        "pushw %%es\n\tpushl %%ebp\n\tint $0x10\n\tmovw %%es, %w0\n\tmovw %%bp, %w1\n\tpopl %%ebp\n\tpopw %%es"
        : "=r"(font_segment), "=r"(font_offset)
        : "a"(uint16_t(0x1130)), "b"(uint16_t(0x0300))
        : "ecx", "edx", "memory");
    // Starting from offset 0 and stepping brings the address into normalised form: C000:1234, for
    // example, becomes C123:0004.
    return image_step(ImagePos{0, font_segment}, font_offset);
}

int dump_font() {
    ImagePos font = bios_font();
    uint16_t ax = 0x3C00;
    bool failed;
    asm volatile("int $0x21" : "+a"(ax), "=@ccc"(failed) : "c"(0), "d"(uint16_t(reinterpret_cast<uintptr_t>("FONT.BIN"))) : "memory", "cc");
    if (failed) return 1;
    uint16_t handle = ax;
    // DOS writes from DS:DX and the font lies outside the program's segment, so DS is switched for
    // the call. 256 characters of 8 bytes make the 2048 bytes.
    asm volatile("pushw %%ds\n\tmovw %w1, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(uint16_t(0x4000)), "r"(font.segment), "b"(handle), "c"(uint16_t(2048)), "d"(font.offset)
                 : "memory", "cc");
    asm volatile("int $0x21" : : "a"(uint16_t(0x3E00)), "b"(handle) : "memory", "cc");
    return 0;
}

// PCTEST ASSERT: a failed assertion while the timer runs at a song's rate and
// the display is in mode 6. The stop must give both back (RUNTEST checks the
// timer) and end with status 3.
int fail_an_assertion() {
    player.time_base = 96;
    timer_install();
    set_bpm(120);
    plat_screen_open();
    plat_assert_failed("song->filename", "loader.cpp", 42);
}

}  // namespace

int dos_main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "DRAW") == 0) return draw_picture();
    if (argc > 1 && strcmp(argv[1], "ASSERT") == 0) return fail_an_assertion();
    if (argc > 1 && strcmp(argv[1], "FONT") == 0) return dump_font();
    formatting();
    strings();
    near_heap();
    far_image();
    far_tables();
    file_into_far_memory();
    display();
    keyboard();
    stop_request();
    clocks();
    timer_at(96, 500000, "timer at 120 bpm: 6201 counts a tick");
    // A tick of 250 ms is longer than the 16-bit counter can run, at most 65536 counts or about 55
    // ms, so it takes several interrupts: 5 * 59534 = 297670 counts. Passes must be counted once a
    // tick, not once an interrupt.
    timer_at(2, 500000, "timer with long ticks split: 5 interrupts of 59534 counts a tick");
    line();
    palmtop();
    dos_v_and_palmtop_bios();
    print(failures ? "failures\r\n" : "all passed\r\n");
    return failures ? 1 : 0;
}
