// The PC's MIDI outputs. The serial port: found in the BIOS table, its 8250
// programmed, its bit loop calibrated against timer channel 2, then every
// byte clocked out on the transmit line through the break bit (line.S). Or an
// MPU-401 in UART mode, whose own transmitter keeps the MIDI rate. And the
// MIDI input: an MPU-401's MIDI IN, on the output's card or another one.
#include "midi_out/calibrate.h"
#include "platform/dos/dos_midi.h"
#include "platform/dos/dos_ports.h"
#include "platform/platform.h"

extern "C" {
void dos_line_setup(uint16_t lcr_port, uint16_t timing);
// Once per byte: the byte in a register, the line's values kept by the setup.
__attribute__((regparm(1))) void dos_line_send(uint8_t byte);
// A message's bytes (1 to 3, the first in AL), their frames back to back.
__attribute__((regparm(2))) void dos_line_send_message(uint32_t bytes, uint8_t count);
uint16_t dos_measure_frames(uint16_t lcr_port, uint16_t timing, uint16_t frames);
void dos_release_timer2();
}

namespace {

typedef __attribute__((regparm(1))) void (*ByteSender)(uint8_t byte);
typedef __attribute__((regparm(2))) void (*MessageSender)(uint32_t bytes, uint8_t count);

}  // namespace

// The output's own senders of one byte and of one message: plat_midi_send
// and plat_midi_send_message jump to them by name.
extern "C" {
ByteSender dos_midi_sender = dos_line_send;
MessageSender dos_midi_message_sender = dos_line_send_message;
}

