#include <gtest/gtest.h>

#include <algorithm>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "midi_out/player_state.h"
#include "palmtop/palmtop.h"
#include "platform/virtual_clock.h"
#include "tests/harness.h"

namespace {

Bytes simple_song(uint16_t division = 96) {
    Smf smf;
    smf.division = division;
    smf.tracks = {track("0: 90 3C 40 | 960: 80 3C 00 | 0: FF 2F 00")};
    return smf_bytes(smf);
}

bool called(const std::string& name) { return std::find(rec.calls.begin(), rec.calls.end(), name) != rec.calls.end(); }

TEST(PlaySong, LoadErrorsShowTheirMessageAndWaitForAKey) {
    Smf format2;
    format2.format = 2;
    format2.tracks = {track("0: FF 2F 00")};
    const struct {
        const char* path;
        Bytes file;
        bool no_memory;
        const char* message;
    } cases[] = {
        {"missing.mid", {}, false, "Cannot open file 'missing.mid'"},
        {"song.mid", smf_bytes(format2), false, "Invalid file format"},
        {"song.mid", simple_song(), true, "Not enough memory"},
    };
    for (const auto& c : cases) {
        fresh_with_song(c.file);
        rec.fail_image_alloc = c.no_memory;
        EXPECT_EQ(play_song(c.path), 1);
        EXPECT_STREQ(message_box_text(), c.message);
        EXPECT_EQ(rec.key_waits, 1);
        EXPECT_TRUE(rec.sent.empty()) << "nothing reaches the line";
        EXPECT_FALSE(called("timer_hook"));
        EXPECT_FALSE(called("palmtop_check")) << "the palmtop setting is not touched";
    }
}

TEST(PlaySong, PlaysToTheEndThenSilencesEveryChannel) {
    fresh_with_song(simple_song());
    EXPECT_EQ(play_song("song.mid"), 0);
    Bytes sent = record_sent_bytes();
    ASSERT_EQ(sent.size(), 6u + 96);
    EXPECT_EQ(hex_text(Bytes(sent.begin(), sent.begin() + 6)), "90 3C 40 80 3C 00");
    EXPECT_EQ(Bytes(sent.begin() + 6, sent.end()), closing_bytes());
    // The timer is set to 120 bpm after it is hooked and given back before the
    // closing bytes go out.
    auto at = [](const std::string& name) { return std::find(rec.calls.begin(), rec.calls.end(), name); };
    EXPECT_LT(at("timer_hook"), at("timer_program 6201"));
    EXPECT_LT(at("timer_program 6201"), at("timer_unhook"));
    EXPECT_LT(at("timer_unhook"), at("timer_program 0"));
    // The note-off goes out on pass 961; the track ends on the next pass,
    // whose stamp the closing bytes carry.
    EXPECT_EQ(rec.sent[3].pass, 961u);
    EXPECT_EQ(rec.sent.back().pass, 962u);
}

TEST(PlaySong, EscEndsPlaybackOtherKeysDoNot) {
    fresh_with_song(simple_song());
    rec.keys = {'a', ' ', 27};
    EXPECT_EQ(play_song("song.mid"), 0);
    Bytes sent = record_sent_bytes();
    ASSERT_EQ(sent.size(), 3u + 96);  // the note-off never came
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), closing_bytes());
    EXPECT_TRUE(rec.keys.empty());
}

TEST(PlaySong, TearDownSilencesOnlyOnceTheTimerIsGone) {
    // Esc and the end of the song share the tear-down: the timer is removed
    // before All Notes Off, so no sequencer byte can follow or interleave,
    // and the palmtop setting comes back only after the closing bytes.
    for (bool esc : {false, true}) {
        fresh_with_song(simple_song());
        rec.palmtop = true;
        rec.palmtop_word = 0x1234;
        if (esc) rec.keys = {27};
        std::vector<size_t> calls_at_send;
        std::vector<bool> hooked_at_send;
        rec.on_send = [&] {
            calls_at_send.push_back(rec.calls.size());
            hooked_at_send.push_back(virtual_clock_hooked());
        };
        EXPECT_EQ(play_song("song.mid"), 0);
        ASSERT_GE(rec.sent.size(), 96u);
        auto index_of = [](const std::string& name) {
            return size_t(std::find(rec.calls.begin(), rec.calls.end(), name) - rec.calls.begin());
        };
        size_t unhooked = index_of("timer_unhook"), restored = index_of("palmtop 4634 1234");
        ASSERT_LT(unhooked, restored);
        for (size_t i = rec.sent.size() - 96; i < rec.sent.size(); ++i) {
            EXPECT_FALSE(hooked_at_send[i]) << i;
            EXPECT_GT(calls_at_send[i], unhooked) << i;
            EXPECT_LE(calls_at_send[i], restored) << i;
        }
        Bytes sent = record_sent_bytes();
        EXPECT_EQ(Bytes(sent.end() - 96, sent.end()), closing_bytes());
    }
}

