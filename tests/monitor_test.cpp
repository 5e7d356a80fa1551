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


// What the monitor reads back, all of it, to compare two ways of feeding it.
std::string monitor_snapshot() {
    std::string s = std::to_string(monitor_state.tx_byte_count.get()) + " count " + std::to_string(monitor_count) + ":";
    for (uint16_t i = 0; i < monitor_count; ++i) s += " " + std::to_string(monitor_buffer[i]);
    for (const auto& ch : channels)
        s += " | " + std::to_string(ch.key) + " " + std::to_string(ch.velocity_level) + " " +
             std::to_string(ch.pitch_bend) + " " + std::to_string(ch.bank) + " " + std::to_string(ch.program) + " " +
             std::to_string(ch.modulation) + " " + std::to_string(ch.volume) + " " + std::to_string(ch.pan) + " " +
             std::to_string(ch.expression) + " " + std::to_string(ch.pedal[0]) + " " +
             std::to_string(ch.pedal[1]) + " " + std::to_string(ch.pedal[2]);
    return s;
}

// A channel message taken at once leaves the monitor as its bytes one by one
// do, whatever came before it and whatever data bytes follow: complete
// messages of each kind, those cut short, bytes past the count, which are
// not part of the message, data that no status came before, and bytes of
// 80h or above where data belongs.
TEST_F(Monitor, AMessageTakenAtOnceLeavesWhatItsBytesOneByOneLeave) {
    const struct {
        const char* before;
        uint32_t message;
        uint8_t count;
        const char* after;
    } cases[] = {
        {"", 0x00643C90, 3, ""},                  // note on
        {"90 3C 7F", 0x00503C91, 3, ""},          // on another channel, softer
        {"", 0x00003C90, 3, ""},                  // velocity 0
        {"", 0x00403C80, 3, "3C"},                // note off, then a data byte
        {"", 0x007F07B2, 3, "10"},                // volume; a fourth byte repeats it
        {"", 0x000001B0, 3, "B0 20 05"},          // bank MSB, then LSB
        {"", 0xAA4005C3, 2, "06"},                // program: the bytes past the count are ignored
        {"", 0x00407FE4, 3, ""},                  // bend
        {"", 0x0000009A, 1, "40 64"},             // a status alone, cut by the end of a track
        {"", 0x00003C90, 2, "64"},                // cut after one data byte
        {"F0 41 10", 0x00643C90, 3, "F7"},         // after an exclusive message left open
        {"B0 40 7F", 0x00100AD2, 2, "20 30"},     // channel pressure, never read back
        {"", 0x00403C00, 3, ""},                  // no status yet in its track: data bytes
        {"B1 07 10", 0x00403C00, 3, ""},          // the same after a complete message
        {"", 0x00BF81C1, 2, "6E"},                // a data byte of 80h or above: a status
        {"", 0x00C13C90, 3, "30"},
        {"", 0x00F73C90, 3, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        feed(c.before);
        for (uint8_t k = 0; k < c.count; ++k) monitor_byte(uint8_t(c.message >> 8 * k));
        feed(c.after);
        std::string one_by_one = monitor_snapshot();
        SetUp();
        feed(c.before);
        monitor_message(c.message, c.count);
        feed(c.after);
        EXPECT_EQ(monitor_snapshot(), one_by_one) << std::hex << c.message << " count " << int(c.count);
    }
}

}  // namespace
