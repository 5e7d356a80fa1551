// The PC binding: DOS (INT 21h), the BIOS (INT 10h, 15h, 1Ah and its data area
// at 0040h), the interval timer, the interrupt controller and the serial
// controller. The bit loop and the timer interrupt's entry are in assembly
// (line.S, interrupts.S); everything else is here, with inline port access.
#include <stdio.h>
#include <string.h>

#include "platform/dos/dos_midi.h"
#include "platform/dos/dos_ports.h"
#include "platform/dos/runtime.h"
#include "platform/platform.h"
#include "platform/shift_jis.h"

extern "C" {
void dos_timer_isr();
void dos_ctrl_c_isr();
void dos_critical_error_isr();
}

namespace {

// The registers of a software interrupt call, in and out.
struct Regs {
    uint16_t ax, bx, cx, dx, si, di;
    bool carry;
};

template <uint8_t vector>
void call_int(Regs& r) {
    asm volatile("int %[vector]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(r.carry)
                 : [vector] "i"(vector)
                 : "memory", "cc");
}

Regs dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r{ax, bx, cx, dx, 0, 0, false};
    call_int<0x21>(r);
    return r;
}

uint16_t near_offset(const void* p) { return uint16_t(reinterpret_cast<uintptr_t>(p)); }
uint16_t code_offset(void (*f)()) { return uint16_t(reinterpret_cast<uintptr_t>(f)); }

// Sets an interrupt vector to a handler in this segment (DS = CS here).
void set_own_vector(uint8_t number, void (*handler)()) { dos(uint16_t(0x2500 | number), 0, 0, code_offset(handler)); }

uint16_t old_timer_vector[2];  // offset, segment; the far pointer the chain calls through
bool timer_hooked;
bool video_mode_changed;  // the status screen is open
uint8_t original_video_mode;
bool dos_v_fonts;  // the DOS/V font device answered when the screen opened

}  // namespace

// ---- Files -------------------------------------------------------------------
char plat_path_separator() { return '\\'; }
bool plat_ends_directory(char c) { return c == '\\' || c == '/' || c == ':'; }
bool plat_expands_patterns() { return true; }

// DOS finds a folder's matches in the folder's order: each search walks them
// all (find first, find next) for the least name after `after`.
bool plat_next_match(const char* pattern, const char* after, char* name) {
    static char dta[43];  // the search's own transfer area; the name at 1Eh
    const char* match = dta + 0x1E;
    dos(0x1A00, 0, 0, near_offset(dta));
    bool found = false;
    for (Regs r = dos(0x4E00, 0, 0, near_offset(pattern)); !r.carry; r = dos(0x4F00)) {
        if (strcmp(match, after) > 0 && (!found || strcmp(match, name) < 0)) {
            memcpy(name, match, 13);
            found = true;
        }
    }
    return found;
}
bool plat_name_lead_byte(uint8_t c) { return shift_jis_lead_byte(c); }
void plat_display_name(const char* name, char* out, size_t size) {
    size_t n = strlen(name);
    if (n >= size) n = size - 1;
    memcpy(out, name, n);
    out[n] = 0;
}
// The screen is all there is to show the song on.
void plat_song_playing(const SongFile&, uint16_t) {}
void plat_show_status(const PlayStatus&) {}

int16_t plat_file_open(const char* path) {
    Regs r = dos(0x3D00, 0, 0, near_offset(path));  // read only
    return r.carry ? -1 : int16_t(r.ax);
}

int32_t plat_file_read(int16_t handle, void* buffer, uint16_t count) {
    Regs r = dos(0x3F00, uint16_t(handle), count, near_offset(buffer));
    return r.carry ? -1 : int32_t(r.ax);
}

// Straight into far memory: DS:DX is the image position for the one call.
int32_t plat_file_read_image(int16_t handle, ImagePos buffer, uint16_t count) {
    uint16_t ax = 0x3F00;
    bool carry;
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w[segment], %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        : "+a"(ax), "=@ccc"(carry)
        : "b"(uint16_t(handle)), "c"(count), "d"(buffer.offset), [segment] "r"(buffer.segment)
        : "memory", "cc");
    return carry ? -1 : int32_t(ax);
}

