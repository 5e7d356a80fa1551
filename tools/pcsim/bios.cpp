// The BIOS: its data area, the interrupt stubs, video (INT 10h), the system
// services with the DOS/V font and palmtop calls (INT 15h), the clock (INT 1Ah)
// and the timer tick (INT 08h).
#include <string.h>

#include <algorithm>

#include "tools/pcsim/pc.h"

namespace {

// Answers a simulated PC's BIOS calls in host code: a handler takes its arguments from the
// emulated registers and leaves results there or in emulated memory. Cursor, tick count and
// keyboard ring live only in the emulated data area, so a program that reads or changes them
// directly stays in step with the services. The video mode is also mirrored in pc.video_mode,
// which the drawing code tests. bios_reset has to run first, as it writes the interrupt vectors,
// stubs and ring bounds the rest depends on. Keys travel from pc.keyboard_port through
// keyboard_interrupt into the ring, and key_buffer_take removes them.
constexpr uint32_t bda_serial = 0x400, bda_equipment = 0x410, bda_memory = 0x413, bda_video_mode = 0x449,
                   bda_columns = 0x44A, bda_cursor = 0x450, bda_ticks = 0x46C, bda_midnight = 0x470,
                   bda_palmtop_setting = 0x4A3, bda_key_head = 0x41A, bda_key_tail = 0x41C,
                   bda_key_start = 0x480, bda_key_end = 0x482;
// 1573040 ticks, exactly what the formula in rtc_ticks gives for 86400 seconds (40 x 39326), so
// the two clocks wrap at the same count.
constexpr uint32_t ticks_per_day = 0x1800B0;

// Days since 2000-01-01 to a civil date.
void civil_date(uint32_t days, uint16_t* year, uint8_t* month, uint8_t* day) {
    // Whole years are taken off first, then whole months; what remains is the zero-based day. Day
    // 59 leaves 28 after January, less than the 29 of February 2000, and so gives 2000-02-29.
    uint16_t y = 2000;
    auto leap = [](unsigned v) { return (v % 4 == 0 && v % 100 != 0) || v % 400 == 0; };
    while (days >= (leap(y) ? 366u : 365u)) days -= leap(y) ? 366u : 365u, y++;
    static const uint8_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    uint8_t m = 0;
    // The month counts from 0 here, so 1 is February.
    auto length = [&](uint8_t month) { return unsigned(lengths[month]) + (month == 1 && leap(y) ? 1u : 0u); };
    while (days >= length(m)) days -= length(m), m++;
    *year = y;
    *month = uint8_t(m + 1);
    *day = uint8_t(days + 1);
}

// Two decimal digits, one per nibble: 59 becomes 59h. The value must be below 100, which is why
// the year is passed as century and remainder.
uint8_t bcd(unsigned v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Points every vector at a four-byte stub of its own, then replaces the keyboard's with a longer
// one.
void install_stubs(Pc& pc) {
    for (uint32_t n = 0; n < 256; n++) {
        // The stub's offset in the BIOS segment equals the address of its vector: INT 10h has its
        // vector at 40h and its stub at bios_segment:0040h.
        uint32_t at = linear(bios_segment, n * 4);
        uint8_t stub[4] = {0xCD, uint8_t(n), 0xCF, 0x90};  // INT n; IRET
        uc_mem_write(pc.uc, at, stub, 4);
        poke16(pc, n * 4, uint16_t(n * 4));
        poke16(pc, n * 4 + 2, bios_segment);
    }
    // Programs reach these two by a far call to the address font_request hands out, not by an
    // interrupt, so they end with RETF: there are no pushed flags for an IRET to pop.
    for (uint16_t at : {font_stub_sbcs, font_stub_dbcs}) {
        uint8_t stub[4] = {0xCD, 0xFF, 0xCB, 0x90};  // INT; RETF
        uc_mem_write(pc.uc, linear(bios_segment, at), stub, 4);
    }
    // The keyboard handler, as an AT BIOS has it, enables interrupts at once,
    // works for a while, then stores the key and ends its interrupt. A timer
    // interrupt can come in meanwhile, with IRQ1 in service.
    uint32_t n = uint32_t(std::max(1.0, pc.opt.keyboard_handler_us * pc.opt.speed));
    uint8_t keyboard[] = {
        0x66, 0x51,                                                       // push ecx
        0xFB,                                                             // sti
        0x66, 0xB9, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24),  // mov ecx, n
        0x67, 0xE2, 0xFD,                                                 // loop $ (on ecx)
        0xFA,                                                             // cli
        0x66, 0x59,                                                       // pop ecx
        0xCD, 0x09,                                                       // INT 09h: into the harness
        0xCF,                                                             // iret
    };
    // The code is 18 bytes and ends in CD 09 CF, which puts the INT 15 bytes in. An instruction
    // added or removed above stops the build until the constants follow.
    static_assert(sizeof keyboard == keyboard_stub_service - keyboard_stub + 3, "the stub's INT lies where on_interrupt looks");
    uc_mem_write(pc.uc, linear(bios_segment, keyboard_stub), keyboard, sizeof keyboard);
    // Only the offset changes, as the loop above has already stored the segment; done before that
    // loop, this would be overwritten.
    poke16(pc, 9 * 4, keyboard_stub);
}

// Video -----------------------------------------------------------------------

bool text_mode(uint8_t mode) { return mode == 2 || mode == 3 || mode == 7; }

void set_mode(Service& s) {
    Pc& pc = s.pc;
    // Bit 7 of AL is no part of the mode: it asks for the video memory to be kept, and is tested
    // again below.
    uint8_t mode = s.al() & 0x7F;
    pc.video_mode = mode;
    pc.r->video_modes_set.push_back(mode);
    poke8(pc, bda_video_mode, mode);
    poke16(pc, bda_columns, mode <= 1 || mode == 4 || mode == 5 ? 40 : 80);
    poke16(pc, bda_cursor, 0);
    if (s.al() & 0x80) return;
    std::vector<uint8_t> blank(0x4000, 0);
    if (text_mode(mode))
        for (size_t i = 0; i < blank.size(); i += 2) blank[i] = ' ', blank[i + 1] = 0x07;
    uc_mem_write(pc.uc, video_base, blank.data(), blank.size());
    if (mode != 6 && !text_mode(mode)) warn_once(pc, "a video mode other than 2, 3, 6 or 7");
}

// One 8 x 8 cell: in mode 6 the glyph's pixels in the foreground colour, the
// rest black; in a text mode the character and its attribute.
void put_cell(Pc& pc, unsigned col, unsigned row, uint8_t c, uint8_t attribute) {
    // Cells off the screen are dropped, which write_string relies on: it never scrolls and may run
    // past the last row.
    if (col >= 80 || row >= 25) return;
    if (text_mode(pc.video_mode)) {
        poke8(pc, video_base + (row * 80 + col) * 2, c);
        poke8(pc, video_base + (row * 80 + col) * 2 + 1, attribute);
        return;
    }
    if (pc.video_mode != 6) return;
    const uint8_t* g = glyph8(c);
    for (unsigned j = 0; j < 8; j++) {
        unsigned y = row * 8 + j;
        uint32_t at = video_base + (y & 1) * 0x2000 + (y >> 1) * 80 + col;
        uint8_t bits = attribute & 1 ? g[j] : 0;
        // Bit 7 of the attribute XORs the glyph onto what is there, so drawing it twice restores
        // the picture.
        poke8(pc, at, attribute & 0x80 ? uint8_t(peek8(pc, at) ^ bits) : bits);
    }
}

// DH and DL give the starting row and column, whatever the stored cursor says, and ES:BP points to
// the text.
void write_string(Service& s) {
    Pc& pc = s.pc;
    uint16_t count = uint16_t(reg(pc, UC_X86_REG_CX));
    uint32_t dx = reg(pc, UC_X86_REG_DX);
    unsigned row = (dx >> 8) & 0xFF, col = dx & 0xFF;
    uint8_t attribute = uint8_t(reg(pc, UC_X86_REG_BX));
    uint32_t at = linear(reg(pc, UC_X86_REG_ES), reg(pc, UC_X86_REG_BP));
    // With bit 1 of AL set, the text is pairs of character and attribute. CX still counts
    // characters, so 5 of them take 10 bytes, and control characters bring an attribute too.
    bool with_attributes = s.al() & 2;
    for (uint16_t i = 0; i < count; i++) {
        uint8_t c = peek8(pc, at++);
        if (with_attributes) attribute = peek8(pc, at++);
        if (c == '\r') col = 0;
        else if (c == '\n') row++;
        else if (c == '\b') col = col ? col - 1 : 0;
        else if (c != 7) put_cell(pc, col++, row, c, attribute);
        if (col >= 80) col = 0, row++;
    }
    // Without bit 0 of AL the stored cursor stays where it was before the call.
    if (s.al() & 1) poke16(pc, bda_cursor, uint16_t(row << 8 | col));
}

// Drops the first 160 bytes, one row of 80 two-byte cells, and appends a blank row, so the size
// written back is again 4000 bytes.
void scroll_text_up(Pc& pc) {
    std::vector<uint8_t> screen(80 * 25 * 2);
    uc_mem_read(pc.uc, video_base, screen.data(), screen.size());
    screen.erase(screen.begin(), screen.begin() + 160);
    for (int i = 0; i < 80; i++) screen.push_back(' '), screen.push_back(0x07);
    uc_mem_write(pc.uc, video_base, screen.data(), screen.size());
}

void teletype_put(Pc& pc, uint8_t c, uint8_t attribute) {
    uint16_t cursor = peek16(pc, bda_cursor);
    unsigned row = cursor >> 8, col = cursor & 0xFF;
    if (c == '\r') col = 0;
    else if (c == '\n') row++;
    else if (c == '\b') col = col ? col - 1 : 0;
    else if (c != 7) put_cell(pc, col++, row, c, attribute);
    if (col >= 80) col = 0, row++;
    // The row is held at 24 in every mode, but only text scrolls. In mode 6 the picture stays and
    // further characters are drawn over the last row.
    if (row >= 25) {
        row = 24;
        if (text_mode(pc.video_mode)) scroll_text_up(pc);
    }
    poke16(pc, bda_cursor, uint16_t(row << 8 | col));
}

// In text modes BL is ignored and the character is always written as 07h; in graphics BL carries
// the colour and the XOR bit that put_cell reads.
void teletype(Service& s) {
    teletype_put(s.pc, s.al(), text_mode(s.pc.video_mode) ? 0x07 : uint8_t(reg(s.pc, UC_X86_REG_BX)));
}

// INT 15h -------------------------------------------------------------------

void unsupported(Service& s) {
    s.set_ah(0x86);
    s.carry(true);
}

// Hands back in ES:BX the address of a routine to call for each glyph. DX holds the cell size,
// 0810h for 8 x 16 and 1010h for 16 x 16; other pairs fail with AH = 1, unlike the 86h given when
// the fonts are switched off.
void font_request(Service& s) {
    Pc& pc = s.pc;
    if (!pc.opt.dosv_fonts) return unsupported(s);
    uint32_t bx = reg(pc, UC_X86_REG_BX), dx = reg(pc, UC_X86_REG_DX);
    uint16_t stub;
    if ((bx & 0xFFFF) == 0x0000 && (dx & 0xFFFF) == 0x0810) stub = font_stub_sbcs;
    else if ((bx & 0xFFFF) == 0x0100 && (dx & 0xFFFF) == 0x1010) stub = font_stub_dbcs;
    else {
        s.set_ah(0x01);
        return s.carry(true);
    }
    set_reg(pc, UC_X86_REG_ES, bios_segment);
    set_reg(pc, UC_X86_REG_BX, stub);
    s.set_ah(0);
    s.carry(false);
}

// Calls other than these two just succeed with AH = 0. AH=46h stores BX in the same word that
// bios_reset fills from the options.
void palmtop_service(Service& s) {
    Pc& pc = s.pc;
    if (!pc.opt.palmtop) return unsupported(s);
    uint16_t ax = s.ax();
    if (ax == 0x4DD4) set_reg(pc, UC_X86_REG_BX, 0x4850);
    if ((ax >> 8) == 0x46) poke16(pc, bda_palmtop_setting, uint16_t(reg(pc, UC_X86_REG_BX)));
    s.set_ah(0);
    s.carry(false);
}

// Keyboard -------------------------------------------------------------------

// The scan code that the keyboard gives with a character, where it matters.
uint8_t scan_code(uint8_t character) {
    switch (character) {
        case 27: return 0x01;
        case 13: return 0x1C;
        case ' ': return 0x39;
    }
    // Other characters are stored with a scan code of 0.
    return 0;
}

// Slots are offsets from 400h, two bytes each. With the bounds bios_reset sets, 3Ch is followed by
// 1Eh, as 3Eh is the end and not a slot.
uint16_t next_slot(Pc& pc, uint16_t at) {
    at = uint16_t(at + 2);
    return at >= peek16(pc, bda_key_end) ? peek16(pc, bda_key_start) : at;
}

}  // namespace