namespace {
uint16_t serial_base;
uint16_t line_timing;
uint16_t mpu_port;  // 0 while no MPU-401 is in use
// The line could no longer be timed, or the MPU-401 stopped taking bytes:
// nothing more is sent, or only what the card still takes at the end.
MidiOpenResult output_failure;

// Three frames take 960 µs, 1146 of the timer's input counts. A timer that
// interrupts more often than that (a fine time base at a fast tempo) would
// lose a request while they held interrupts off together: there the frames
// go one by one, with the interrupt's moment between them.
const uint16_t message_run_counts = 1200;
bool timer_allows_runs = true;

__attribute__((regparm(2))) void line_send_frames(uint32_t bytes, uint8_t count) {
    for (uint8_t k = 0; k < count; ++k) dos_line_send(uint8_t(bytes >> 8 * k));
}

MessageSender line_message_sender() { return timer_allows_runs ? dos_line_send_message : line_send_frames; }

__attribute__((regparm(1))) void drop_byte(uint8_t) {}
__attribute__((regparm(2))) void drop_message(uint32_t, uint8_t) {}

void use_senders(ByteSender byte, MessageSender message) {
    dos_midi_sender = byte;
    dos_midi_message_sender = message;
}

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

// The bit loop calibrated on the port in use, and the line set up with it.
MidiOpenResult line_calibrate() {
    CalibrationResult result;
    line_timing = calibrate_timing(dos_line_reading, plat_bios_ticks_read, calibration_target, &result);
    dos_release_timer2();
    // Sending at a wrong rate would play garbage on the sound module.
    if (result != calibration_ok) return refusal(result);
    dos_line_setup(uint16_t(serial_base + 3), line_timing);
    use_senders(dos_line_send, line_message_sender());
    return midi_open_ok;
}

MidiOpenResult serial_open() {
    uint16_t base = dos_serial_port_base(0);
    if (base == 0) return midi_no_serial_port;
    serial_program(base);
    dos_serial_use(base);
    return line_calibrate();
}

// ---- The MPU-401 -------------------------------------------------------------
// Data at PORT, status and commands at PORT + 1: status bit 6 set while it
// cannot take a byte, bit 7 clear while a byte waits to be read.
enum : uint8_t { mpu_output_busy = 0x40, mpu_input_empty = 0x80 };
enum : uint8_t { mpu_reset = 0xFF, mpu_uart_mode = 0x3F, mpu_acknowledge = 0xFE };
// Bounds on the waits, in status reads: far longer than a byte takes on the
// line (320 µs) on the fastest machine, so that only a card that stopped
// answering reaches them, and then the program goes on instead of hanging.
// A card that once takes no byte within it is given up: the run ends, and
// its tear-down and reset wait only a few frames' time each.
const uint32_t mpu_answer_reads = 0x40000;
const uint32_t mpu_given_up_reads = 0x800;
uint32_t mpu_ready_reads = 0x40000;

// ---- The input ---------------------------------------------------------------
// The card whose MIDI IN is read (0 while none is), and the bytes the output
// took from it while it waited to send, for plat_midi_input_read to give
// first. One side adds, the other takes: each moves only its own index.
uint16_t input_port;
bool input_resets_card;  // the input put the card in UART mode, not the output
const uint8_t input_ring_size = 64;
uint8_t input_ring[input_ring_size];
volatile uint8_t input_added, input_taken;  // counted modulo 256

// A byte the card holds for the program: kept for the input where it reads
// this card, else dropped. The status is read again with interrupts held off:
// a timer interrupt's read of the input may have taken the byte since. Kept
// out of the wait's loop, which so costs what it cost without an input.
__attribute__((noinline)) void mpu_take_input(uint16_t port) {
    if (port != input_port) {
        dos_port_in(port);
        return;
    }
    uint16_t flags;
    asm volatile("pushfw\n\tpopw %w0\n\tcli" : "=r"(flags) : : "memory");
    if (!(dos_port_in(uint16_t(port + 1)) & mpu_input_empty)) {
        uint8_t byte = dos_port_in(port);
        uint8_t added = input_added;
        // Where the program has read nothing for so long, the newest is lost.
        if (uint8_t(added - input_taken) != input_ring_size) {
            input_ring[added % input_ring_size] = byte;
            input_added = uint8_t(added + 1);
        }
    }
    asm volatile("pushw %w0\n\tpopfw" : : "r"(flags) : "memory", "cc");
}

// A byte the card holds for the program (MIDI IN, such as a keyboard's
// Active Sensing, in UART mode) is taken meanwhile: some cards take nothing
// while one waits.
bool mpu_wait_ready(uint16_t port) {
    for (uint32_t n = 0; n < mpu_ready_reads; ++n) {
        uint8_t status = dos_port_in(uint16_t(port + 1));
        if (!(status & mpu_output_busy)) return true;
        if (!(status & mpu_input_empty)) mpu_take_input(port);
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

// Once the card is given up, a pass sends nothing, so that the song ends at
// once, and the foreground's tear-down goes where the card still takes it.
__attribute__((regparm(1))) void mpu_send(uint8_t byte) {
    if (output_failure != midi_open_ok && dos_in_timer_interrupt()) return;
    if (mpu_wait_ready(mpu_port)) return dos_port_out(mpu_port, byte);
    output_failure = midi_mpu401_stopped;
    mpu_ready_reads = mpu_given_up_reads;
}

// The card's own transmitter spaces the frames: a message is its bytes.
__attribute__((regparm(2))) void mpu_send_message(uint32_t bytes, uint8_t count) {
    for (uint8_t k = 0; k < count; ++k) mpu_send(uint8_t(bytes >> 8 * k));
}

// A card left in UART mode by another program answers no reset: the second
// one, from the intelligent mode, is answered.
bool mpu_enter_uart_mode(uint16_t port) {
    bool reset = mpu_command(port, mpu_reset) || mpu_command(port, mpu_reset);
    return reset && mpu_command(port, mpu_uart_mode);
}

MidiOpenResult mpu_open(uint16_t port) {
    if (!mpu_enter_uart_mode(port)) return midi_no_mpu401;
    mpu_port = port;
    use_senders(mpu_send, mpu_send_message);
    return midi_open_ok;
}

// Back to the intelligent mode, as the next program expects to find the card
// (in UART mode it need not acknowledge that reset, so none is waited for).
void mpu_leave_uart_mode(uint16_t port) {
    if (mpu_wait_ready(port)) dos_port_out(uint16_t(port + 1), mpu_reset);
}

}  // namespace

uint16_t dos_serial_port_base(uint16_t index) { return index < 4 ? dos_bios_word(uint16_t(2 * index)) : 0; }
void dos_serial_use(uint16_t base) { serial_base = base; }
uint16_t dos_line_timing() { return line_timing; }

void dos_midi_timer_period(uint16_t divisor) {
    timer_allows_runs = divisor == 0 || divisor >= message_run_counts;
    if (dos_midi_sender == dos_line_send) dos_midi_message_sender = line_message_sender();
}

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

// Once per byte, or per message: straight on to the sender, with the
// arguments where the caller put them (AL, or EAX and DL) and nothing else
// to do on the way.
__attribute__((naked)) void plat_midi_send(uint8_t) { asm("jmpl *dos_midi_sender"); }
__attribute__((naked)) void plat_midi_send_message(uint32_t, uint8_t) { asm("jmpl *dos_midi_message_sender"); }

// One reading of the word in use; the line is calibrated again where it is
// off, and where that fails it is silenced rather than sent at a wrong rate.
MidiOpenResult plat_midi_check() {
    if (output_failure != midi_open_ok || dos_midi_sender != dos_line_send) return output_failure;
    bool holds = timing_holds(dos_line_reading(line_timing), calibration_target);
    dos_release_timer2();
    if (holds) return midi_open_ok;
    output_failure = line_calibrate();
    if (output_failure != midi_open_ok) use_senders(drop_byte, drop_message);
    return output_failure;
}

MidiOpenResult plat_midi_failure() { return output_failure; }

// An MPU-401 goes back to its intelligent mode; the serial line is left at
// mark.
void plat_midi_close() {
    if (mpu_port) mpu_leave_uart_mode(mpu_port);
    mpu_port = 0;
}

// The output's card is in UART mode already: its MIDI IN is read as it is.
MidiOpenResult plat_midi_input_open(uint16_t port) {
    input_added = input_taken = 0;
    input_resets_card = port != mpu_port;
    if (input_resets_card && !mpu_enter_uart_mode(port)) return midi_no_mpu401;
    input_port = port;
    return midi_open_ok;
}

// The ring's bytes came first. Inside the timer interrupt, where no byte
// waits: the ring's indices compared, one status read.
uint16_t plat_midi_input_read(uint8_t* bytes, uint16_t size) {
    uint16_t count = 0;
    for (; count < size; ++count) {
        uint8_t taken = input_taken;
        if (taken != input_added) {
            bytes[count] = input_ring[taken % input_ring_size];
            input_taken = uint8_t(taken + 1);
        } else if (input_port && !(dos_port_in(uint16_t(input_port + 1)) & mpu_input_empty)) {
            bytes[count] = dos_port_in(input_port);
        } else {
            break;
        }
    }
    return count;
}

bool plat_midi_input_ended() { return false; }

// The card the output uses is reset by the output's close.
void plat_midi_input_close() {
    uint16_t port = input_port;
    input_port = 0;
    if (port && input_resets_card && port != mpu_port) mpu_leave_uart_mode(port);
}
