// The bit delay of the software transmitter, from readings that the tests
// give as a machine would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "midi_out/calibrate.h"

namespace {

// The machine: its reading for each trial timing word, every reading asked
// for in order, and its BIOS clock.
std::function<uint16_t(uint16_t)> machine;
std::vector<std::string> readings;
uint32_t clock_now;

uint16_t measure(uint16_t timing) {
    readings.push_back("measure " + std::to_string(timing));
    return machine(timing);
}
uint32_t ticks() { return clock_now; }

// A fresh machine whose readings `reading` gives; its clock stands still.
void machine_with(std::function<uint16_t(uint16_t)> reading) {
    machine = std::move(reading);
    readings.clear();
    clock_now = 0;
}

uint16_t tx_timing;
CalibrationResult tx_calibrate(uint16_t target) {
    CalibrationResult result;
    tx_timing = calibrate_timing(measure, ticks, target, &result);
    return result;
}

// Over 256 bit periods this machine spends 3000 counts on the fixed path,
// 9000 more on each block of 64 delay units a bit and 17920 on 128 single
// units: one block and 53 units fill the bit.
TEST(Calibration, AMachineOfNineThousandCountsABlockGetsOneBlockAndFiftyThreeUnits) {
    machine_with([](uint16_t t) -> uint16_t {
        switch (t) {
            case 0x0000: return 3000;
            case 0x0200: return 21000;
            case 0x0100: return 12000;
            case 0x0080: return 20920;
        }
        return 0;
    });
    EXPECT_EQ(tx_calibrate(19549), calibration_ok);
    EXPECT_EQ(tx_timing, 0x0135);
    EXPECT_EQ(readings, (std::vector<std::string>{"measure 0", "measure 512", "measure 256", "measure 256",
                                                  "measure 128"}));
}

// A machine of `speed` instructions a microsecond running the bit loop (12
// instructions a bit, a block of 130 with its loop test), its readings
// jittering by two units either way: the timing word comes within one percent
// of the target, also where a block is worth only a few units and the first
// estimate of the coarse count is blocks off.
TEST(Calibration, ComesWithinOnePercentFromSlowToFastMachines) {
    for (double speed : {4.0, 8.0, 40.0, 200.0, 500.0, 777.0, 1000.0}) {
        auto model = [speed](uint16_t t) { return 256 * (12 + (t & 0xFF) + 130.0 * (t >> 8)) / speed * 2.38636; };
        int call = 0;
        machine_with([&](uint16_t t) -> uint16_t { return uint16_t(model(t) + (call++ % 3 - 1) * 2); });
        ASSERT_EQ(tx_calibrate(19549), calibration_ok) << speed;
        EXPECT_NEAR(model(tx_timing), 19549, 19549 / 100.0) << speed;
    }
}

TEST(Calibration, RefusesOutsideItsRange) {
    const struct {
        uint16_t s, a, b;
        CalibrationResult result;
    } cases[] = {
        {19549, 30000, 25000, calibration_too_slow},
        {3000, 12000, 12000, calibration_unstable},
        {100, 160, 100, calibration_too_fast},  // (19549 - 100) / 60 = 324 blocks
        // Readings too small to tell a block from none: 256 blocks are short.
        {0, 0, 0, calibration_too_fast},
        {1, 3, 3, calibration_too_fast},
        // A stretch that reached 32768 input clocks reads as FFFFh: whatever
        // else the readings say, they are not used.
        {measure_overflow, 21000, 12000, calibration_too_long},
        {3000, measure_overflow, 12000, calibration_too_long},
        {3000, 21000, measure_overflow, calibration_too_long},
    };
    for (const auto& c : cases) {
        machine_with([&](uint16_t t) -> uint16_t { return t == 0 ? c.s : t == 0x200 ? c.a : c.b; });
        EXPECT_EQ(tx_calibrate(19549), c.result);
    }
}

TEST(Calibration, LaterStretchesPastTheCounterAreRefusedToo) {
    for (uint16_t overflowing : {uint16_t(0x0100), uint16_t(0x0080)}) {
        machine_with([&](uint16_t t) -> uint16_t {
            // The machine of nine thousand counts a block, with one of the
            // last two readings lost.
            if (t == overflowing && readings.size() > 3) return measure_overflow;
            return t == 0 ? 3000 : t == 0x200 ? 21000 : t == 0x100 ? 12000 : 20920;
        });
        EXPECT_EQ(tx_calibrate(19549), calibration_too_long) << overflowing;
    }
}

}  // namespace
