// The bit delay of the software transmitter: the arithmetic that turns the
// line's measurements into a timing word. Pure: the PC binding measures, on
// its own serial port and timer, and calls this; tests feed it readings.
#pragma once
#include <stdint.h>

enum CalibrationResult : int8_t {
    calibration_ok = 0,
    calibration_too_slow,   // no delay at all already exceeds the target
    calibration_unstable,   // one delay block measured as costing nothing
    calibration_too_fast,   // the coarse count would need 256 blocks or more
    calibration_too_long,   // a measured stretch reached 32768 input clocks
};

// One measurement of the bit loop with the trial timing word `timing`: the
// timer reading, in half input clocks, after 256 bit periods.
typedef uint16_t (*MeasureFrames)(uint16_t timing);
// The reading of a measurement whose stretch reached 32768 input clocks: the
// counter has reloaded and its count says nothing.
enum : uint16_t { measure_overflow = 0xFFFF };

// The calibration's target: the timer reading, in half input clocks, that 256
// bit periods at the MIDI rate give (1193180 Hz x 2 x 256 / 31250 = 19549).
enum : uint16_t { calibration_target = 19549 };

// The timing word for `target` from one round of measurements; sets *result.
uint16_t compute_timing(MeasureFrames measure, uint16_t target, CalibrationResult* result);
// Rounds of measurements until one fits together, for up to two seconds of
// the BIOS clock `clock_ticks`; sets *result.
uint16_t calibrate_timing(MeasureFrames measure, uint32_t (*clock_ticks)(), uint16_t target,
                          CalibrationResult* result);
