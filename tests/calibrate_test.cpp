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
// 9000 more on each block of delay units a bit and 17920 on 128 single units:
// one block and 53.9 units fill the bit, rounded to 54. The word is then
// measured itself over a tick of the clock (this one stands still: 16 times).
TEST(Calibration, AMachineOfNineThousandCountsABlockGetsOneBlockAndFiftyFourUnits) {
    machine_with([](uint16_t t) -> uint16_t { return uint16_t(3000 + 9000 * (t >> 8) + 140 * (t & 0xFF)); });
    EXPECT_EQ(tx_calibrate(19549), calibration_ok);
    EXPECT_EQ(tx_timing, 0x0136);
    std::vector<std::string> expected = {"measure 0", "measure 512", "measure 256", "measure 256", "measure 128"};
    expected.insert(expected.end(), 16, "measure 310");
    EXPECT_EQ(readings, expected);
}

// A word measured itself is taken only within 1 % of the target; one that
// comes out beyond it is calibrated again, and refused after two seconds.
TEST(Calibration, AWordThatMeasuresOffIsNotTaken) {
    for (double off : {0.985, 0.995, 1.005, 1.015}) {
        machine_with([&](uint16_t t) -> uint16_t {
            double reading = 3000 + 9000 * (t >> 8) + 140 * (t & 0xFF);
            bool probe = t == 0 || t == 0x200 || t == 0x100 || t == 0x80;
            ++clock_now;  // a tick every reading: the two seconds pass
            return uint16_t(probe ? reading : reading * off);
        });
        bool holds = off > 0.99 && off < 1.01;
        EXPECT_EQ(tx_calibrate(19549), holds ? calibration_ok : calibration_unstable) << off;
    }
}

// A machine that speeds up tenfold in its first half second, as DOSBox at
// cycles=max does: each reading takes its own time on the clock. The word
// taken fits the machine at full speed, or the calibration refuses; it is
// never one for the speed the machine had on the way.
TEST(Calibration, AMachineThatIsStillSpeedingUpGetsAWordForItsFullSpeedOrNone) {
    for (double ramp_ms : {100.0, 500.0, 1500.0, 3000.0}) {
        double now_us = 0;
        auto speed = [&] { return now_us >= ramp_ms * 1000 ? 1000.0 : 100 + 900 * now_us / (ramp_ms * 1000); };
        auto model = [](uint16_t t, double s) { return 256 * (12 + (t & 0xFF) + 130.0 * (t >> 8)) / s * 2.38636; };
        machine_with([&](uint16_t t) -> uint16_t {
            double reading = model(t, speed());
            now_us += reading / 2.38636 + 50;  // the reading, and the arithmetic around it
            clock_now = uint32_t(now_us / 54925);
            return uint16_t(reading);
        });
        CalibrationResult result = tx_calibrate(19549);
        if (result == calibration_ok) {
            EXPECT_NEAR(model(tx_timing, 1000), 19549, 19549 / 100.0) << ramp_ms;
        } else {
            EXPECT_EQ(result, calibration_unstable) << ramp_ms;
        }
        printf("[ figures  ] ramp over %.0f ms: %s after %.0f ms, word %04X\n", ramp_ms,
               result == calibration_ok ? "taken" : "refused", now_us / 1000, tx_timing);
    }
}

// A machine of `speed` instructions a microsecond running the bit loop (12
// instructions a bit, a block of 130 with its loop test), its readings
// jittering by two units either way: the timing word comes within one percent
// of the target, also where a block is worth only a few units and the first
// estimate of the coarse count is blocks off.
TEST(Calibration, ComesWithinOnePercentFromSlowToFastMachines) {
    for (double speed : {2.8, 2.9, 3.0, 3.1, 4.0, 8.0, 40.0, 200.0, 500.0, 777.0, 1000.0}) {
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
