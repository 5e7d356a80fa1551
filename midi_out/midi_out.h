// The serial port, the MIDI line and its calibration.
#pragma once
#include <stdint.h>

#include "midi_out/monitor.h"
#include "platform/platform.h"

uint16_t serial_open(int16_t port_index, uint32_t baud, uint8_t data_bits, uint8_t stop_bits,
                     uint8_t parity);
// One byte onto the MIDI line, then into the monitor. Inline: it runs once
// per byte inside the timer interrupt.
__attribute__((always_inline)) inline void midi_send(uint8_t byte) {
    plat_line_send(byte);
    monitor_byte(byte);
}

// The transmitter's values, set once by tx_calibrate and never reset.
extern uint16_t serial_base;
extern uint16_t tx_timing;

// Result of the transmitter calibration.
enum CalibrationResult : int8_t {
    calibration_ok = 0,
    calibration_too_slow,   // no delay at all already exceeds the target
    calibration_unstable,   // one delay block measured as costing nothing
    calibration_too_fast,   // the coarse count would need 256 blocks or more
    calibration_too_long,   // a measured stretch reached 32768 input clocks
};
CalibrationResult tx_calibrate(uint16_t base, uint16_t target);
// The timing word for `target` from the measurements of the line at port
// `base`; sets *result.
uint16_t compute_timing(uint16_t base, uint16_t target, CalibrationResult* result);