int32_t plat_file_seek_end(int16_t handle) {
    Regs r = dos(0x4202, uint16_t(handle), 0, 0);
    if (r.carry) return -1;
    if (r.dx & 0x8000) return plat_file_too_long;
    return int32_t(uint32_t(r.dx) << 16 | r.ax);
}

bool plat_file_seek(int16_t handle, uint32_t offset) {
    Regs r = dos(0x4200, uint16_t(handle), uint16_t(offset >> 16), uint16_t(offset));
    return !r.carry && (uint32_t(r.dx) << 16 | r.ax) == offset;
}

void plat_file_close(int16_t handle) { dos(0x3E00, uint16_t(handle)); }


// Whether DOS opens the name, a file or a device; it is closed again at once.
static bool dos_opens(const char* name) {
    int16_t handle = plat_file_open(name);
    if (handle < 0) return false;
    plat_file_close(handle);
    return true;
}

bool plat_open_as_given(const char* path) { return dos_opens(path); }

// ---- Memory ------------------------------------------------------------------
// The song image: one DOS memory block of its own, above the program's segment
// (start-up shrank the program's block to what it needs).
ImagePos plat_image_alloc(uint32_t size) {
    uint32_t paragraphs = (size + 15) >> 4;
    if (paragraphs == 0) paragraphs = 1;
    if (paragraphs > 0xFFFF) return image_null();
    Regs r = dos(0x4800, uint16_t(paragraphs));
    return r.carry ? image_null() : ImagePos{0, r.ax};
}

void plat_image_free(ImagePos block) {
    asm volatile(
        "pushw %%es\n\t"
        "movw %w1, %%es\n\t"
        "int $0x21\n\t"
        "popw %%es"
        :
        : "a"(uint16_t(0x4900)), "r"(block.segment)
        : "memory", "cc");
}

void* plat_near_alloc(size_t size) { return near_alloc(size); }
void plat_near_free(void* block) { near_free(block); }

void plat_assert_failed(const char* expression, const char* file, int line) {
    dos_restore_machine();  // first, so that the message shows on the text screen
    char text[200];
    snprintf(text, sizeof text, "Assertion failed: %s, file %s, line %d\n", expression, file, line);
    plat_stderr_write(text);
    dos_exit(3);
}

// ---- Keyboard ----------------------------------------------------------------
// A key without a character (a function or cursor key) comes as 0 and then its
// scan code; both are taken, so that the scan code is neither mistaken for a
// character here nor left for the command prompt after the program ends. Such
// a key is its scan code in the high byte.
uint16_t plat_key_poll() {
    uint16_t ax = 0x0600;
    bool none;
    asm volatile("int $0x21" : "+a"(ax), "=@ccz"(none) : "d"(uint16_t(0x00FF)) : "cc");
    if (none) return 0;
    if ((ax & 0xFF) == 0) return uint16_t(dos(0x0600, 0, 0, 0x00FF).ax << 8);
    return ax & 0xFF;
}

uint16_t plat_key_wait() {
    uint16_t key = dos(0x0700).ax & 0xFF;
    if (key == 0) dos(0x0700);
    return key;
}

bool plat_keys_may_come() { return true; }
void plat_foreground_wanted() {}  // the foreground polls between every two interrupts
void plat_idle() {}

// An Esc waiting in the BIOS keyboard buffer (0040:001A head, 001C tail,
// 0080 and 0082 its bounds), looked at without taking it: the foreground,
// which a sequencer pass inside the timer interrupt holds up, reads it through
// DOS afterwards. Nothing is written, and the keyboard interrupt is held off
// only while the pointers and the keys are read; a buffer whose pointers do
// not fit the data area's layout (a keyboard driver of its own) is not looked
// into, and then a long pass runs to its end as it would without the look.
__attribute__((noinline)) static bool esc_waiting() {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    uint16_t start = dos_bios_word(0x80), end = dos_bios_word(0x82);
    uint16_t head = dos_bios_word(0x1A), tail = dos_bios_word(0x1C);
    bool esc = false;
    bool fits = start < end && (end - start) % 2 == 0 && head >= start && head < end && tail >= start &&
                tail < end && (head - start) % 2 == 0 && (tail - start) % 2 == 0;
    for (uint16_t at = head; fits && at != tail && !esc;) {
        esc = (dos_bios_word(at) & 0xFF) == 27;
        at = uint16_t(at + 2);
        if (at >= end) at = start;
    }
    if (flags & 0x0200) asm volatile("sti" : : : "memory");
    return esc;
}

