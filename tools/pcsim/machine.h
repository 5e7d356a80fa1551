// An emulated PC for one DOS .COM program: a 386 in real mode (unicorn), DOS and
// BIOS services answered by the harness, the interval timer, the interrupt
// controller, the serial controller, an MPU-401 and CGA video memory. Time is emulated: it
// advances by one instruction at a time at `speed` instructions per microsecond.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/pcsim/line_decoder.h"

// A byte on a MIDI wire, at the start of its frame: one that the MPU-401's
// MIDI OUT sent, or one sent to its MIDI IN.
struct SentByte {
    double us;
    uint8_t byte;
};

struct KeyPress {
    double us;         // typed at this emulated time
    uint8_t code;      // the character DOS returns: 0 for a key that has none
    uint8_t scan = 0;  // the scan code beside it, 0 for the usual one
};

struct PcOptions {
    double speed = 8;  // instructions per emulated microsecond
    // A speed that changes: `speed` at power-on and until `ramp_start_us`,
    // then in a straight line to `ramp_to_speed` over `ramp_us`, then steady
    // (none while ramp_us is 0).
    double ramp_to_speed = 0;
    double ramp_us = 0;
    double ramp_start_us = 0;
    std::string program;               // host path of the .COM file
    std::vector<std::string> args;     // the command tail, joined by spaces
    std::string drive_dir = ".";       // the host folder behind the current drive
    std::vector<KeyPress> keys;
    // A host file as the program's standard input, as "PROGRAM < FILE" gives
    // it: DOS's character input reads it, and keys typed go to the BIOS
    // keyboard buffer only. Empty: standard input is the console.
    std::string stdin_path;
    bool palmtop = false;
    uint16_t palmtop_setting = 0x0001;  // the palmtop BIOS's word at 0040:00A3
    bool dosv_fonts = false;
    bool serial_port = true;  // COM1 at 3F8h in the BIOS table
    // An MPU-401 with its data port here (status and commands at the next
    // port), 0 for none; as power-on leaves it, or in UART mode as a program
    // that did not reset it leaves it; holding this many bytes for its MIDI
    // OUT; with a keyboard on its MIDI IN that sends Active Sensing (FEh)
    // every 300 ms.
    uint16_t mpu401_port = 0x330;
    bool mpu401_left_in_uart_mode = false;
    size_t mpu401_queue = 16;
    bool mpu401_active_sensing = false;
    // What another device sends to its MIDI IN, in order, each byte at the
    // moment its frame starts (read_mpu401_input reads them from a file).
    // Each one reaches the card when its frame ends, a frame after that
    // moment or after the end of the frame before it, whichever is later.
    std::vector<SentByte> mpu401_input;
    // From this emulated time on the MPU-401 takes no byte and no command
    // (its status stays busy); negative: never.
    double mpu401_stall_us = -1;
    std::string screenshot;   // PNG of the screen, at exit or at `screenshot_at_us`
    double screenshot_at_us = -1;
    double time_limit_us = 600e6;
    // How long the BIOS keyboard handler runs with interrupts enabled before
    // it stores the key and ends its interrupt.
    double keyboard_handler_us = 20;
    // The real-time clock at power-on: seconds since midnight of 2000-01-01.
    uint32_t rtc_start_seconds = 12 * 3600;
    // The BIOS tick count starts this many ticks behind the real-time clock,
    // as on a machine whose clock has drifted, so that a resync shows.
    uint32_t bios_clock_lag_ticks = 1092;
    FILE* console = stderr;  // where the program's console output goes
};

struct Int15Call {
    double us;
    uint16_t ax, bx;
};

struct MpuCommand {
    double us;
    uint8_t command;
};

struct TimerLoad {
    double us;
    uint32_t count;  // 1 to 65536
};

struct PcResult {
    bool exited = false;
    int exit_status = -1;
    std::string error;  // why the run stopped, when it did not exit
    uint64_t instructions = 0;
    double emulated_us = 0;
    double wall_seconds = 0;
    std::vector<LineWrite> line;          // every line control register write
    std::vector<DecodedFrame> frames;
    std::string console;                  // everything the program wrote to the console
    std::vector<Int15Call> int15;
    long sbcs_glyphs = 0, dbcs_glyphs = 0;  // font routine calls
    std::vector<TimerLoad> channel0_loads;
    std::vector<double> irq0_requests_us;  // channel 0's output edges, each an interrupt request
    long irq0_delivered = 0;
    long irq1_delivered = 0;
    long bios_clock_ticks = 0;  // runs of the BIOS's own INT 08h handler
    // Ends of interrupt with nothing in service, for a level not in service,
    // or from a BIOS handler that end another level than its own.
    std::vector<std::string> interrupt_faults;
    // State after exit.
    uint32_t vector08 = 0;  // segment << 16 | offset
    uint32_t bios_vector08 = 0;
    uint32_t channel0_reload = 0, channel2_reload = 0;
    bool channel2_gate = false, speaker = false;
    bool speaker_sounded = false;  // speaker data on while channel 2's gate was open
    uint32_t bios_ticks = 0;
    uint32_t rtc_ticks = 0;  // the real-time clock's time of day, to the microsecond, in ticks
    // Reads of the real-time clock (INT 1Ah AH=02h): how many, the first and the last.
    long rtc_reads = 0;
    double first_rtc_read_us = -1, last_rtc_read_us = -1;
    uint8_t video_mode = 0;
    std::vector<uint8_t> video_modes_set;
    long transmitter_writes = 0;  // writes to the transmit holding register
    std::vector<uint16_t> paragraphs_asked;  // by each memory allocation (INT 21h AH=48h)
    // Channel 2's count and control words, its reads and port 61h's writes.
    long timer2_accesses = 0;
    // The MPU-401: what its MIDI OUT sent (the bytes it still held at exit
    // included), the bytes written that never went out (while it could take
    // none, outside UART mode, or dropped by a reset before they left), the
    // commands written, and its mode at exit.
    std::vector<SentByte> mpu401_bytes;
    long mpu401_lost = 0;
    std::vector<MpuCommand> mpu401_commands;
    bool mpu401_uart_mode = false;
    // Its MIDI IN: the bytes that reached it during the run; of them, those
    // it dropped (they came outside UART mode or while it acted on a
    // command) and those lost because it held 16 bytes for the program
    // already; and every byte the program read at the data port (MIDI IN's
    // and the acknowledgements), at the moment it read it.
    long mpu401_input_bytes = 0;
    long mpu401_input_dropped = 0;
    long mpu401_input_lost = 0;
    std::vector<SentByte> mpu401_reads;
    std::vector<std::string> warnings;  // ports the emulation does not know, etc.
};

PcResult run_pc(const PcOptions& options);

// The bytes for the MPU-401's MIDI IN from a file of lines "MICROSECONDS
// HH..." (a time, then one or more bytes of two hex digits) or "PASS
// MICROSECONDS HH", the lines of `tavrik --trace`: a line of three fields
// whose second has more than two digits is one of the latter (a trace's
// times are never below 333 µs). Blank lines and lines that start with '#'
// are skipped. False, with `error` naming the file and the line, for a line
// of any other form or a time before the line above's.
bool read_mpu401_input(const std::string& path, std::vector<SentByte>* bytes, std::string* error);

// A summary of `r`, one "key value" line each, for tests and for humans.
void write_report(FILE* out, const PcResult& r, const PcOptions& options);
