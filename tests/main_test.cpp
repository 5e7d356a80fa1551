// The program's start-up, tavrik_main: the argument and its completion, the
// banner, the serial port and the calibration, against the recording binding.
#include <gtest/gtest.h>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "platform/platform.h"
#include "tests/harness.h"

namespace {

TEST(Main, PathCompletion) {
    record_reset();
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

// A name with no '.' in its last component is opened as given where the file
// exists, and gets ".mid" where it does not.
TEST(Main, PathCompletionOpensAnExistingNameAsGiven) {
    record_reset();
    rec.files["music.old\\song"] = simple_song();
    rec.files["dir\\song.mid"] = simple_song();
    const struct {
        const char* argument;
        const char* path;
    } cases[] = {
        {"music.old\\song", "music.old\\song"},
        {"dir\\song", "dir\\song.mid"},
    };
    for (const auto& c : cases) {
        char out[130];
        EXPECT_TRUE(complete_path(c.argument, out, sizeof out));
        EXPECT_STREQ(out, c.path);
    }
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

// A batch file tells a song that did not load by the status.
TEST(Main, MissingFileEndsWithStatusOne) {
    record_reset();
    char name[] = "tavrik", arg[] = "absent";
    char* argv[] = {name, arg, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 1);
    EXPECT_STREQ(message_box_text(), "Cannot open file 'absent.mid'");
    EXPECT_EQ(rec.video_mode, 3);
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
