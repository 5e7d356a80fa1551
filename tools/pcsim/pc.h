// The emulated machine's state, shared by the CPU loop, the devices and the
// DOS and BIOS services.
#pragma once
#include <stdint.h>
#include <unicorn/unicorn.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "tools/pcsim/machine.h"
#include "tools/pcsim/pit.h"

constexpr uint16_t psp_segment = 0x1000;   // above 64 KB, so a linear EIP is always > FFFFh
constexpr uint16_t env_segment = 0x0F00;
constexpr uint16_t memory_top = 0xA000;    // 640 KB
constexpr uint16_t bios_segment = 0xF000;
constexpr uint16_t font_stub_sbcs = 0x0400;  // far-callable DOS/V glyph readers in the BIOS segment
constexpr uint16_t font_stub_dbcs = 0x0404;
constexpr uint16_t keyboard_stub = 0x0500;  // the BIOS's INT 09h handler
constexpr uint16_t keyboard_stub_service = 0x050F;  // its INT 09h into the harness
constexpr uint32_t video_base = 0xB8000;
constexpr uint16_t com1_base = 0x3F8;

struct DosFile {
    FILE* f = nullptr;
    bool device = false;  // "$IBMAFNT"
};

struct MemBlock {
    uint16_t segment, paragraphs;
};

enum class Stop { none, irq, fail, exit };

// The MPU-401: its mode, what it holds for the host to read (acknowledgements
// and, in UART mode, what its MIDI IN receives), the command in progress, the
// bytes waiting for its MIDI OUT and where its MIDI IN stands in the input.
struct Mpu401 {
    bool uart = false;
    std::deque<uint8_t> to_host;
    double busy_until_us = 0;  // a command in progress takes no byte until then
    bool acknowledge = false;  // and is then acknowledged
    bool status_showed_ready = false;  // at the host's last status read
    std::deque<uint8_t> out;
    double line_free_us = 0;   // when the frame on MIDI OUT ends
    double next_sensing_us = 0;
    size_t next_input = 0;     // the input's next byte to reach MIDI IN
    double input_line_free_us = 0;  // when the frame before it ended
};

struct Pc {
    PcOptions opt;
    PcResult* r;
    uc_engine* uc = nullptr;
    // Time.
    uint64_t executed = 0;
    uint64_t next_check = 0;  // the code hook looks at the clock from this count on
    double instr_per_clock;   // instructions per timer input clock
    Stop stop = Stop::none;
    // Interrupt controller: the request, in-service and mask registers (bit n
    // for IRQ n; the timer is IRQ0, the keyboard IRQ1).
    uint8_t irr = 0, isr = 0, imr = 0;
    bool if_was_clear = false;  // the interrupt shadow after STI
    double next_edge_clock = -1;
    Pit pit;
    uint8_t port61 = 0;
    // Serial controller.
    uint8_t lcr = 0, mcr = 0, ier = 0, dll = 0, dlm = 0, scratch = 0;
    Mpu401 mpu;
    // Keyboard: the next typed key still to come, and the typed keys that the
    // keyboard controller holds for IRQ1 (the BIOS buffer holds the rest).
    size_t next_key = 0;
    std::deque<uint16_t> keyboard_port;  // scan code << 8 | character
    // The scan code of a key without a character, which DOS gives at the read
    // after the one that gave 0; -1 when none waits.
    int dos_pending_scan = -1;
    // DOS.
    bool stdin_redirected = false;
    std::vector<uint8_t> stdin_bytes;  // standard input when it is a file
    size_t stdin_at = 0;
    std::vector<DosFile> files;  // index = handle - 5
    std::vector<MemBlock> blocks;
    uint32_t dta = 0;
    // Find first / find next: the matches still to give, by the transfer area
    // (its linear address) that the search runs in.
    std::map<uint32_t, std::vector<std::string>> searches;
    // Video.
    uint8_t video_mode = 3;
    bool screenshot_taken = false;
    std::vector<uint8_t> screenshot_frame;
    uint8_t screenshot_mode = 0;
};

// Time.
double now_us(const Pc& pc);
double now_clock(const Pc& pc);
void schedule_check(Pc& pc);  // after anything that changes the next event
// The processor waits, interrupts enabled, until `us` or the next timer request.
void idle_until(Pc& pc, double us);

