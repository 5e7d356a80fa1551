// The 8253/8254 interval timer, channels 0 and 2, in emulated time. Time is
// counted in input clocks (1193180 Hz) as a real number, so that the instruction
// clock and the timer's clock need no common divisor.
#pragma once
#include <stdint.h>

constexpr double pit_hz = 1193180.0;

struct PitChannel {
    uint8_t access = 3;   // 1 low byte, 2 high byte, 3 low then high
    uint8_t mode = 3;
    uint32_t reload = 65536;  // the count in force, 1 to 65536
    bool counting = true;     // channel 0 from power-on; channel 2 waits for its gate
    double start = 0;         // the clock at which `reload` was (re)loaded
    bool gate = true;         // channel 2's gate: port 61h bit 0
    double frozen_elapsed = 0;  // clocks counted before the gate closed
    // Count being written: the low byte waits for the high byte.
    bool write_high_next = false;
    uint8_t write_low = 0;
    bool awaiting_count = false;  // a control word was written, the count not yet
    // Reading: a latched value, and which byte comes next.
    bool latched = false;
    uint16_t latch = 0;
    bool read_high_next = false;
    uint32_t loads = 0;  // counts written in full
    // A count written in mode 2 without a control word before it, while the
    // channel counts: it takes over at the end of the period in progress,
    // at `pending_from` (0: none).
    uint32_t pending = 0;
    double pending_from = 0;
};

struct Pit {
    PitChannel ch[3];
};

void pit_reset(Pit* pit);
// Port 43h.
void pit_control(Pit* pit, uint8_t value, double now);
// Ports 40h to 42h. A count written on its own (no control word before it)
// in mode 2 waits for the end of the period in progress, as the 8253's does;
// in the other modes it starts the count at once.
void pit_write(Pit* pit, int channel, uint8_t value, double now);
// The count in force after the last count written (the pending one, if any).
uint32_t pit_last_count(const PitChannel& c);
uint8_t pit_read(Pit* pit, int channel, double now);
// Channel 2's gate (port 61h bit 0).
void pit_set_gate(Pit* pit, int channel, bool gate, double now);
// The counter's value as a read would see it.
uint16_t pit_count(const PitChannel& c, double now);
// Channel 0: the time of the first output edge (an interrupt request) after
// `after`, or a negative number when the channel is stopped.
double pit_next_edge(const PitChannel& c, double after);