// Asked before every event of a pass. An empty buffer, the common case, is
// told by head and tail alike, and costs no saved registers. A key stored
// between the two reads moves the tail: the buffer is then looked into.
bool plat_stop_requested() {
    bool empty;
    asm volatile("movw $0x40, %%ax\n\tmovw %%ax, %%gs\n\tmovw %%gs:0x1A, %%ax\n\tcmpw %%gs:0x1C, %%ax"
                 : "=@ccz"(empty)
                 :
                 : "eax");
    return !empty && esc_waiting();
}

// ---- Console -----------------------------------------------------------------
// Direct console output. FFh would ask the same service for a key instead; the
// texts printed are plain ASCII, so such a byte is dropped.
void plat_console_put(uint8_t byte) {
    if (byte != 0xFF) dos(0x0600, 0, 0, byte);
}

// Handle 2, in text form: each line ends in a carriage return and line feed.
void plat_stderr_write(const char* text) {
    static const char crlf[2] = {'\r', '\n'};
    while (*text) {
        const char* end = strchr(text, '\n');
        uint16_t n = uint16_t(end ? end - text : strlen(text));
        if (n) dos(0x4000, 2, n, near_offset(text));
        if (!end) break;
        dos(0x4000, 2, 2, near_offset(crlf));
        text = end + 1;
    }
}

// ---- Date and time of day ----------------------------------------------------
void plat_date_time(PlatDateTime* out) {
    Regs date = dos(0x2A00);
    Regs time = dos(0x2C00);
    out->year = date.cx;
    out->month = uint8_t(date.dx >> 8);
    out->day = uint8_t(date.dx);
    out->hour = uint8_t(time.cx >> 8);
    out->minute = uint8_t(time.cx);
    out->second = uint8_t(time.dx >> 8);
}

// The real-time clock through the BIOS; a reading that the BIOS flags as
// failed (carry set) is used like any other.
void plat_rtc_read(uint8_t* hours, uint8_t* minutes, uint8_t* seconds) {
    Regs r{0x0200, 0, 0, 0, 0, 0, false};
    call_int<0x1A>(r);
    *hours = uint8_t(r.cx >> 8);
    *minutes = uint8_t(r.cx);
    *seconds = uint8_t(r.dx >> 8);
}

// ---- Timer interrupt and clock tick ------------------------------------------
// What each timer interrupt runs: interrupts.S calls it straight.
extern "C" {
void (*dos_timer_handler)();
}

void plat_timer_hook(void (*on_interrupt)()) {
    if (timer_hooked) return;
    dos_timer_handler = on_interrupt;
    uint16_t offset, segment;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %w1\n\t"
        "popw %%es"
        : "=b"(offset), "=r"(segment)
        : "a"(uint16_t(0x3508))
        : "memory", "cc");
    old_timer_vector[0] = offset;
    old_timer_vector[1] = segment;
    set_own_vector(0x08, dos_timer_isr);
    timer_hooked = true;
}

void plat_timer_unhook() {
    if (!timer_hooked) return;
    asm volatile(
        "pushw %%ds\n\t"
        "movw %w1, %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(uint16_t(0x2508)), "r"(old_timer_vector[1]), "d"(old_timer_vector[0])
        : "memory", "cc");
    timer_hooked = false;
}

// The counts from the last timer interrupt to the end of channel 0's period
// in progress, and the count it reloads then (0 for 65536): each timer
// interrupt starts a period of the reload (interrupts.S).
extern "C" {
uint16_t dos_timer_period, dos_timer_reload;
}

