// The monitor's pass on the recording binding: a MIDI input's bytes passed
// on as they came, read by the monitor as playback's are, and through the
// mixer where it acts.
#include <gtest/gtest.h>

#include "midi_out/monitor.h"
#include "platform/record/record.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/thru.h"
#include "tests/support/smf.h"

namespace {

class Thru : public ::testing::Test {
protected:
    void SetUp() override {
        record_reset();
        reset_player_state();
        reset_monitor_state();
        reset_channels();
        monitor_clear();
        mixer_start(mixer_normal);
        thru_start();
    }
    void TearDown() override { thru_stop(); }
    // The bytes come in `chunk` at a time, one pass for each read.
    std::string pass_through(const std::string& text, size_t chunk = 64) {
        for (uint8_t b : hex(text)) rec.input.push_back(b);
        rec.input_chunk = chunk;
        size_t before = rec.sent.size();
        while (!rec.input.empty()) thru_pass();
        Bytes sent;
        for (size_t i = before; i < rec.sent.size(); ++i) sent.push_back(rec.sent[i].byte);
        return hex_text(sent);
    }
    static void ask(const MixerSettings& m) {
        mixer_ask(m);
        thru_pass();  // the pass takes the change over
    }
};

TEST_F(Thru, TheStreamGoesOnAsItCameAndTheMonitorReadsIt) {
    // Running status, real-time bytes inside messages, a system common
    // message, an exclusive message cut by the next status, in pieces of
    // every size.
    const std::string input =
        "C1 05 91 3C 64 40 F8 70 FE B1 07 F8 50 0A 20 F2 10 20 3E 6E "
        "F0 41 10 42 12 40 00 04 F8 20 E1 00 60 F0 7E 7F 09 01 F7 C2 30";
    for (size_t chunk : {1, 2, 3, 64}) {
        SCOPED_TRACE(chunk);
        SetUp();
        EXPECT_EQ(pass_through(input, chunk), hex_text(hex(input)));
        EXPECT_EQ(channels[1].program, 5);
        EXPECT_EQ(channels[1].velocity_level, 0x70) << "the note under running status, across the clock";
        EXPECT_EQ(channels[1].key, 0x40);
        EXPECT_EQ(channels[1].volume, 0x50);
        EXPECT_EQ(channels[1].pan, 0x20) << "running status of a controller across the clock";
        EXPECT_EQ(channels[1].velocity_level, 0x70) << "F2's data bytes are no note";
        EXPECT_EQ(monitor_state.master_volume, 127) << "a cut exclusive message sets nothing";
        EXPECT_EQ(channels[1].pitch_bend, 0x60 * 128) << "read after the cut";
        EXPECT_EQ(channels[2].program, 0x30) << "read after the reset";
        EXPECT_EQ(monitor_state.resets, 1);
        EXPECT_EQ(monitor_state.clocks_received, 3u);
        EXPECT_EQ(monitor_state.tx_byte_count, uint32_t(hex(input).size()));
    }
}

TEST_F(Thru, AMutedChannelsNotesAreDroppedAndTheRestGoesOnWhole) {
    ask(MixerSettings{0x0001, 0, 0, 100});
    EXPECT_EQ(pass_through("90 3C 40 3E 40 F8 B0 07 64 91 40 40 42 40", 1), "F8 B0 07 64 91 40 40 91 42 40");
}

TEST_F(Thru, MixerBytesBetweenARunningStatusAndItsDataGiveTheStatusBack) {
    EXPECT_EQ(pass_through("90 3C 40 3E"), "90 3C 40 3E");
    // A volume change sends every channel's volume: the line's running
    // status is the mixer's, and the input's message goes on from its status.
    ask(MixerSettings{0, 0, 0, 50});
    ask(MixerSettings{0, 0, 0, 100});
    rec.sent.clear();
    EXPECT_EQ(pass_through("40 40 40"), "90 3E 40 40 40");
}

TEST_F(Thru, TransposedAndScaledWhileTheMixerActs) {
    // From the start: each channel's scaled volume before its first note.
    mixer_start(MixerSettings{0, 0, 2, 50});
    EXPECT_EQ(pass_through("90 3C 40 99 24 40 B0 07 7F 80 3C 00"),
              "B0 07 32 90 3E 40 B9 07 32 99 24 40 B0 07 3F 80 3E 00");
    // A change sends every channel's at once, and the drums stay as they are.
    ask(MixerSettings{0, 0, 2, 100});
    rec.sent.clear();
    EXPECT_EQ(pass_through("91 30 40 99 24 40"), "91 32 40 99 24 40");
}

}  // namespace
