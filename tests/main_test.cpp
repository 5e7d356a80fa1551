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
    EXPECT_NE(rec.console.find("\r\n\r\nusage: tavrik [/SWITCH]... SONG[.MID]|PATTERN|LIST.M3U...\r\n"
                               "   or: tavrik /MON[=PORT] [/SWITCH]...\r\n  /MPU[=PORT]"),
              std::string::npos);
    EXPECT_FALSE(called("midi_open 0 0"));
    EXPECT_FALSE(called("screen_open"));
}

// The output the PC's command line asks for, wherever the switch stands; a
// switch that is not one is refused before anything opens.
TEST(Main, TheSwitchesChooseTheOutput) {
    // The port is given in hex and recorded in decimal: a bare /MPU means 330h, which is 816, and
    // 3a0 gives 928. Case does not matter in the switch or the digits. 10000 needs 17 bits and
    // would become 0 if cut to 16, so it must be refused rather than shortened. A bad switch ends
    // with status 2, whereas /? ends with 0 and plays nothing even though a song is named.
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
        // The literals lose their const just to fit the type of argv, so tavrik_main must not
        // write to its arguments. The closing null is not part of the count, hence the size less
        // one below.
        std::vector<char*> argv = {const_cast<char*>("tavrik")};
        for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(tavrik_main(int(argv.size() - 1), argv.data()), c.status) << c.arguments[0];
        EXPECT_EQ(rec.errors, c.errors);
        if (c.opened) EXPECT_TRUE(called(c.opened)) << c.opened;
        else EXPECT_FALSE(called("screen_open"));
    }
}

// /MON: the monitor of an MPU-401's MIDI IN, the card where the switch puts
// it, opened after the output; without one, what /MPU says. It plays no song.
TEST(Main, TheMonitorSwitchOpensTheInputAfterTheOutput) {
    const struct {
        std::vector<const char*> arguments;
        int status;
        const char* input;  // the recorded open, or null for none
        const char* errors;
    } cases[] = {
        {{"/MON"}, 0, "input open 816", ""},
        {{"/mon=300", "/MPU"}, 0, "input open 768", ""},
        {{"/MON=1"}, 2, nullptr, "Invalid switch - /MON=1\n"},
        {{"/MON", "song"}, 2, nullptr, "/MON plays no song\n"},
    };
    for (const auto& c : cases) {
        fresh_with_song(simple_song());
        rec.keys = {27};
        std::vector<char*> argv = {const_cast<char*>("tavrik")};
        for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        EXPECT_EQ(tavrik_main(int(argv.size() - 1), argv.data()), c.status) << c.arguments[0];
        EXPECT_EQ(rec.errors, c.errors);
        if (c.input) {
            EXPECT_TRUE(called(c.input)) << c.input;
            EXPECT_TRUE(called("input close"));
            EXPECT_FALSE(rec.input_open);
        } else {
            EXPECT_FALSE(called("screen_open"));
        }
    }
    fresh_with_song(simple_song());
    rec.input_open_result = midi_no_mpu401;
    char name[] = "tavrik", mon[] = "/MON";
    char* argv[] = {name, mon, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 1);
    EXPECT_EQ(rec.errors, "MPU-401 not found.\n");
    EXPECT_FALSE(called("screen_open"));
    rec.input_open_result = midi_open_ok;
}

// Each refusal's text, said on standard error before the screen opens; the
// song is not played.
TEST(Main, AnOutputThatCannotBeHadIsRefused) {
    // The status is 1 for each of these, apart from the 2 of a bad switch. With midi_open_reported
    // the text is empty: the open has already told the user, and a second message must not follow.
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

TEST(Main, PlaysTheCompletedPathsAndGivesTheScreenAndOutputBack) {
    fresh_with_song(simple_song());
    // "song" completes to song.mid, so both arguments name the same file and it is played twice.
    char name[] = "tavrik", arg[] = "song", second[] = "song.mid";
    char* argv[] = {name, arg, second, nullptr};
    EXPECT_EQ(tavrik_main(3, argv), 0);
    // Each playing puts 6 + 96 = 102 bytes on the line, 204 in all.
    EXPECT_EQ(rec.sent.size(), 2 * (6u + 96)) << "each song in turn";
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "midi_open 0 0"), 1) << "the output opened once";
    EXPECT_FALSE(rec.screen_open);
    // Gives the index of the first call with that name, or the length of the list when there is
    // none.
    auto at = [](const char* name) { return std::find(rec.calls.begin(), rec.calls.end(), name) - rec.calls.begin(); };
    EXPECT_LT(at("midi_open 0 0"), at("screen_open"));
    // Things are given back in the reverse of the order they were taken: the timer is unhooked
    // while the screen is still open, then the screen closes, and the MIDI output goes last.
    EXPECT_LT(at("timer_unhook"), at("screen_close"));
    EXPECT_LT(at("screen_close"), at("midi_close"));
    EXPECT_EQ(rec.calls.back(), "midi_close");
}

