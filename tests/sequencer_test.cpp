#include <gtest/gtest.h>

#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "control/control.h"
#include "tests/harness.h"

namespace {

Bytes play_tracks(std::vector<std::string> tracks, uint16_t division = 96) {
    Smf smf;
    smf.division = division;
    for (const auto& t : tracks) smf.tracks.push_back(track(t));
    return play_bytes(smf_bytes(smf));
}

// Each byte sent with the pass it went out in, as "pass:HH".
std::string stamped(std::vector<std::string> tracks, uint16_t format = 1) {
    Smf smf;
    smf.format = format;
    for (const auto& t : tracks) smf.tracks.push_back(track(t));
    fresh_with_song(smf_bytes(smf));
    play_song("song.mid");
    std::string out;
    for (size_t i = 0; i + 96 < rec.sent.size(); ++i) {
        char text[16];
        snprintf(text, sizeof text, "%s%u:%02X", out.empty() ? "" : " ", rec.sent[i].pass, rec.sent[i].byte);
        out += text;
    }
    return out;
}

TEST(Sequencer, WhatGoesOutForEachKindOfEvent) {
    const struct {
        const char* events;
        const char* sent;
    } cases[] = {
        {"0: 90 3C 40 | 0: 3E 40", "90 3C 40 90 3E 40"},               // running status resolved
        {"0: C0 05 | 0: 06 | 0: D0 10 | 0: 11", "C0 05 C0 06 D0 10 D0 11"},
        {"0: F0 05 41 10 42 12 F7", "F0 41 10 42 12 F7"},                // exclusive with its length
        {"0: F0 00", "F0"},
        {"0: F7 00", ""},
        {"0: F7 02 F3 01", "F3 01"},                                      // escape: F7 itself not sent
        {"0: F1 11 | 0: F2 01 02 | 0: F3 03 | 0: F6 | 0: F8 | 0: FE", "F1 11 F2 01 02 F3 03 F6 F8 FE"},
        {"0: FF 01 03 41 42 43 | 0: FF 7F 00 | 0: 90 3C 40", "90 3C 40"},  // meta events not sent
        {"0: 3C 40", "00 3C 40"},                                         // data before any status
        {"0: 90 3C 40 | 0: F0 01 F7 | 0: 3E 40", "90 3C 40 F0 F7 90 3E 40"},  // status kept across exclusive
        {"0: 80 3C 40 | 0: A0 3C 40 | 0: B0 07 64 | 0: E0 00 40", "80 3C 40 A0 3C 40 B0 07 64 E0 00 40"},
        {"0: 90 FF 80", "90 FF 80"},                                      // data bytes sent as found
        {"0: FF 2F 00 | 0: 90 3C 40", ""},                                // nothing after End of Track
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex_text(play_tracks({c.events})), c.sent) << c.events;
    }
}

TEST(Sequencer, EventsGoOutOnTheirTicks) {
    // The first event goes out on tick d0 + 1; each later one d ticks after
    // the one before it; zero deltas in the same pass.
    EXPECT_EQ(stamped({"0: F8 | 0: F9 | 3: FA | 1: FB | 0: FF 2F 00"}), "1:F8 1:F9 4:FA 5:FB");
    EXPECT_EQ(stamped({"2: F8"}), "3:F8");
}

TEST(Sequencer, SameTickGoesInSlotOrder) {
    EXPECT_EQ(stamped({"1: F8 | 0: F9", "0: FA | 1: FB", "1: FC"}), "1:FA 2:F8 2:F9 2:FB 2:FC");
}

TEST(Sequencer, FirstDeltaOf480ComesThatManyTicksLater) {
    EXPECT_EQ(stamped({"0: F8", "480: F9"}), "1:F8 481:F9");
}