// Channel 0's count, latched: in mode 2 the counts left of the period.
static uint16_t channel0_count() {
    uint16_t count;
    asm volatile("movb $0, %%al\n\toutb %%al, $0x43\n\tinb $0x40, %%al\n\tmovb %%al, %%ah\n\tinb $0x40, %%al\n\t"
                 "xchgb %%al, %%ah"
                 : "=a"(count));
    return count;
}

static void channel0_write(uint16_t count) {
    asm volatile("outb %%al, $0x40\n\tmovb %%ah, %%al\n\toutb %%al, $0x40" : : "a"(count) : "cc");
}

// The shortest first period: a moment closer than this is taken as past.
static const int32_t shortest_first_period = 16;

// While the song has the timer, channel 0 counts in mode 2 (control word
// 34h), where a count written on its own takes over at the end of the period
// in progress. From a timer interrupt the period in progress is cut or
// stretched to end `first` counts after the interrupt that began it (its
// count latched tells how far it is), or a whole number of periods later
// where that is past, then the reload takes over; from the foreground the
// first period starts now. Handed back, the timer is in its usual mode 3
// (control word 36h).
uint16_t plat_timer_program(uint16_t divisor, uint16_t first_asked) {
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %0\n\tcli" : "=r"(flags) : : "memory");
    uint16_t elapsed = 0;  // counts since the interrupt
    if (dos_in_timer_interrupt()) elapsed = uint16_t(dos_timer_period - channel0_count());
    // 0 stands for 65536 in both counts.
    int32_t left = int32_t(uint16_t(first_asked - 1)) + 1 - elapsed;
    uint16_t passed = 0;
    for (; left < shortest_first_period; ++passed) left += int32_t(uint16_t(divisor - 1)) + 1;
    uint16_t first = uint16_t(left);
    uint8_t control = timer_hooked ? 0x34 : 0x36;
    asm volatile("outb %%al, $0x43" : : "a"(control));
    channel0_write(first);
    if (first != divisor) channel0_write(divisor);
    dos_timer_period = uint16_t(elapsed + first);
    dos_timer_reload = divisor;
    if (flags & 0x0200) asm volatile("sti" : : : "memory");
    dos_midi_timer_period(divisor);
    return passed;
}

void plat_timer_ack() { asm volatile("outb %%al, $0x20" : : "a"(uint8_t(0x60))); }

// The previous handler, called as an interrupt: the flags, then a far call; it
// returns with an interrupt return.
void plat_chain_clock_tick() {
    asm volatile("pushfw\n\tlcallw *%0" : : "m"(old_timer_vector) : "memory", "cc");
}

// 0040:006Ch in one 32-bit access, which no interrupt can split.
uint32_t plat_bios_ticks_read() {
    uint32_t ticks;
    asm volatile("movw $0x40, %w0\n\tmovw %w0, %%gs\n\tmovl %%gs:0x6c, %0" : "=r"(ticks) : : "memory");
    return ticks;
}

void plat_bios_ticks_write(uint32_t ticks) {
    asm volatile("movw $0x40, %%dx\n\tmovw %%dx, %%gs\n\tmovl %0, %%gs:0x6c" : : "r"(ticks) : "edx", "memory");
}

bool plat_bios_clock_needs_resync() { return true; }

// The PC stamps nothing it sends, and its foreground polls for the end.
void plat_pass_started(uint32_t) {}
void plat_playback_ended() {}

// ---- Interrupt flag ----------------------------------------------------------
void plat_irq_disable() { asm volatile("cli" : : : "memory"); }
void plat_irq_enable() { asm volatile("sti" : : : "memory"); }

// ---- Display -----------------------------------------------------------------
static uint8_t video_mode_get() {
    Regs r{0x0F00, 0, 0, 0, 0, 0, false};
    call_int<0x10>(r);
    return uint8_t(r.ax);
}

static void video_mode_set(uint8_t mode) {
    Regs r{mode, 0, 0, 0, 0, 0, false};
    call_int<0x10>(r);
}