// In graphics modes console output is left off the screen.
void console_to_screen(Pc& pc, uint8_t c) {
    if (text_mode(pc.video_mode)) teletype_put(pc, c, 0x07);
}

// A full buffer drops the key, as the BIOS does (with a beep).
void key_buffer_put(Pc& pc, uint16_t key) {
    // Equal head and tail mean an empty ring, so a key that would make them meet is refused; one
    // slot of the sixteen always stays free.
    uint16_t tail = peek16(pc, bda_key_tail), after = next_slot(pc, tail);
    if (after == peek16(pc, bda_key_head)) return warn_once(pc, "a key typed into a full keyboard buffer");
    uint8_t character = uint8_t(key);
    // A key that comes with a scan code keeps it; a bare 0Dh becomes 1C0Dh.
    if ((key >> 8) == 0) key = uint16_t(scan_code(character) << 8 | character);
    poke16(pc, 0x400 + tail, key);
    poke16(pc, bda_key_tail, after);
}

// Returns -1 when no key waits, which no 16-bit key can equal, so callers must keep the result as
// an int.
int key_buffer_take(Pc& pc) {
    uint16_t head = peek16(pc, bda_key_head);
    if (head == peek16(pc, bda_key_tail)) return -1;
    int key = peek16(pc, 0x400 + head);
    poke16(pc, bda_key_head, next_slot(pc, head));
    return key;
}

