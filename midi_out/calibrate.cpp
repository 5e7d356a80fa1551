// The bit delay of the software transmitter, from readings of timer channel 2.
#include "midi_out/calibrate.h"

uint16_t compute_timing(MeasureFrames measure, uint16_t target, CalibrationResult* result) {
    uint16_t s = measure(0x0000);  // the fixed overhead alone
    uint16_t a = measure(0x0200);
    uint16_t b = measure(0x0100);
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
    // Two blocks a bit that stay below 1/128 of the target mean that 256
    // blocks would fall short as well; on such a machine the readings are also
    // too small to tell a from b.
    if (uint32_t(a) * 128u < target) {
        *result = calibration_too_fast;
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
    uint16_t with_blocks = measure(uint16_t(c << 8));
    // d is one block measured once: on a fast machine, where a block is worth
    // few units, q can be blocks off, more than the fine count can fill. And
    // readings jitter by a few units, so that c blocks can come out just above
    // the target. The c blocks measured together give the cost of one far more
    // closely: c moves by the blocks of that cost in what remains (rounded
    // down, so that an excess takes one block off) and is measured again.
    for (int move = 0; move < 2 && with_blocks != measure_overflow; ++move) {
        int32_t rest = int32_t(target) - int32_t(with_blocks);
        int32_t span = c > 0 ? int32_t(with_blocks) - int32_t(s) : int32_t(d);  // the cost of `per` blocks
        int32_t per = c > 0 ? c : 1;
        if (span <= 0) break;
        int32_t blocks = rest >= 0 ? rest * per / span : -((-rest * per + span - 1) / span);
        int32_t moved = int32_t(c) + blocks;
        if (moved > 255) {
            *result = calibration_too_fast;
            return 0;
        }
        if (moved < 0) moved = 0;
        if (moved == c) break;
        c = uint16_t(moved);
        with_blocks = measure(uint16_t(c << 8));
    }
    uint16_t fine_probe = measure(0x0080);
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
    if (f > 255) {
        *result = calibration_unstable;
        return 0;
    }
    *result = calibration_ok;
    return uint16_t((c << 8) | (f & 0xFF));
}

uint16_t calibrate_timing(MeasureFrames measure, uint32_t (*clock_ticks)(), uint16_t target,
                          CalibrationResult* result) {
    // Readings that do not fit together may come from a machine whose speed
    // is still changing (an emulator that adapts its speed, as DOSBox does for
    // its first half second at cycles=max) or that was held up for a moment:
    // they are taken again for up to two seconds before the calibration gives
    // up (and a bounded number of times, should the clock not move).
    uint32_t start = clock_ticks();
    uint16_t timing = 0;
    for (int attempt = 0; attempt < 255; ++attempt) {
        timing = compute_timing(measure, target, result);
        if (*result == calibration_ok || clock_ticks() - start >= 37) break;
    }
    return timing;
}