TEST(Main, AMissingFileEndsWithStatusOne) {
    record_reset();
    char name[] = "tavrik", arg[] = "absent";
    char* argv[] = {name, arg, nullptr};
    EXPECT_EQ(tavrik_main(2, argv), 1);
    // The box names the completed path, the one that was really tried, not the argument as typed.
    EXPECT_STREQ(message_box_text(), "Cannot open file 'absent.mid'");
    EXPECT_FALSE(rec.screen_open);
}

}  // namespace

namespace {

// Gives a song with a single note, so that the key number on the line tells which song was
// playing.
Bytes note_song(uint8_t key) {
    Smf smf;
    smf.tracks = {track("0: 90 " + hex_text({key}) + " 40 | 96: 80 " + hex_text({key}) + " 00 | 0: FF 2F 00")};
    return smf_bytes(smf);
}

// Builds argv as a C start-up would, with the program name first and a null after the last
// argument; the count passed leaves the null out.
int run_main(std::vector<const char*> arguments) {
    std::vector<char*> argv = {const_cast<char*>("tavrik")};
    for (const char* a : arguments) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    return tavrik_main(int(argv.size() - 1), argv.data());
}

// The note-ons on the line, in order, and when each went out (µs).
std::vector<std::pair<uint8_t, uint64_t>> notes_sent() {
    std::vector<std::pair<uint8_t, uint64_t>> out;
    // Data bytes in MIDI are below 80h, so a 90h is a status byte and the byte after it is the
    // key. A further note-on under running status would be missed, which is why the songs here
    // have one note each. The loop stops one short so that a next byte exists.
    for (size_t i = 0; i + 1 < rec.sent.size(); ++i)
        if (rec.sent[i].byte == 0x90) out.push_back({rec.sent[i + 1].byte, rec.sent[i].microseconds});
    return out;
}

// Counts the places in the sent bytes where the whole closing sequence stands, which is one for
// each song that was started and torn down.
size_t closings_sent() {
    Bytes sent = record_sent_bytes(), closing = closing_bytes();
    size_t n = 0;
    // The loop compares i + size rather than subtracting: with fewer bytes sent than the sequence
    // holds, an unsigned difference would wrap round to a huge bound.
    for (size_t i = 0; i + closing.size() <= sent.size(); ++i)
        n += std::equal(closing.begin(), closing.end(), sent.begin() + long(i));
    return n;
}

// Several songs on the PC's command line: each in turn, a failed one's box
// and the run going on, the exit status 1 when any failed.
TEST(MainRun, EachSongInTurnAFailedOneShowsItsBoxAndTheRunGoesOn) {
    record_reset();
    rec.files["A.MID"] = note_song(0x3C);
    rec.files["B.MID"] = Bytes(40, 'x');
    rec.files["C.MID"] = note_song(0x40);
    EXPECT_EQ(run_main({"A.MID", "B", "C.MID"}), 1);
    auto notes = notes_sent();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].first, 0x3C);
    EXPECT_EQ(notes[1].first, 0x40);
    // Three songs were asked for and two tear-downs went out: the file that is no song is refused
    // before it sends anything.
    EXPECT_EQ(closings_sent(), 2u) << "each song's own tear-down";
    EXPECT_EQ(rec.key_waits, 0) << "with more songs to come the box waits no longer than 10 s";
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "midi_open 0 0"), 1);
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "screen_open"), 1);
    // The last song's failure waits for its key.
    record_reset();
    rec.files["A.MID"] = note_song(0x3C);
    // The same kind of failure as in the middle of a run, but with nothing left to play the box
    // stays until a key is pressed.
    EXPECT_EQ(run_main({"A.MID", "ABSENT.MID"}), 1);
    EXPECT_EQ(rec.key_waits, 1);
    EXPECT_STREQ(message_box_text(), "Cannot open file 'ABSENT.MID'");
}