bool key_buffer_empty(Pc& pc) { return peek16(pc, bda_key_head) == peek16(pc, bda_key_tail); }

// Seconds since 2000-01-01 00:00, the epoch civil_date counts from. The simulated time is cut to
// whole seconds.
uint32_t rtc_seconds(const Pc& pc) { return pc.opt.rtc_start_seconds + uint32_t(now_us(pc) / 1e6); }
// 39326 / 2160 is about 18.2065 ticks a second; noon, 43200 seconds, gives 20 x 39326 = 786520.
uint32_t rtc_ticks(const Pc& pc) { return uint32_t(uint64_t(rtc_seconds(pc) % 86400) * 39326 / 2160); }
uint32_t bios_ticks(Pc& pc) { return peek32(pc, bda_ticks); }
void rtc_date(const Pc& pc, uint16_t* year, uint8_t* month, uint8_t* day) {
    civil_date(rtc_seconds(pc) / 86400, year, month, day);
}

void bios_reset(Pc& pc) {
    install_stubs(pc);
    poke16(pc, bda_serial, pc.opt.serial_port ? com1_base : 0);
    // The values differ in bit 9, the lowest bit of the equipment word's count of serial ports.
    poke16(pc, bda_equipment, pc.opt.serial_port ? 0x0221 : 0x0021);
    poke16(pc, bda_memory, 640);
    poke8(pc, bda_video_mode, 3);
    poke16(pc, bda_columns, 80);
    uint32_t rtc = rtc_ticks(pc);
    // A lag longer than the time since midnight gives 0; the unsigned subtraction would otherwise
    // wrap to a huge count.
    poke32(pc, bda_ticks, rtc >= pc.opt.bios_clock_lag_ticks ? rtc - pc.opt.bios_clock_lag_ticks : 0);
    poke16(pc, bda_palmtop_setting, pc.opt.palmtop ? pc.opt.palmtop_setting : 0);
    // Head and tail both at the start make the ring empty.
    for (uint32_t at : {bda_key_head, bda_key_tail, bda_key_start}) poke16(pc, at, 0x1E);
    poke16(pc, bda_key_end, 0x3E);  // sixteen keys, less the one that marks the full buffer
    pc.video_mode = 3;
    std::vector<uint8_t> blank(0x4000);
    for (size_t i = 0; i < blank.size(); i += 2) blank[i] = ' ', blank[i + 1] = 0x07;
    uc_mem_write(pc.uc, video_base, blank.data(), blank.size());
}

