// One song played through play_song, against the recording binding.
#include <gtest/gtest.h>

#include <algorithm>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"
#include "sequencer/player_state.h"
#include "tests/harness.h"
#include "tests/screen.h"

namespace {

TEST(PlaySong, LoadErrorsShowTheirMessageAndWaitForAKey) {
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    const struct {
        const char* path;
        Bytes file;
        bool no_memory;
        const char* message;
    } cases[] = {
        {"missing.mid", {}, false, "Cannot open file 'missing.mid'"},
        {"song.mid", smf_bytes(format3), false, "Invalid file format"},
        {"song.mid", simple_song(), true, "Not enough memory"},
    };
    for (const auto& c : cases) {
        fresh_with_song(c.file);
        rec.fail_image_alloc = c.no_memory;
        EXPECT_EQ(play_song(c.path), 1);
        EXPECT_STREQ(message_box_text(), c.message);
        // The file name field, in its 8 x 8 fallback on the row below.
        CellPosition name_field{screen_layout.file_name.col, uint8_t(screen_layout.file_name.row + 1)};
        EXPECT_EQ(last_cells_at(name_field), c.path) << "the screen names the file that failed";
        EXPECT_EQ(rec.key_waits, 1);
        EXPECT_TRUE(rec.sent.empty()) << "nothing reaches the line";
        EXPECT_FALSE(called("timer_hook"));
        EXPECT_FALSE(called("palmtop_check")) << "the palmtop setting is not touched";
    }
}

// A damaged song says so in the message box as it starts, and plays what is
// there to its end.
TEST(PlaySong, ADamagedSongSaysSoOnTheScreenAndPlays) {
    Bytes cut = simple_song();
    cut.resize(cut.size() - 2);  // inside its one track, after the note-off
    fresh_with_song(cut);
    EXPECT_EQ(play_song("song.mid"), 0);
    EXPECT_STREQ(message_box_text(), "the file ends inside track 1 of 1: played what was there");
    Bytes sent = record_sent_bytes();
    EXPECT_EQ(Bytes(sent.end() - 96, sent.end()), closing_bytes());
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

// What the binding is told at each refresh is what the screen's fields show
// then, read where the screen's layout puts them: a field drawn elsewhere, or
// a value given that the screen does not show, fails here.
TEST(PlaySong, EachStatusGivenIsWhatTheScreenShows) {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 0: FF 51 03 07 A1 20 | 480: 80 3C 00 | 96: FF 51 03 03 D0 90 | "
                        "0: 91 40 40 | 960: 81 40 00 | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    int checked = 0;
    std::vector<uint16_t> tempos;
    rec.on_status = [&] {
        const PlayStatus& s = rec.statuses.back();
        char elapsed[16], tempo[8], traffic[12];
        snprintf(elapsed, sizeof elapsed, "%02u:%02u:%02u", unsigned(s.elapsed_seconds / 3600),
                 unsigned(s.elapsed_seconds / 60 % 60), unsigned(s.elapsed_seconds % 60));
        snprintf(tempo, sizeof tempo, "%3u", unsigned(s.tempo_bpm));
        snprintf(traffic, sizeof traffic, "%8.8X", unsigned(s.traffic));
        EXPECT_EQ(last_cells_at(screen_layout.elapsed), elapsed);
        EXPECT_EQ(last_cells_at(screen_layout.tempo), tempo);
        EXPECT_EQ(last_cells_at(screen_layout.traffic), traffic);
        if (tempos.empty() || tempos.back() != s.tempo_bpm) tempos.push_back(s.tempo_bpm);
        ++checked;
    };
    EXPECT_EQ(play_song("song.mid"), 0);
    EXPECT_GE(checked, 3);
    EXPECT_EQ(tempos, (std::vector<uint16_t>{120, 240})) << "the song's tempos, as the screen shows them";
    EXPECT_EQ(rec.statuses.back().elapsed_seconds, 5u) << "3 s at 120 beats a minute, 2.5 s at 240";
    EXPECT_EQ(rec.statuses.back().traffic, 12u);
}

TEST(PlaySong, EscEndsPlaybackOtherKeysDoNot) {
    fresh_with_song(simple_song());
    rec.keys = {'a', 'x', 27};  // Space would pause
    EXPECT_EQ(play_song("song.mid"), song_run_ended) << "Esc ends the whole run";
    Bytes sent = record_sent_bytes();
    ASSERT_EQ(sent.size(), 3u + 96);  // the note-off never came
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), closing_bytes());
    EXPECT_TRUE(rec.keys.empty());
}

// A request to stop that no key poll shows (on the PC, an Esc in the
// keyboard's buffer while standard input is a file) holds every event in the
// sequencer; the foreground ends playback on it rather than waiting for a key.
TEST(PlaySong, AStopRequestThatNoKeyShowsEndsPlayback) {
    fresh_with_song(simple_song());
    virtual_clock_set_budget(100000);  // without the stop's end, Esc comes after these
    rec.esc_when_budget_spent = true;
    rec.on_send = [] {
        if (rec.sent.size() == 3) rec.stop_requested = true;
    };
    EXPECT_EQ(play_song("song.mid"), song_run_ended);
    Bytes sent = record_sent_bytes();
    ASSERT_EQ(sent.size(), 3u + 96);
    EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), closing_bytes());
    EXPECT_FALSE(virtual_clock_budget_spent());
    EXPECT_LT(rec.sent.back().pass, 961u) << "ended before the note-off was due";
}

TEST(PlaySong, EnterOrNEndsTheSongAndTheRunGoesOn) {
    for (uint16_t key : {'\r', 'n', 'N'}) {
        fresh_with_song(simple_song());
        rec.keys = {'a', key};
        EXPECT_EQ(play_song("song.mid"), song_played) << key;
        Bytes sent = record_sent_bytes();
        ASSERT_EQ(sent.size(), 3u + 96) << key;
        EXPECT_EQ(Bytes(sent.begin() + 3, sent.end()), closing_bytes());
    }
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
        EXPECT_EQ(play_song("song.mid"), esc ? song_run_ended : song_played);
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

}  // namespace