void plat_screen_open() {
    if (video_mode_changed) return;
    original_video_mode = video_mode_get();
    video_mode_set(6);
    video_mode_changed = true;
    dos_v_fonts = dos_opens("$IBMAFNT");  // the DOS/V font driver's character device
}

void plat_screen_close() {
    if (!video_mode_changed) return;
    video_mode_set(original_video_mode);
    video_mode_changed = false;
}
bool plat_screen_seen() { return true; }

// The frame: the colour graphics adapter's memory at B800:0000, through GS.
uint8_t plat_frame_read(uint16_t offset) {
    uint8_t value;
    asm volatile("movw $0xB800, %%dx\n\tmovw %%dx, %%gs\n\tmovb %%gs:(%1), %0"
                 : "=q"(value)
                 : "r"(uint32_t(offset))
                 : "edx", "memory");
    return value;
}

void plat_frame_write(uint16_t offset, uint8_t value) {
    asm volatile("movw $0xB800, %%dx\n\tmovw %%dx, %%gs\n\tmovb %1, %%gs:(%0)"
                 :
                 : "r"(uint32_t(offset)), "q"(value)
                 : "edx", "memory");
}

// Runs of the frame through ES, which the string instructions write to; ES is
// our segment again afterwards, as the compiled code expects.
void plat_frame_fill(uint16_t offset, uint8_t value, uint16_t count) {
    asm volatile(
        "pushw %%es\n\t"
        "movw $0xB800, %%dx\n\t"
        "movw %%dx, %%es\n\t"
        "rep stosb\n\t"
        "popw %%es"
        : "+D"(offset), "+c"(count)
        : "a"(value)
        : "edx", "memory");
}

void plat_frame_copy(uint16_t offset, const uint8_t* from, uint16_t count) {
    asm volatile(
        "pushw %%es\n\t"
        "movw $0xB800, %%dx\n\t"
        "movw %%dx, %%es\n\t"
        "rep movsb\n\t"
        "popw %%es"
        : "+D"(offset), "+S"(from), "+c"(count)
        :
        : "edx", "memory");
}

// The BIOS write-string service: characters only, cursor unmoved, page 0,
// white on black, from ES:BP (ES is our segment already).
void plat_write_cells(uint8_t col, uint8_t row, const char* text, uint16_t count) {
    if (count == 0) return;
    uint16_t ax = 0x1300, bx = 0x0007, dx = uint16_t(row << 8 | col), si = near_offset(text);
    asm volatile(
        "pushl %%ebp\n\t"
        "movw %%si, %%bp\n\t"
        "int $0x10\n\t"
        "popl %%ebp"
        : "+a"(ax), "+b"(bx), "+c"(count), "+d"(dx), "+S"(si)
        :
        : "edi", "memory", "cc");
}

// INT 15h AX = 5000h: the DOS/V font read routine for one glyph size, its far
// address in ES:BX when AH comes back 0.
PlatFontRoutine plat_font_routine_get(bool double_byte, uint8_t width, uint8_t height) {
    if (!dos_v_fonts) return 0;
    uint16_t ax = 0x5000, bx = double_byte ? 0x0100 : 0x0000, segment;
    asm volatile(
        "pushw %%es\n\t"
        "pushl %%ebp\n\t"
        "int $0x15\n\t"
        "popl %%ebp\n\t"
        "movw %%es, %w2\n\t"
        "popw %%es"
        : "+a"(ax), "+b"(bx), "=r"(segment)
        : "d"(uint16_t(width << 8 | height))
        : "ecx", "esi", "edi", "memory", "cc");
    if ((ax >> 8) != 0) return 0;
    return PlatFontRoutine(uint32_t(segment) << 16 | bx);
}

// One glyph: a far call of the routine with CX = the code and ES:SI = the
// buffer (in our segment, which is also the stack segment). The routine keeps
// DS, SS and SP only.
void plat_font_read(PlatFontRoutine routine, uint16_t code, uint8_t* glyph) {
    static uint16_t far_routine[2];
    far_routine[0] = uint16_t(routine);
    far_routine[1] = uint16_t(routine >> 16);
    asm volatile(
        "pushw %%es\n\t"
        "pushl %%ebp\n\t"
        "lcallw *%2\n\t"
        "popl %%ebp\n\t"
        "popw %%es"
        : "+c"(code), "+S"(glyph)
        : "m"(far_routine)
        : "eax", "ebx", "edx", "edi", "memory", "cc");
}