void video_service(Service& s) {
    switch (s.ah()) {
        case 0x00: return set_mode(s);
        case 0x02: poke16(s.pc, bda_cursor, uint16_t(reg(s.pc, UC_X86_REG_DX))); return;
        case 0x03:
            set_reg(s.pc, UC_X86_REG_DX, peek16(s.pc, bda_cursor));
            set_reg(s.pc, UC_X86_REG_CX, 0x0607);
            return;
        case 0x0E: return teletype(s);
        case 0x0F:
            s.set_ax(uint16_t(peek16(s.pc, bda_columns) << 8 | s.pc.video_mode));
            // Clears BH, the active page, and keeps the caller's BL.
            set_reg(s.pc, UC_X86_REG_BX, reg(s.pc, UC_X86_REG_BX) & 0x00FF);
            return;
        case 0x13: return write_string(s);
    }
    char why[48];
    // An unknown video call goes to fail, whereas system_service has a regular answer for calls it
    // does not know.
    snprintf(why, sizeof why, "video service AH=%02Xh is not emulated", s.ah());
    fail(s.pc, why);
}

void system_service(Service& s) {
    Pc& pc = s.pc;
    uint16_t ax = s.ax();
    // Logged before the dispatch, so refused calls are on record too.
    pc.r->int15.push_back({now_us(pc), ax, uint16_t(reg(pc, UC_X86_REG_BX))});
    if (ax == 0x5000) return font_request(s);
    if (ax == 0x4DD4 || ax == 0x4A00 || ax == 0x4900 || ax == 0x4A01 || (ax >> 8) == 0x46) return palmtop_service(s);
    char what[48];
    snprintf(what, sizeof what, "system service AX=%04Xh answered as unsupported", ax);
    warn_once(pc, what);
    unsupported(s);
}