TEST(Sequencer, TracksEndAndTheirBitsClear) {
    Smf smf;
    smf.tracks = {track("0: FF 2F 00"), track("2: F8 | 1000: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    play_song("song.mid");
    // Empty slots, and a track that starts at its End of Track, end on the first
    // pass; the delta of End of Track itself is not waited for.
    EXPECT_EQ(player.pass_count, 4u);
    EXPECT_EQ(rec.sent.size(), 1u + 96);
    EXPECT_EQ(rec.sent.back().pass, 4u);  // the closing bytes carry the last pass
}

TEST(Sequencer, TrackThatRunsPastItsChunkEndsThere) {
    Smf smf;
    // No End of Track: the track ends where its chunk does, and the second
    // chunk's head is never sent as data.
    smf.tracks = {track("0: 90 3C 40 | 1: 3C 00"), track("5: F8 | 0: FF 2F 00")};
    Bytes sent = play_bytes(smf_bytes(smf));
    EXPECT_EQ(hex_text(sent), "90 3C 40 90 3C 00 F8");
}

TEST(Sequencer, LengthsThatRunPastTheImageSendWhatIsThere) {
    const struct {
        const char* events;
        const char* sent;
    } cases[] = {
        {"0: F0 10 41 42", "F0 41 42"},
        {"0: 90 3C", "90 3C"},
        {"0: C0 05 | 0: 06 | 0:", "C0 05 C0 06"},
        {"0: FF 51 03 07", ""},
        {"0: F8 | 0: FF 51", "F8"},
        {"0: F8 | 1: FF", "F8"},
        {"0: F8 | 0: FF 01 7F", "F8"},
        {"0: F8 | 0: FF 01 FF FF FF FF FF 7F 41", "F8"},
        {"0: F8 | 1", "F8"},
    };
    for (const auto& c : cases) {
        Bytes file = smf_bytes(Smf{1, 96, 1, 6, {track(c.events)}});
        if (std::string(c.events) == "0: F8 | 1") file.push_back(0x81);  // a delta cut short
        EXPECT_EQ(hex_text(play_bytes(file)), c.sent) << c.events;
    }
}

// A request to stop that comes while a pass sends a run of exclusive messages
// ends the pass after the message in progress: the rest of the pass, and the
// passes after it, send nothing more, and the tear-down follows.
TEST(Sequencer, AStopRequestEndsAPassBetweenTwoMessages) {
    Smf smf;
    smf.tracks = {track("0: F0 05 7E 7F 09 01 F7 | 0: F0 05 7E 7F 09 02 F7 | 0: F0 05 7E 7F 09 03 F7 | "
                        "0: 90 3C 40 | 96: 80 3C 00"),
                  track("0: 91 40 40 | 96: 81 40 00")};
    fresh_with_song(smf_bytes(smf));
    rec.on_send = [] {
        if (rec.sent.size() == 8) {  // the second message has begun: Esc is typed
            rec.stop_requested = true;
            rec.keys.push_back(27);
        }
    };
    play_song("song.mid");
    Bytes expected = hex("F0 7E 7F 09 01 F7 F0 7E 7F 09 02 F7"), closing = closing_bytes();
    expected.insert(expected.end(), closing.begin(), closing.end());
    EXPECT_EQ(hex_text(record_sent_bytes()), hex_text(expected));
}

TEST(Sequencer, FormatTwoPlaysEachTrackInTurnFromWhereTheLastEnded) {
    std::vector<std::string> tracks = {"0: F8 | 2: F9 | 0: FF 2F 00", "1: FA | 0: FF 2F 00", "0: FF 2F 00",
                                       "0: FB | 0: 90 3C 40"};
    EXPECT_EQ(stamped(tracks, 1), "1:F8 1:FB 1:90 1:3C 1:40 2:FA 3:F9");
    EXPECT_EQ(stamped(tracks, 0), "1:F8 1:FB 1:90 1:3C 1:40 2:FA 3:F9");
    // The first track ends on pass 4, which is the second's first tick; a
    // track with nothing in it passes at once; a track without End of Track
    // ends at the end of its chunk, and with it the song.
    EXPECT_EQ(stamped(tracks, 2), "1:F8 3:F9 5:FA 6:FB 6:90 6:3C 6:40");
    EXPECT_EQ(rec.sent.back().pass, 7u) << "the closing bytes carry the pass that ended the last track";
}

TEST(Sequencer, EachTrackOfFormatTwoStartsAtTheStartingTempo) {
    fresh_with_song(smf_bytes({2, 96, -1, 6,
                               {track("0: FF 51 03 0F 42 40 | 0: F8 | 1: FF 2F 00"), track("0: F9 | 1: FA | 0: FF 2F 00")}}));
    play_song("song.mid");
    ASSERT_GE(rec.sent.size(), 3u);
    EXPECT_EQ(hex_text({rec.sent[0].byte, rec.sent[1].byte, rec.sent[2].byte}), "F8 F9 FA");
    auto at = [](uint64_t counts) { return counts * 1000000 / 1193180; };
    EXPECT_EQ(rec.sent[0].microseconds, at(6201));
    EXPECT_EQ(rec.sent[1].microseconds, at(6201 + 12403)) << "a second a quarter note in the first track";
    EXPECT_EQ(rec.sent[2].microseconds, at(6201 + 12403 + 6201)) << "120 beats a minute again in the second";
}

TEST(Sequencer, TempoEventTakesEffectAtOnce) {
    Smf smf;
    smf.tracks = {track("0: FF 51 03 01 86 A0 | 1: F8 | 1: F9")};  // 100000 us per quarter note
    fresh_with_song(smf_bytes(smf));
    play_song("song.mid");
    EXPECT_EQ(player.current_tempo, 100000u);
    // pass 1 ends at 6201 counts; passes 2 and 3 are 1240 counts each.
    ASSERT_GE(rec.sent.size(), 2u);
    EXPECT_EQ(rec.sent[0].microseconds, (6201u + 1240u) * 1000000ull / 1193180u);
    EXPECT_EQ(rec.sent[1].microseconds, (6201u + 2 * 1240u) * 1000000ull / 1193180u);
}

TEST(Sequencer, TempoTakesThreeBytesWhateverItsLengthSays) {
    Smf smf;
    // Length 0: the next delta and the status after it are taken as the tempo.
    smf.tracks = {track("0: FF 51 00 | 0: 90 3C 40")};
    fresh_with_song(smf_bytes(smf));
    play_song("song.mid");
    EXPECT_EQ(player.current_tempo, 0x00903Cu);
    EXPECT_EQ(hex_text(record_sent_bytes()).substr(0, 8), "90 3C 40");
}

TEST(Sequencer, ReadVarlenLeavesThePositionPastIt) {
    Bytes b = hex("81 80 00 55");
    ImageReader r{ImagePos{b.data()}, 4};
    EXPECT_EQ(reader_take_varlen(r), 0x4000u);
    EXPECT_EQ(r.left, 1u);
    EXPECT_EQ(image_peek(r.pos), 0x55);
}

}  // namespace
