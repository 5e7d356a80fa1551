// The bit delay of the software transmitter, measured against timer channel 2.
#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"

uint16_t compute_timing(uint16_t base, uint16_t target, CalibrationResult* result) {
    uint16_t s = plat_measure_frames(base, 0x0000);  // the fixed overhead alone
    uint16_t a = plat_measure_frames(base, 0x0200);
    uint16_t b = plat_measure_frames(base, 0x0100);
    // Outside these bounds the arithmetic below would send at a wrong rate (or
    // divide by zero), so the calibration refuses instead. A reading past the
    // counter's range could pass for any value, so it is looked at first.
    if (s == measure_overflow || a == measure_overflow || b == measure_overflow) {
        *result = calibration_too_long;
        return 0;
    }
    if (s >= target) {
        *result = calibration_too_slow;
        return 0;
    }
    if (a <= b) {
        *result = calibration_unstable;
        return 0;
    }
    uint16_t d = uint16_t(a - b);
    uint16_t q = uint16_t((target - s) / d);
    if (q >= 256) {
        *result = calibration_too_fast;
        return 0;
    }
    uint16_t c = q;
    uint16_t with_blocks = plat_measure_frames(base, uint16_t(c << 8));
    uint16_t fine_probe = plat_measure_frames(base, 0x0080);
    if (with_blocks == measure_overflow || fine_probe == measure_overflow) {
        *result = calibration_too_long;
        return 0;
    }
    if (with_blocks > target || fine_probe <= s) {
        *result = calibration_unstable;
        return 0;
    }
    uint16_t r = uint16_t(target - with_blocks);
    uint16_t u = uint16_t(fine_probe - s);
    uint32_t f = (uint32_t(r) * 128u) / u;
    *result = calibration_ok;
    return uint16_t((c << 8) | (f & 0xFF));
}

CalibrationResult tx_calibrate(uint16_t base, uint16_t target) {
    monitor_count = 0;
    serial_base = base;
    CalibrationResult result = calibration_ok;
    if (plat_line_needs_calibration()) {
        tx_timing = compute_timing(base, target, &result);
        plat_release_timer2();
    }
    plat_line_setup(serial_base, tx_timing);
    return result;
}