// Registers and memory.
uint32_t reg(Pc& pc, int id);
void set_reg(Pc& pc, int id, uint32_t value);
uint8_t peek8(Pc& pc, uint32_t linear);
uint16_t peek16(Pc& pc, uint32_t linear);
uint32_t peek32(Pc& pc, uint32_t linear);
void poke8(Pc& pc, uint32_t linear, uint8_t v);
void poke16(Pc& pc, uint32_t linear, uint16_t v);
void poke32(Pc& pc, uint32_t linear, uint32_t v);
inline uint32_t linear(uint32_t segment, uint32_t offset) { return (segment << 4) + (offset & 0xFFFF); }
uint32_t vector_of(Pc& pc, int n);  // segment << 16 | offset
void fail(Pc& pc, const std::string& why);
void warn_once(Pc& pc, const std::string& what);

// A service's results in the flags: into FLAGS directly, or into the image that
// the BIOS stub's IRET will restore.
struct Service {
    Pc& pc;
    bool stacked;  // called through the BIOS stub: FLAGS lie at SS:SP+4
    void set_flag(uint32_t mask, bool on);
    void carry(bool on) { set_flag(1u << 0, on); }
    void zero(bool on) { set_flag(1u << 6, on); }
    uint16_t ax() { return uint16_t(reg(pc, UC_X86_REG_AX)); }
    uint8_t ah() { return uint8_t(ax() >> 8); }
    uint8_t al() { return uint8_t(ax()); }
    void set_ax(uint16_t v) { set_reg(pc, UC_X86_REG_AX, v); }
    void set_al(uint8_t v) { set_ax(uint16_t((ax() & 0xFF00) | v)); }
    void set_ah(uint8_t v) { set_ax(uint16_t((ax() & 0x00FF) | v << 8)); }
    // An error return: CF set and AX the code.
    void error(uint16_t code) { set_ax(code); carry(true); }
};

// Devices.
void port_out(Pc& pc, uint16_t port, uint8_t value);
uint8_t port_in(Pc& pc, uint16_t port);
void devices_reset(Pc& pc);
void key_arrivals(Pc& pc);  // typed keys whose time has come reach the keyboard controller
// The MPU-401's ports (0 the data port, 1 status and commands), and the bytes
// it still holds for MIDI OUT when the run ends, which it sends on.
bool is_mpu401(const Pc& pc, uint16_t port);
void mpu401_reset(Pc& pc);
void mpu401_out(Pc& pc, uint16_t offset, uint8_t value);
uint8_t mpu401_in(Pc& pc, uint16_t offset);
void mpu401_finish(Pc& pc);
// The interrupt controller (fully nested: IRQ0 first). The level that the
// processor would take now if its interrupt flag allowed, or -1.
int pic_pending(const Pc& pc);
void pic_request(Pc& pc, int level);
// A BIOS handler's end of interrupt (non-specific, as a BIOS sends it), with
// a fault recorded when the level it ends is not its own.
void bios_end_of_interrupt(Pc& pc, int level);
void interrupt_fault(Pc& pc, const std::string& what);

// Services, by vector. Return false for a call that is not emulated.
void dos_reset(Pc& pc);
void dos_close_all(Pc& pc);
bool dos_open_stdin(Pc& pc);  // false when the file for standard input cannot be read
void dos_service(Service& s);
void bios_reset(Pc& pc);
void video_service(Service& s);
void system_service(Service& s);  // INT 15h
void clock_service(Service& s);   // INT 1Ah
void timer_tick(Pc& pc);          // the BIOS's INT 08h
void keyboard_interrupt(Pc& pc);  // the BIOS's INT 09h, once its stub has run
void font_routine(Pc& pc, bool double_byte);
// DOS console output also shows on a text screen, as on the PC.
void console_to_screen(Pc& pc, uint8_t c);
uint32_t rtc_seconds(const Pc& pc);
uint32_t rtc_ticks(const Pc& pc);
void rtc_date(const Pc& pc, uint16_t* year, uint8_t* month, uint8_t* day);
uint32_t bios_ticks(Pc& pc);
// The BIOS keyboard buffer in the data area (head at 0040:001A, tail at
// 001C, bounds at 0080 and 0082), as the keyboard interrupt fills it.
void key_buffer_put(Pc& pc, uint16_t key);  // scan code << 8 | character; 0 for the usual scan code
int key_buffer_take(Pc& pc);  // the key (scan code << 8 | character), consumed; -1 when empty
bool key_buffer_empty(Pc& pc);

// The screen.
std::vector<uint8_t> screen_bitmap(Pc& pc, uint8_t mode);  // 640 x 200, 1 bit a pixel
bool write_png(const std::string& path, const std::vector<uint8_t>& bitmap, std::string* error);
// 8 x 8 glyph of a character (code page 437), 8 bytes, top line first.
const uint8_t* glyph8(uint8_t c);
// DOS/V glyphs from the Unifont files: 16 bytes (8 x 16) or 32 bytes (16 x 16).
bool dosv_glyph(uint16_t code, bool double_byte, uint8_t* out);