TEST(PlaySong, LargeTimeBasesAreRescaledFirst) {
    fresh_with_song(simple_song(480));
    show_message("%s", "");
    play_song("song.mid");
    EXPECT_STREQ(message_box_text(), "Scaling time base...");
    EXPECT_EQ(rec.sent[3].pass, 193u);  // 960 ticks at 480 are 192 at 96
    EXPECT_EQ(player.time_base, 96);

    fresh_with_song(simple_song(96));
    show_message("%s", "");
    play_song("song.mid");
    EXPECT_STREQ(message_box_text(), "");
}

TEST(PlaySong, PalmtopSettingIsSwitchedForPlaybackOnly) {
    fresh_with_song(simple_song());
    rec.palmtop = true;
    rec.palmtop_word = 0x1234;
    play_song("song.mid");
    std::vector<std::string> palmtop_calls;
    for (const auto& c : rec.calls)
        if (c.rfind("palmtop ", 0) == 0) palmtop_calls.push_back(c);
    EXPECT_EQ(palmtop_calls, (std::vector<std::string>{"palmtop 4634 0000", "palmtop 4634 1234"}));
}

TEST(PlaySong, ElapsedSecondsArithmetic) {
    const struct {
        uint32_t start, now, seconds;
    } cases[] = {
        {0, 18, 0}, {0, 19, 1}, {100, 100 + 1092, 59}, {0xFFFFFFF0u, 2, 0}, {0xFFFFFFF0u, 3, 1},
        {0, 262143, 14398}, {0, 262144, 0},  // the shifted difference passes 2^32
    };
    for (const auto& c : cases) EXPECT_EQ(elapsed_seconds(c.start, c.now), c.seconds) << c.now;
}

TEST(Main, PathCompletion) {
    const struct {
        const char* argument;
        const char* path;
    } cases[] = {
        {"song", "song.mid"},       {"song.MID", "song.MID"},       {"song.x", "song.x"},
        {"song.", "song."},         {"..\\song", "..\\song"},        {"music.old\\song", "music.old\\song"},
    };
    for (const auto& c : cases) {
        char out[130];
        EXPECT_TRUE(complete_path(c.argument, out, sizeof out));
        EXPECT_STREQ(out, c.path);
    }
    char small[130];
    std::string fits(125, 'a'), too_long(126, 'a'), dotted(129, 'a');
    dotted[3] = '.';
    EXPECT_TRUE(complete_path(fits.c_str(), small, sizeof small));
    EXPECT_FALSE(complete_path(too_long.c_str(), small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_TRUE(complete_path(dotted.c_str(), small, sizeof small));
}

TEST(Main, BannerWithoutAnArgument) {
    record_reset();
    char name[] = "tavrik";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(tavrik_main(1, argv), 0);
    EXPECT_EQ(rec.console.substr(0, 30), "Lorvane, Tavrik version 0.10\r\n");
    EXPECT_NE(rec.console.find("\r\n\r\nusage: tavrik <filename.mid>\r\n"), std::string::npos);
    EXPECT_TRUE(rec.port_writes.empty());
    EXPECT_FALSE(called("video_mode 6"));
}

TEST(Main, NoSerialPort) {
    fresh_with_song(simple_song());
    rec.serial_bases[0] = 0;
    char name[] = "tavrik", arg[] = "song";
    char* argv[] = {name, arg, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 1);
    EXPECT_EQ(rec.errors, "Serial interface not found.\n");
    EXPECT_FALSE(called("video_mode 6"));
    EXPECT_TRUE(rec.sent.empty());
}

TEST(Main, PlaysTheCompletedPathAndRestoresTheMode) {
    fresh_with_song(simple_song());
    char name[] = "tavrik", arg[] = "song", extra[] = "ignored.mid";
    char* argv[] = {name, arg, extra, nullptr};
    EXPECT_EQ(tavrik_main(3, argv), 0);
    EXPECT_EQ(rec.sent.size(), 6u + 96);
    EXPECT_EQ(rec.video_mode, 3);
    EXPECT_TRUE(called("video_mode 6"));
}

TEST(Main, MissingFileStillEndsWithStatusZero) {
    record_reset();
    char name[] = "tavrik", arg[] = "absent";
    char* argv[] = {name, arg, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 0);
    EXPECT_STREQ(message_box_text(), "Cannot open file 'absent.mid'");
    EXPECT_EQ(rec.video_mode, 3);
}

TEST(SerialOpen, ProgramsTheFirstPort) {
    record_reset();
    EXPECT_EQ(serial_open(0, 38400, 8, 1, 0), 0x3F8);
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : rec.port_writes) writes.push_back({w.port, w.value});
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0x3FB, 0x80}, {0x3F9, 0}, {0x3F8, 3}, {0x3FB, 3}, {0x3FC, 3}}));
}