// ---- Palmtop BIOS ------------------------------------------------------------
// The palmtop's services may change any register; only BX of the installation
// check is looked at.
// BX as the service left it.
static uint16_t palmtop_service(uint16_t ax, uint16_t bx) {
    asm volatile(
        "pushw %%es\n\t"
        "pushw %%ds\n\t"
        "pushl %%ebp\n\t"
        "int $0x15\n\t"
        "popl %%ebp\n\t"
        "popw %%ds\n\t"
        "popw %%es"
        : "+a"(ax), "+b"(bx)
        :
        : "ecx", "edx", "esi", "edi", "memory", "cc");
    return bx;
}

bool plat_palmtop_check() { return palmtop_service(0x4DD4, 0) == 0x4850; }
void plat_palmtop_call(uint16_t ax, uint16_t bx) { palmtop_service(ax, bx); }

uint16_t plat_palmtop_setting_word() { return dos_bios_word(0xA3); }

// ---- What the program takes over, and gives back on every way out ------------
void dos_install_break_handlers() {
    set_own_vector(0x23, dos_ctrl_c_isr);
    set_own_vector(0x24, dos_critical_error_isr);
}

// Normally nothing is left to give back when the program ends; after a failed
// assertion the timer and the display may still be ours.
void dos_restore_machine() {
    if (timer_hooked) {
        plat_timer_unhook();
        plat_timer_program(0, 0);
    }
    plat_screen_close();
}

// Runs of bytes between far memory and the program's segment, and within far
// memory, by the string instructions: ES is the far block written to (and our
// segment again afterwards, as the compiled code expects), FS the one read.
// A normalised position reaches 65520 bytes within its segment; longer runs
// go in pieces. The runs must not overlap.
void image_put(ImagePos to, const void* from, uint16_t count) {
    uint16_t offset = to.offset;
    const uint8_t* bytes = static_cast<const uint8_t*>(from);
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\trep movsb\n\tpopw %%es"
                 : "+D"(offset), "+S"(bytes), "+c"(count)
                 : "d"(to.segment)
                 : "memory");
}
void image_get(void* to, ImagePos from, uint16_t count) {
    uint16_t offset = from.offset;
    uint8_t* bytes = static_cast<uint8_t*>(to);
    asm volatile("movw %w3, %%fs\n\trep movsb %%fs:(%%si), %%es:(%%di)"
                 : "+D"(bytes), "+S"(offset), "+c"(count)
                 : "d"(from.segment)
                 : "memory");
}
// Four bytes a step, then the rest: a record's values are cleared within a pass.
void image_fill(ImagePos to, uint8_t value, uint16_t count) {
    uint16_t offset = to.offset, words = uint16_t(count >> 2), rest = uint16_t(count & 3);
    asm volatile("pushw %%es\n\tmovw %w4, %%es\n\trep stosl\n\tmovw %w2, %%cx\n\trep stosb\n\tpopw %%es"
                 : "+D"(offset), "+c"(words), "+r"(rest)
                 : "a"(uint32_t(value) * 0x01010101u), "d"(to.segment)
                 : "memory");
}
void image_copy(ImagePos to, ImagePos from, uint32_t count) {
    while (count != 0) {
        uint16_t piece = count > 0xFF00u ? uint16_t(0xFF00u) : uint16_t(count);
        uint16_t to_offset = to.offset, from_offset = from.offset, left = piece;
        asm volatile(
            "pushw %%es\n\tmovw %w3, %%es\n\tmovw %w4, %%fs\n\t"
            "rep movsb %%fs:(%%si), %%es:(%%di)\n\tpopw %%es"
            : "+D"(to_offset), "+S"(from_offset), "+c"(left)
            : "a"(to.segment), "d"(from.segment)
            : "memory");
        to = image_step(to, piece);
        from = image_step(from, piece);
        count -= piece;
    }
}