void clock_service(Service& s) {
    Pc& pc = s.pc;
    uint32_t seconds = rtc_seconds(pc);
    switch (s.ah()) {
        case 0x00: {
            uint32_t t = bios_ticks(pc);
            set_reg(pc, UC_X86_REG_CX, t >> 16);
            set_reg(pc, UC_X86_REG_DX, t & 0xFFFF);
            // Reading the count also clears the midnight flag, so a program learns of each
            // rollover once and has to advance its date then.
            s.set_al(peek8(pc, bda_midnight));
            poke8(pc, bda_midnight, 0);
            return;
        }
        case 0x01:
            // Sets only the tick count; the real-time clock, computed from the simulated time,
            // does not move with it.
            poke32(pc, bda_ticks, reg(pc, UC_X86_REG_CX) << 16 | (reg(pc, UC_X86_REG_DX) & 0xFFFF));
            return;
        case 0x02: {
            if (pc.r->rtc_reads++ == 0) pc.r->first_rtc_read_us = now_us(pc);
            pc.r->last_rtc_read_us = now_us(pc);
            uint32_t day = seconds % 86400;
            // Hours and minutes go to CX, seconds to DH: 13:05:09 is CX = 1305h, DX = 0900h.
            set_reg(pc, UC_X86_REG_CX, uint32_t(bcd(day / 3600)) << 8 | bcd(day / 60 % 60));
            set_reg(pc, UC_X86_REG_DX, uint32_t(bcd(day % 60)) << 8);
            return s.carry(false);
        }
        case 0x04: {
            uint16_t year;
            uint8_t month, day;
            rtc_date(pc, &year, &month, &day);
            set_reg(pc, UC_X86_REG_CX, uint32_t(bcd(year / 100)) << 8 | bcd(year % 100));
            set_reg(pc, UC_X86_REG_DX, uint32_t(bcd(month)) << 8 | bcd(day));
            return s.carry(false);
        }
    }
    char why[48];
    snprintf(why, sizeof why, "clock service AH=%02Xh is not emulated", s.ah());
    fail(pc, why);
}

void timer_tick(Pc& pc) {
    pc.r->bios_clock_ticks++;
    uint32_t t = bios_ticks(pc) + 1;
    // The count runs from 0 to ticks_per_day - 1. The flag set here stays until AH=00h of
    // clock_service fetches it.
    if (t >= ticks_per_day) {
        t = 0;
        poke8(pc, bda_midnight, 1);
    }
    poke32(pc, bda_ticks, t);
    bios_end_of_interrupt(pc, 0);
}

// One key from the keyboard controller into the buffer; the controller asks
// again for the next one.
void keyboard_interrupt(Pc& pc) {
    // The key leaves the port even if the full ring drops it, so the queue always drains.
    if (!pc.keyboard_port.empty()) {
        key_buffer_put(pc, pc.keyboard_port.front());
        pc.keyboard_port.pop_front();
    }
    bios_end_of_interrupt(pc, 1);
    if (!pc.keyboard_port.empty()) pic_request(pc, 1);
}

// The program passes the character code in CX and its buffer in ES:SI, which must hold 32 bytes
// for a double-byte glyph (16 rows of 2) or 16 for a single-byte one.
void font_routine(Pc& pc, bool double_byte) {
    uint8_t glyph[32] = {};
    uint16_t code = uint16_t(reg(pc, UC_X86_REG_CX));
    dosv_glyph(code, double_byte, glyph);
    uint32_t at = linear(reg(pc, UC_X86_REG_ES), reg(pc, UC_X86_REG_SI));
    uc_mem_write(pc.uc, at, glyph, double_byte ? 32 : 16);
    (double_byte ? pc.r->dbcs_glyphs : pc.r->sbcs_glyphs)++;
}