TEST(SerialOpen, NoPortWritesNothingButThePalmtopIsPrepared) {
    record_reset();
    rec.palmtop = true;
    EXPECT_EQ(serial_open(4, 38400, 8, 1, 0), 0);
    EXPECT_TRUE(rec.port_writes.empty());
    EXPECT_FALSE(called("serial_table 4"));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"palmtop_check", "palmtop 4A00 0000", "palmtop 4900 0000",
                                                   "palmtop 4A01 0000"}));
}

TEST(Palmtop, AbsentMeansNoCalls) {
    record_reset();
    EXPECT_EQ(palmtop_setting(0), 0);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"palmtop_check"}));
}

TEST(Calibration, WorkedExample) {
    record_reset();
    rec.line_needs_calibration = true;
    rec.measure = [](uint16_t t) -> uint16_t {
        switch (t) {
            case 0x0000: return 3000;
            case 0x0200: return 21000;
            case 0x0100: return 12000;
            case 0x0080: return 20920;
        }
        return 0;
    };
    EXPECT_EQ(tx_calibrate(0x3F8, 19549), calibration_ok);
    EXPECT_EQ(tx_timing, 0x0135);
    EXPECT_EQ(serial_base, 0x3F8);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"measure 0", "measure 512", "measure 256", "measure 256",
                                                   "measure 128", "release_timer2"}));
}

// A machine of `speed` instructions a microsecond running the bit loop (12
// instructions a bit, a block of 130 with its loop test), its readings
// jittering by two units either way: the timing word comes within one percent
// of the target, also where a block is worth only a few units and the first
// estimate of the coarse count is blocks off.
TEST(Calibration, ComesWithinOnePercentFromSlowToFastMachines) {
    for (double speed : {4.0, 8.0, 40.0, 200.0, 500.0, 777.0, 1000.0}) {
        record_reset();
        rec.line_needs_calibration = true;
        auto model = [speed](uint16_t t) { return 256 * (12 + (t & 0xFF) + 130.0 * (t >> 8)) / speed * 2.38636; };
        int call = 0;
        rec.measure = [&](uint16_t t) -> uint16_t { return uint16_t(model(t) + (call++ % 3 - 1) * 2); };
        ASSERT_EQ(tx_calibrate(0x3F8, 19549), calibration_ok) << speed;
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
        record_reset();
        rec.line_needs_calibration = true;
        rec.measure = [&](uint16_t t) -> uint16_t { return t == 0 ? c.s : t == 0x200 ? c.a : c.b; };
        EXPECT_EQ(tx_calibrate(0x3F8, 19549), c.result);
        EXPECT_EQ(rec.calls.back(), "release_timer2");
    }
}

TEST(Calibration, LaterStretchesPastTheCounterAreRefusedToo) {
    for (uint16_t overflowing : {uint16_t(0x0100), uint16_t(0x0080)}) {
        record_reset();
        rec.line_needs_calibration = true;
        rec.measure = [&](uint16_t t) -> uint16_t {
            // The worked example's machine, with one of the last two readings lost.
            if (t == overflowing && rec.calls.size() > 3) return measure_overflow;
            return t == 0 ? 3000 : t == 0x200 ? 21000 : t == 0x100 ? 12000 : 20920;
        };
        EXPECT_EQ(tx_calibrate(0x3F8, 19549), calibration_too_long) << overflowing;
    }
}

TEST(Main, RefusesToPlayWhenTheLineCannotBeCalibrated) {
    const struct {
        uint16_t s, a, b;
        const char* message;
    } cases[] = {
        {19549, 30000, 25000, "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n"},
        {measure_overflow, 30000, 25000, "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n"},
        {100, 160, 100, "MIDI timing calibration failed: this PC is too fast for the delay loop.\n"},
        {3000, 12000, 12000, "MIDI timing calibration failed: the delay loop measured inconsistently.\n"},
    };
    for (const auto& c : cases) {
        fresh_with_song(simple_song());
        rec.line_needs_calibration = true;
        rec.measure = [&](uint16_t t) -> uint16_t { return t == 0 ? c.s : t == 0x200 ? c.a : c.b; };
        char name[] = "tavrik", arg[] = "song";
        char* argv[] = {name, arg, nullptr};
        EXPECT_EQ(tavrik_main(2, argv), 1);
        EXPECT_EQ(rec.errors, c.message);
        EXPECT_EQ(rec.video_mode, 3) << "the display is given back before the message";
        EXPECT_TRUE(rec.sent.empty());
        EXPECT_FALSE(called("timer_hook"));
    }
}

}  // namespace
