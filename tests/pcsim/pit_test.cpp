// The interval timer model: the counts that the calibration reads from
// channel 2, and channel 0's interrupt edges.
#include <gtest/gtest.h>

#include "tools/pcsim/pit.h"

namespace {

uint16_t latched_read(Pit* pit, int channel, double now) {
    pit_control(pit, uint8_t(channel << 6), now);  // latch
    uint8_t low = pit_read(pit, channel, now);
    return uint16_t(low | pit_read(pit, channel, now) << 8);
}

void program(Pit* pit, int channel, uint8_t control, uint16_t count, double now) {
    pit_control(pit, control, now);
    pit_write(pit, channel, uint8_t(count), now);
    pit_write(pit, channel, uint8_t(count >> 8), now);
}

TEST(Pit, Channel2InMode3CountsDownByTwoAClock) {
    // The calibration's reading: M = FFFFh - count = 2n - 1 after n clocks.
    Pit pit;
    pit_reset(&pit);
    pit_set_gate(&pit, 2, true, 0);
    program(&pit, 2, 0xB6, 0, 100);
    for (double n : {1.0, 2.0, 1000.0, 9774.0, 32767.0}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(uint16_t(0xFFFF - latched_read(&pit, 2, 100 + n + 0.5)), uint16_t(2 * n - 1));
    }
}

TEST(Pit, ALatchedCountStaysUntilBothBytesAreRead) {
    Pit pit;
    pit_reset(&pit);
    pit_set_gate(&pit, 2, true, 0);
    program(&pit, 2, 0xB6, 0, 0);
    pit_control(&pit, 0x80, 10.5);
    uint8_t low = pit_read(&pit, 2, 10.5);
    uint8_t high = pit_read(&pit, 2, 5000);  // later, still the latched value
    EXPECT_EQ(uint16_t(low | high << 8), 65536 - 20);
}

TEST(Pit, Channel2StopsWithItsGateAndRestartsWhenItOpens) {
    Pit pit;
    pit_reset(&pit);
    program(&pit, 2, 0xB6, 0, 0);
    EXPECT_EQ(latched_read(&pit, 2, 500), 0);  // gate closed from power-on: not counting
    pit_set_gate(&pit, 2, true, 1000);
    EXPECT_EQ(latched_read(&pit, 2, 1010.5), 65536 - 20);
    pit_set_gate(&pit, 2, false, 1100.5);
    EXPECT_EQ(latched_read(&pit, 2, 9000), 65536 - 200);
    pit_set_gate(&pit, 2, true, 10000);  // a rising gate reloads
    EXPECT_EQ(latched_read(&pit, 2, 10001.5), 65536 - 2);
}

TEST(Pit, ReleasedChannel2HoldsItsCount) {
    // 0532h loaded with the gate closed: loaded, not counting.
    Pit pit;
    pit_reset(&pit);
    program(&pit, 2, 0xB6, 0x0532, 50);
    EXPECT_EQ(pit.ch[2].reload, 0x0532u);
    EXPECT_FALSE(pit.ch[2].counting);
}

TEST(Pit, Channel0EdgesComeEveryReloadFromTheLoad) {
    Pit pit;
    pit_reset(&pit);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 0), 65536);
    program(&pit, 0, 0x36, 6201, 1000.25);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 1000.25), 1000.25 + 6201);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 1000.25 + 6201), 1000.25 + 2 * 6201);
    // A new count restarts the channel at once: the next tick is already new.
    program(&pit, 0, 0x36, 12403, 5000);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 5000), 5000 + 12403);
}

TEST(Pit, TheNextEdgeAfterAnEdgeIsAlwaysLater) {
    // (136241.65566 - 24623.65566) / 6201 is 18 in exact arithmetic and a hair
    // below it in floating point.
    Pit pit;
    pit_reset(&pit);
    program(&pit, 0, 0x36, 6201, 24623.65566);
    double edge = 24623.65566 + 18 * 6201.0;
    EXPECT_GT(pit_next_edge(pit.ch[0], edge), edge + 6000);
}

TEST(Pit, AControlWordHaltsChannel0UntilItsCountArrives) {
    Pit pit;
    pit_reset(&pit);
    pit_control(&pit, 0x36, 100);
    EXPECT_LT(pit_next_edge(pit.ch[0], 100), 0);
    pit_write(&pit, 0, 0x00, 200);
    EXPECT_LT(pit_next_edge(pit.ch[0], 200), 0);
    pit_write(&pit, 0, 0x00, 300);  // 0 is 65536
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 300), 300 + 65536);
}

// Mode 2: a count written without a control word before it takes over at the
// end of the period in progress (two counts alone, the later wins); a control
// word before it starts it at once. The count read is what is left of the
// period, by one a clock.
TEST(Pit, AModeTwoCountWrittenAloneWaitsForTheEndOfThePeriod) {
    Pit pit;
    pit_reset(&pit);
    program(&pit, 0, 0x34, 6201, 1000);
    EXPECT_EQ(latched_read(&pit, 0, 1000 + 100.5), 6201 - 100);
    // Cut short: 6054 from 1147, then 3720 each.
    program(&pit, 0, 0x34, 6054, 1147);
    pit_write(&pit, 0, uint8_t(9302), 1148);
    pit_write(&pit, 0, uint8_t(9302 >> 8), 1148);
    pit_write(&pit, 0, uint8_t(3720), 1149);
    pit_write(&pit, 0, uint8_t(3720 >> 8), 1149);
    EXPECT_EQ(pit_last_count(pit.ch[0]), 3720u);
    EXPECT_EQ(latched_read(&pit, 0, 1147 + 46.5), 6054 - 46);
    double first = 1147 + 6054;
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], 1200), first);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], first), first + 3720);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], first + 3720), first + 2 * 3720);
    EXPECT_EQ(latched_read(&pit, 0, first + 10.5), 3720 - 10);
    EXPECT_EQ(pit.ch[0].reload, 3720u) << "taken over once its moment came";
    // A control word drops a count still waiting.
    pit_write(&pit, 0, uint8_t(9302), first + 20);
    pit_write(&pit, 0, uint8_t(9302 >> 8), first + 20);
    program(&pit, 0, 0x34, 1000, first + 30);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], first + 30), first + 1030);
    EXPECT_DOUBLE_EQ(pit_next_edge(pit.ch[0], first + 1030), first + 2030);
}

}  // namespace
