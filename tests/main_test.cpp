// The program's start-up, tavrik_main: the argument and its completion, the
// banner, the PC's switches, the MIDI output and the screen, against the
// recording binding.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "platform/platform.h"
#include "tests/harness.h"

namespace {

TEST(Main, PathCompletion) {
    const struct {
        const char* argument;
        const char* path;
    } cases[] = {
        {"song", "song.mid"},
        {"song.MID", "song.MID"},
        {"song.x", "song.x"},
        {"song.", "song."},
        // Only the last component's '.' counts, after '\\', '/' or a drive.
        {"..\\song", "..\\song.mid"},
        {"music.old\\song", "music.old\\song.mid"},
        {"songs.d/demo", "songs.d/demo.mid"},
        {"C:song", "C:song.mid"},
        {"music\\song.x", "music\\song.x"},
        // A Shift JIS trail byte of 5Ch is no separator.
        {"x.\x95\x5C", "x.\x95\x5C"},
        {"\x95\x5C", "\x95\x5C.mid"},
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
    EXPECT_NE(rec.console.find("\r\n\r\nusage: tavrik <filename.mid>\r\n  /MPU[=PORT]"), std::string::npos);
    EXPECT_FALSE(called("midi_open 0 0"));
    EXPECT_FALSE(called("screen_open"));
}

// The output the PC's command line asks for, wherever the switch stands; a
// switch that is not one is refused before anything opens.
TEST(Main, TheSwitchesChooseTheOutput) {
    const struct {
        std::vector<const char*> arguments;
        int status;
        const char* opened;  // the recorded open, or null for none
        const char* errors;
    } cases[] = {
        {{"song"}, 0, "midi_open 0 0", ""},
        {{"/MPU", "song"}, 0, "midi_open 1 816", ""},
        {{"song", "/mpu=300"}, 0, "midi_open 1 768", ""},
        {{"/Mpu=3a0", "song"}, 0, "midi_open 1 928", ""},
        {{"/MPU=", "song"}, 2, nullptr, "Invalid switch - /MPU=\n"},
        {{"/MPU=0", "song"}, 2, nullptr, "Invalid switch - /MPU=0\n"},
        {{"/MPU=1", "song"}, 2, nullptr, "Invalid switch - /MPU=1\n"},  // the DMA controller's
        {{"/MPU=3FF", "song"}, 2, nullptr, "Invalid switch - /MPU=3FF\n"},
        {{"/MPU=100", "song"}, 0, "midi_open 1 256", ""},
        {{"/MPU=10000", "song"}, 2, nullptr, "Invalid switch - /MPU=10000\n"},
        {{"/MPX", "song"}, 2, nullptr, "Invalid switch - /MPX\n"},
        {{"song", "/?"}, 0, nullptr, ""},
    };
    for (const auto& c : cases) {
        fresh_with_song(simple_song());
        std::vector<char*> argv = {const_cast<char*>("tavrik")};
        for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(tavrik_main(int(argv.size() - 1), argv.data()), c.status) << c.arguments[0];
        EXPECT_EQ(rec.errors, c.errors);
        if (c.opened) EXPECT_TRUE(called(c.opened)) << c.opened;
        else EXPECT_FALSE(called("screen_open"));
    }
}

// Each refusal's text, said on standard error before the screen opens; the
// song is not played.
TEST(Main, AnOutputThatCannotBeHadIsRefused) {
    const struct {
        MidiOpenResult result;
        const char* message;
    } cases[] = {
        {midi_no_serial_port, "Serial interface not found.\n"},
        {midi_no_mpu401, "MPU-401 not found.\n"},
        {midi_timing_too_slow, "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n"},
        {midi_timing_too_fast, "MIDI timing calibration failed: this PC is too fast for the delay loop.\n"},
        {midi_timing_unstable, "MIDI timing calibration failed: the delay loop measured inconsistently.\n"},
        {midi_open_reported, ""},
    };
    for (const auto& c : cases) {
        fresh_with_song(simple_song());
        rec.midi_open_result = c.result;
        char name[] = "tavrik", arg[] = "song";
        char* argv[] = {name, arg, nullptr};
        EXPECT_EQ(tavrik_main(2, argv), 1);
        EXPECT_EQ(rec.errors, c.message);
        EXPECT_FALSE(called("screen_open"));
        EXPECT_FALSE(called("timer_hook"));
        EXPECT_TRUE(rec.sent.empty());
    }
}

TEST(Main, PlaysTheCompletedPathAndGivesTheScreenAndOutputBack) {
    fresh_with_song(simple_song());
    char name[] = "tavrik", arg[] = "song", extra[] = "ignored.mid";
    char* argv[] = {name, arg, extra, nullptr};
    EXPECT_EQ(tavrik_main(3, argv), 0);
    EXPECT_EQ(rec.sent.size(), 6u + 96);
    EXPECT_FALSE(rec.screen_open);
    auto at = [](const char* name) { return std::find(rec.calls.begin(), rec.calls.end(), name) - rec.calls.begin(); };
    EXPECT_LT(at("midi_open 0 0"), at("screen_open"));
    EXPECT_LT(at("timer_unhook"), at("screen_close"));
    EXPECT_LT(at("screen_close"), at("midi_close"));
    EXPECT_EQ(rec.calls.back(), "midi_close");
}

TEST(Main, MissingFileStillEndsWithStatusZero) {
    record_reset();
    char name[] = "tavrik", arg[] = "absent";
    char* argv[] = {name, arg, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 0);
    EXPECT_STREQ(message_box_text(), "Cannot open file 'absent.mid'");
    EXPECT_FALSE(rec.screen_open);
}

}  // namespace