TEST(MainRun, EscEndsTheRunAndEnterGoesToTheNextSong) {
    record_reset();
    rec.files["A.MID"] = note_song(0x3C);
    rec.files["C.MID"] = note_song(0x40);
    // The key is seen before the note at tick 0 goes out, so no note is sent, yet the closing
    // sequence still is. Being stopped by a key is no failure, and the status stays 0.
    rec.keys = {27};  // at once, in the first song
    EXPECT_EQ(run_main({"A.MID", "C.MID"}), 0);
    EXPECT_EQ(notes_sent().size(), 0u);
    EXPECT_EQ(closings_sent(), 1u) << "the second song is not played";
    record_reset();
    rec.files["A.MID"] = note_song(0x3C);
    rec.files["C.MID"] = note_song(0x40);
    // Enter skips the first song before its note in the same way. Two closings show that the
    // skipped song was torn down before the next began.
    rec.keys = {'\r'};
    EXPECT_EQ(run_main({"A.MID", "C.MID"}), 0);
    ASSERT_EQ(notes_sent().size(), 1u);
    EXPECT_EQ(notes_sent()[0].first, 0x40) << "the second song plays";
    EXPECT_EQ(closings_sent(), 2u);
}

TEST(MainRun, PatternsAndListsInNameOrderWithAPauseBetweenSongs) {
    record_reset();
    rec.files["SONGS\\B.MID"] = note_song(0x41);
    rec.files["SONGS\\A.MID"] = note_song(0x40);
    // A comment line, then one song. The list lies in no folder of its own, so the name is used as
    // it stands.
    rec.files["RUN.M3U"] = Bytes{'#', 'x', '\r', '\n', 'S', 'O', 'N', 'G', 'S', '\\', 'B', '.', 'M', 'I', 'D', '\r', '\n'};
    EXPECT_EQ(run_main({"/D=2", "SONGS\\*.MID", "RUN.M3U"}), 0);
    auto notes = notes_sent();
    // The pattern gives A and B by name, though B was stored first, and the list then gives B a
    // second time: a song named twice is played twice.
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].first, 0x40);
    EXPECT_EQ(notes[1].first, 0x41);
    EXPECT_EQ(notes[2].first, 0x41);
    // The gap between the note-ons is the pause plus the first song's own length. That is 96
    // ticks, about half a second at MIDI's default tempo, so the gap comes to some 2.5 seconds,
    // between the two bounds.
    EXPECT_GE(notes[1].second - notes[0].second, 2000000u) << "two seconds between the songs";
    EXPECT_LT(notes[1].second - notes[0].second, 3000000u);
}

TEST(MainRun, TheDelaySwitch) {
    // Covers a missing value, one that is not a number, a negative one and one second more than
    // the 86400 of a day.
    for (const char* bad : {"/D", "/D=", "/D=x", "/D=-1", "/D=86401"}) {
        record_reset();
        // There is no A.MID here, so a switch that slipped through would end with status 1 for the
        // missing file; the 2 shows that the switch itself was refused.
        EXPECT_EQ(run_main({bad, "A.MID"}), 2) << bad;
        EXPECT_EQ(rec.errors, std::string("Invalid switch - ") + bad + "\n");
    }
}

}  // namespace

namespace {

// TAVRIK RUN.M3U: the list's songs in turn, its folder before a relative
// name, comments and blank lines skipped, one that cannot be opened shown in
// its box; the MIDI output and the screen opened once.
TEST(MainList, AListFilePlaysItsSongsInTurn) {
    record_reset();
    Bytes first = simple_song(), second = simple_song(48);
    rec.files["LISTS\\ONE.MID"] = first;
    // A name that starts with a backslash is taken from the root, without the LISTS folder in
    // front.
    rec.files["\\TWO.MID"] = second;
    // The last line has no CR LF after it and must still be read as a name.
    std::string list = "# songs\r\nONE.MID\r\n\r\nGONE.MID\r\n\\TWO.MID";
    rec.files["LISTS\\RUN.M3U"] = Bytes(list.begin(), list.end());
    char name[] = "tavrik", arg[] = "LISTS\\RUN.M3U";
    char* argv[] = {name, arg, nullptr};
    tavrik_main(2, argv);
    // Two songs of 102 bytes; the one that cannot be opened adds nothing to the line.
    EXPECT_EQ(rec.sent.size(), 2 * (6u + 96));
    EXPECT_EQ(rec.key_waits, 0) << "the box of the song that cannot be opened waits no longer than 10 s: more follow";
    EXPECT_EQ(std::count(rec.calls.begin(), rec.calls.end(), "screen_open"), 1);
    EXPECT_EQ(rec.open_handles, 0);
    record_reset();
    // The list leads back to itself after a song that does not exist. Following it would never
    // end, so the second entry is refused with a message of its own, and that is the text left in
    // the box.
    std::string self = "X.MID\r\nSELF.M3U\r\n";
    rec.files["SELF.M3U"] = Bytes(self.begin(), self.end());
    char self_arg[] = "SELF.M3U";
    char* self_argv[] = {name, self_arg, nullptr};
    tavrik_main(2, self_argv);
    EXPECT_STREQ(message_box_text(), "List 'SELF.M3U' names itself");
}

}  // namespace
