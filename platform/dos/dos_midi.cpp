// The PC's MIDI outputs. The serial port: found in the BIOS table, its 8250
// programmed, its bit loop calibrated against timer channel 2, then every
// byte clocked out on the transmit line through the break bit (line.S). Or an
// MPU-401 in UART mode, whose own transmitter keeps the MIDI rate.
#include "midi_out/calibrate.h"
#include "platform/dos/dos_midi.h"
#include "platform/dos/dos_ports.h"
#include "platform/platform.h"

extern "C" {
void dos_line_setup(uint16_t lcr_port, uint16_t timing);
// Once per byte: the byte in a register, the line's values kept by the setup.
__attribute__((regparm(1))) void dos_line_send(uint8_t byte);
uint16_t dos_measure_frames(uint16_t lcr_port, uint16_t timing, uint16_t frames);
void dos_release_timer2();
}

namespace {

typedef __attribute__((regparm(1))) void (*ByteSender)(uint8_t byte);

ByteSender sender = dos_line_send;
uint16_t serial_base;
uint16_t line_timing;
uint16_t mpu_port;  // 0 while no MPU-401 is in use

// ---- The serial port ---------------------------------------------------------
// 38400 bit/s, 8 data bits, no parity, 1 stop bit, DTR and RTS: the
// controller's own transmitter is never used, but the port is left as a
// serial port is expected to be.
void serial_program(uint16_t base) {
    const uint16_t divisor = 115200u / 38400u;
    dos_port_out(uint16_t(base + 3), 0x80);  // divisor latch access
    dos_port_out(uint16_t(base + 1), uint8_t(divisor >> 8));
    dos_port_out(uint16_t(base + 0), uint8_t(divisor));
    dos_port_out(uint16_t(base + 3), 0x03);
    dos_port_out(uint16_t(base + 4), 0x03);
}

MidiOpenResult refusal(CalibrationResult result) {
    switch (result) {
        case calibration_too_slow:
        case calibration_too_long: return midi_timing_too_slow;
        case calibration_too_fast: return midi_timing_too_fast;
        case calibration_unstable: return midi_timing_unstable;
        case calibration_ok: break;
    }
    return midi_open_ok;
}

MidiOpenResult serial_open() {
    uint16_t base = dos_serial_port_base(0);
    if (base == 0) return midi_no_serial_port;
    serial_program(base);
    dos_serial_use(base);
    CalibrationResult result;
    line_timing = calibrate_timing(dos_line_reading, plat_bios_ticks_read, calibration_target, &result);
    dos_release_timer2();
    // Sending at a wrong rate would play garbage on the sound module.
    if (result != calibration_ok) return refusal(result);
    dos_line_setup(uint16_t(base + 3), line_timing);
    sender = dos_line_send;
    return midi_open_ok;
}

// ---- The MPU-401 -------------------------------------------------------------
// Data at PORT, status and commands at PORT + 1: status bit 6 set while it
// cannot take a byte, bit 7 clear while a byte waits to be read.
enum : uint8_t { mpu_output_busy = 0x40, mpu_input_empty = 0x80 };
enum : uint8_t { mpu_reset = 0xFF, mpu_uart_mode = 0x3F, mpu_acknowledge = 0xFE };
// Bounds on the waits, in status reads: far longer than a byte takes on the
// line (320 µs) on the fastest machine, so that only a card that stopped
// answering reaches them, and then the program goes on instead of hanging.
const uint32_t mpu_ready_reads = 0x40000;
const uint32_t mpu_answer_reads = 0x40000;

// A byte the card holds for the program (MIDI IN, such as a keyboard's
// Active Sensing, in UART mode) is read and dropped meanwhile: some cards
// take nothing while one waits.
bool mpu_wait_ready(uint16_t port) {
    for (uint32_t n = 0; n < mpu_ready_reads; ++n) {
        uint8_t status = dos_port_in(uint16_t(port + 1));
        if (!(status & mpu_output_busy)) return true;
        if (!(status & mpu_input_empty)) dos_port_in(port);
    }
    return false;
}

// A command, then its acknowledgement among whatever bytes the card has to
// give (MIDI input, or the answer to an earlier command).
bool mpu_command(uint16_t port, uint8_t command) {
    if (!mpu_wait_ready(port)) return false;
    dos_port_out(uint16_t(port + 1), command);
    for (uint32_t n = 0; n < mpu_answer_reads; ++n) {
        if (dos_port_in(uint16_t(port + 1)) & mpu_input_empty) continue;
        if (dos_port_in(port) == mpu_acknowledge) return true;
    }
    return false;
}

__attribute__((regparm(1))) void mpu_send(uint8_t byte) {
    mpu_wait_ready(mpu_port);  // a card that stays busy gets the byte anyway
    dos_port_out(mpu_port, byte);
}

MidiOpenResult mpu_open(uint16_t port) {
    // A card left in UART mode by another program answers no reset: the
    // second one, from the intelligent mode, is answered.
    bool reset = mpu_command(port, mpu_reset) || mpu_command(port, mpu_reset);
    if (!reset || !mpu_command(port, mpu_uart_mode)) return midi_no_mpu401;
    mpu_port = port;
    sender = mpu_send;
    return midi_open_ok;
}

}  // namespace

uint16_t dos_serial_port_base(uint16_t index) { return index < 4 ? dos_bios_word(uint16_t(2 * index)) : 0; }
void dos_serial_use(uint16_t base) { serial_base = base; }
uint16_t dos_line_timing() { return line_timing; }

// The calibration's reading for `timing`: sixteen idle frames (256 bit
// periods). They must stay below 32768 input clocks, where channel 2 reloads
// and its count says nothing (and the BIOS's port 61h does not show the
// channel's output on every machine or emulator). One frame, measured first,
// tells: when sixteen of it would reach 15/16 of that range, the reading is
// given as lost rather than trusted.
// On a fast processor one frame can end before the first input clock: the
// count has not moved and reads FFFFh, as it would after exactly 32768 clocks.
// No 386 is slow enough for the latter (16 bits of the bit loop in 27 ms), so
// such a frame is short and sixteen of it are well inside the range; should
// they too end before the first clock, the stretch is less than one unit.
uint16_t dos_line_reading(uint16_t timing) {
    uint16_t lcr = uint16_t(serial_base + 3);
    uint16_t one_frame = dos_measure_frames(lcr, timing, 1);
    bool unmoved = one_frame == 0xFFFF;
    if (!unmoved && (uint32_t(one_frame) + 1) * 16 >= 61440) return measure_overflow;
    uint16_t sixteen = dos_measure_frames(lcr, timing, 16);
    return unmoved && sixteen == 0xFFFF ? 0 : sixteen;
}

MidiOpenResult plat_midi_open(const MidiRequest& request) {
    return request.kind == midi_mpu401 ? mpu_open(request.port) : serial_open();
}

void plat_midi_send(uint8_t byte) { sender(byte); }

// An MPU-401 goes back to its intelligent mode, as the next program expects
// to find it (a card in UART mode need not acknowledge that reset, so none
// is waited for); the serial line is left at mark.
void plat_midi_close() {
    if (mpu_port && mpu_wait_ready(mpu_port)) dos_port_out(uint16_t(mpu_port + 1), mpu_reset);
    mpu_port = 0;
}
