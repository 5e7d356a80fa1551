// The MIDI line as a sound module hears it: the break bit of the serial
// controller's line control register, written at known emulated times, decoded
// into 31250 bit/s frames.
#pragma once
#include <stdint.h>

#include <vector>

// One write to the line control register. `space` is the break bit: set, the
// transmit line is held at space (logical 0); clear, it rests at mark.
struct LineWrite {
    double us;
    bool space;
};

struct DecodedFrame {
    double start_us;     // the falling edge of the start bit
    uint8_t byte;
    bool framing_error;  // the stop bit sampled at space
    // The writes that began the start bit and the eight data bits, when the
    // sender wrote once per bit: bit_us[k] is the time from the write of bit k
    // to the write of bit k + 1 (k = 0 the start bit). 0 entries when not.
    int bits_measured;
    double bit_us[9];
};

struct BitStats {
    long bits = 0;  // bit lengths measured
    double min_us = 0, max_us = 0, mean_us = 0;
    long unmeasured_frames = 0;  // frames not written once per bit
};

constexpr double midi_bit_us = 32.0;  // 31250 bit/s

// Decodes the line as a receiver does: it waits for a mark-to-space edge, checks
// the start bit at its middle, samples the eight data bits (least significant
// first) and the stop bit at the middle of each bit time, and after a framing
// error waits for mark again before it hunts for the next start bit. `writes`
// is in time order; the line rests at mark before the first write.
std::vector<DecodedFrame> decode_line(const std::vector<LineWrite>& writes, double bit_us = midi_bit_us);

// Bit-length figures over all measured bits of `frames`.
BitStats bit_stats(const std::vector<DecodedFrame>& frames);
