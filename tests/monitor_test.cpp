#include <gtest/gtest.h>

#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "tests/support/smf.h"

namespace {

class Monitor : public ::testing::Test {
protected:
    void SetUp() override {
        reset_player_state();
        reset_monitor_state();
        reset_channels();
        monitor_clear();
    }
    void feed(const std::string& text) {
        for (uint8_t b : hex(text)) monitor_byte(b);
    }
};

TEST_F(Monitor, NoteOnRaisesTheLevelOnlyWhenLouder) {
    feed("90 3C 64");
    EXPECT_EQ(channels[0].key, 0x3C);
    EXPECT_EQ(channels[0].velocity_level, 100);
    feed("90 40 50");  // softer
    EXPECT_EQ(channels[0].key, 0x3C);
    feed("90 40 64");  // equal is not enough
    EXPECT_EQ(channels[0].key, 0x3C);
    feed("90 41 65");
    EXPECT_EQ(channels[0].key, 0x41);
    EXPECT_EQ(channels[0].velocity_level, 101);
}

TEST_F(Monitor, NoteOffsChangeNothingButTheCount) {
    feed("90 3C 00 80 3C 40");
    EXPECT_EQ(channels[0].velocity_level, 0);
    EXPECT_EQ(channels[0].key, 0);
    EXPECT_EQ(monitor_state.tx_byte_count, 6u);
}

TEST_F(Monitor, LevelsDecayByEightPerClockTick) {
    feed("95 3C 64");
    int ticks = 0;
    while (channels[5].velocity_level != 0) {
        monitor_clock_ticks(1);
        ++ticks;
    }
    EXPECT_EQ(ticks, 13);  // 100, 92, ..., 4, 0
}

TEST_F(Monitor, BankSelectKeepsSevenBitsEach) {
    feed("B0 00 01 B0 20 02");
    EXPECT_EQ(channels[0].bank, 130);
    feed("B0 00 00");
    EXPECT_EQ(channels[0].bank, 2);
}

TEST_F(Monitor, ControllersProgramAndBend) {
    feed("B3 01 11 B3 07 22 B3 0A 33 B3 0B 44 C3 05");
    EXPECT_EQ(channels[3].modulation, 0x11);
    EXPECT_EQ(channels[3].volume, 0x22);
    EXPECT_EQ(channels[3].pan, 0x33);
    EXPECT_EQ(channels[3].expression, 0x44);
    EXPECT_EQ(channels[3].program, 5);
    const struct {
        const char* bytes;
        uint16_t bend;
    } bends[] = {{"E0 00 40", 0x2000}, {"E0 7F 7F", 0x3FFF}, {"E0 00 00", 0}};
    for (const auto& c : bends) {
        feed(c.bytes);
        EXPECT_EQ(channels[0].pitch_bend, c.bend) << c.bytes;
    }
}

TEST_F(Monitor, UnkeptControllerChangesOnlyTheCount) {
    feed("B0 40 7F");
    EXPECT_EQ(channels[0].volume, 127);
    EXPECT_EQ(channels[0].pan, 64);
    EXPECT_EQ(monitor_state.tx_byte_count, 3u);
}

TEST_F(Monitor, DataBytesAfterACompleteMessageRepeatItsStatus) {
    feed("B2 07 10 20");  // a fourth byte dispatches B2 07 10 again
    EXPECT_EQ(channels[2].volume, 0x10);
}

TEST_F(Monitor, GsMasterVolume) {
    const struct {
        const char* bytes;
        uint8_t expected;
    } cases[] = {
        {"F0 41 10 42 12 40 00 04 64 58 F7", 100},
        {"F0 41 10 42 12 40 00 04 64 00 F7", 100},  // checksum not examined
        {"F0 41 11 42 12 40 00 04 64 58 F7", 127},  // another device number
        {"F0 41 10 42 12 40 00 04 64 F7", 127},     // checksum missing
        {"F0 41 10 42 12 40 00 05 64 58 F7", 127},  // another address
    };
    for (const auto& c : cases) {
        monitor_state.master_volume = 127;
        feed(c.bytes);
        EXPECT_EQ(monitor_state.master_volume, c.expected) << c.bytes;
    }
}

TEST_F(Monitor, OverlongExclusiveIsCutAt256StoredBytes) {
    monitor_byte(0xF0);
    for (int i = 0; i < 299; ++i) monitor_byte(uint8_t(i & 0x7F));
    EXPECT_EQ(monitor_count, 256);
    EXPECT_EQ(monitor_buffer[255], 254 & 0x7F);
    monitor_byte(0xF7);
    EXPECT_EQ(monitor_state.tx_byte_count, 301u);
    EXPECT_EQ(monitor_count, 256);  // F7 is not stored
}

TEST_F(Monitor, DataBeforeAnyStatusIsNeverDispatched) {
    feed("3C 64 10");
    EXPECT_EQ(monitor_count, 3);
    for (const auto& ch : channels) EXPECT_EQ(ch.velocity_level, 0);
}

TEST_F(Monitor, ByteCountWrapsAndHistoryKeepsTheLastTen) {
    monitor_state.tx_byte_count = 0xFFFFFFFFu;
    monitor_byte(0xF8);
    EXPECT_EQ(monitor_state.tx_byte_count, 0u);
    for (uint32_t i = 1; i <= 12; ++i) {
        monitor_state.tx_byte_count = i * 100;
        monitor_clock_ticks(1);
    }
    for (int i = 0; i < 10; ++i) EXPECT_EQ(monitor_state.traffic_history[i], uint32_t(1200 - 100 * i));
}

TEST_F(Monitor, ResetsGiveTheStartingValues) {
    feed("90 3C 64 B0 07 00 E0 00 00");
    player.current_tempo = 123;
    player.timer_divisor = 456;
    reset_player_state();
    reset_monitor_state();
    reset_channels();
    EXPECT_EQ(monitor_state.master_volume, 127);
    EXPECT_EQ(player.time_base, 48);
    EXPECT_EQ(monitor_state.tx_byte_count, 0u);
    EXPECT_EQ(player.current_tempo, 123u);
    EXPECT_EQ(player.timer_divisor, 456);
    EXPECT_EQ(channels[0].velocity_level, 0);
    EXPECT_EQ(channels[0].volume, 127);
    EXPECT_EQ(channels[0].pitch_bend, 0x2000);
    EXPECT_EQ(channels[0].pan, 64);
    EXPECT_EQ(channels[0].expression, 127);
}

}  // namespace
