#include <gtest/gtest.h>

#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "sequencer/track_cursor.h"
#include "song/song_file.h"
#include "tests/harness.h"

namespace {

struct Rescaled {
    Bytes tracks_after;  // the image from the first track chunk's data on
    Bytes image;
    uint16_t result;
    uint16_t time_base;  // the song's afterwards
};

// Loads a one-track song at `division` whose track is `events`, rescales it to
// 96 and gives the first track's data afterwards.
Rescaled rescale(uint16_t division, const std::string& events, uint16_t target = 96) {
    Smf smf;
    smf.division = division;
    smf.tracks = {track(events)};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    EXPECT_EQ(song_load(&song, "song.mid"), 0);
    Rescaled out;
    out.result = song_rescale(&song, target);
    out.time_base = song.time_base;
    load_track_cursors(song);  // as playback does, from the rescaled song
    out.image.assign(song.image.at, song.image.at + song.image_size);
    out.tracks_after.assign(out.image.begin() + 22, out.image.end());
    song_free(&song);
    return out;
}

TEST(Rescale, DeltaTimesKeepTheirTimingWithTheCarry) {
    const struct {
        uint16_t division;
        const char* before;
        const char* after;
    } cases[] = {
        {480, "100: 90 3C 40 | 7: 3C 00 | 3: 3C 40 | 0: FF 2F 00", "14 90 3C 40 01 3C 00 01 3C 40 00 FF 2F 00"},
        {120, "1: F8 | 1: F8 | 1: F8 | 1: F8 | 1: F8 | 0: FF 2F 00", "00 F8 01 F8 01 F8 01 F8 01 F8 00 FF 2F 00"},
        {192, "1: F8 | 1: F8 | 1: F8 | 1: F8 | 1: F8 | 1: F8 | 0: FF 2F 00",
         "00 F8 01 F8 00 F8 01 F8 00 F8 01 F8 00 FF 2F 00"},
        {192, "240: F8 | 240: FF 2F 00", "80 78 F8 80 78 FF 2F 00"},  // two-byte deltas stay two bytes
        {480, "128: F8 | 0: FF 2F 00", "80 19 F8 00 FF 2F 00"},  // stays two bytes long
    };
    for (const auto& c : cases) {
        Rescaled r = rescale(c.division, c.before);
        EXPECT_EQ(hex_text(r.tracks_after), c.after) << c.before;
        EXPECT_EQ(r.result, 96);
        EXPECT_EQ(r.image[12], 0x00);
        EXPECT_EQ(r.image[13], 0x60);
        EXPECT_EQ(r.time_base, 96);
    }
}

TEST(Rescale, EventsKeepAllTheirBytes) {
    Rescaled r = rescale(480,
                         "480: 90 3C 40 | 480: 3C 00 | 0: C0 05 | 480: 06 | 0: F0 03 7E 7F F7 | 0: F7 02 F8 F8 | "
                         "0: FF 01 03 41 42 43 | 0: F2 01 02 | 0: F3 04 | 480: FF 2F 00 | 0: 90 3C 40");
    EXPECT_EQ(hex_text(r.tracks_after),
              "80 60 90 3C 40 80 60 3C 00 00 C0 05 80 60 06 00 F0 03 7E 7F F7 00 F7 02 F8 F8 00 FF 01 03 41 42 43 00 "
              "F2 01 02 00 F3 04 80 60 FF 2F 00 00 90 3C 40");  // nothing after End of Track is touched
}

TEST(Rescale, StartingWaitIsRescaled) {
    rescale(480, "480: FF 2F 00");
    EXPECT_EQ(track_cursors[0].wait_ticks, 96u);
}

TEST(Rescale, SmallTimeBasesAreLeftAlone) {
    for (uint16_t division : {48, 96}) {
        Rescaled r = rescale(division, "7: FF 2F 00");
        EXPECT_EQ(r.result, division);
        EXPECT_EQ(hex_text(r.tracks_after), "07 FF 2F 00");
    }
    Rescaled equal = rescale(192, "7: FF 2F 00", 192);
    EXPECT_EQ(equal.result, 192);
}

TEST(Rescale, SecondCallChangesNothing) {
    Smf smf;
    smf.division = 480;
    smf.tracks = {track("100: F8 | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    song_rescale(&song, 96);
    Bytes once(song.image.at, song.image.at + song.image_size);
    EXPECT_EQ(song_rescale(&song, 96), 96);
    EXPECT_EQ(Bytes(song.image.at, song.image.at + song.image_size), once);
    song_free(&song);
    SongFile empty = {};
    EXPECT_EQ(song_rescale(&empty, 96), 0);
}

TEST(Rescale, TracksPastTheThirtySecondKeepTheirDeltas) {
    Smf smf;
    smf.division = 192;
    for (int i = 0; i < 33; ++i) smf.tracks.push_back(track("2: FF 2F 00"));
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    song_rescale(&song, 96);
    Bytes image(song.image.at, song.image.at + song.image_size);
    size_t last_track_data = image.size() - 4;
    EXPECT_EQ(image[last_track_data], 2);   // the 33rd chunk
    EXPECT_EQ(image[last_track_data - 12], 1);  // the 32nd
    song_free(&song);
}

TEST(Rescale, HugeDeltasDoNotOverflow) {
    // 2^28 - 1 ticks at 480 per quarter note: the product with 96 does not fit
    // in 32 bits, the quotient does.
    Rescaled r = rescale(480, "268435455: F8 | 0: FF 2F 00");
    Bytes expected = vlq(268435455u / 5, 4);
    EXPECT_EQ(Bytes(r.tracks_after.begin(), r.tracks_after.begin() + 4), expected);
}

TEST(Rescale, TrackWithoutEndStopsAtItsChunk) {
    // The first track has no End of Track: the walk must not go on into the
    // second chunk and rescale its deltas a second time.
    Smf smf;
    smf.division = 192;
    smf.tracks = {track("10: F8"), track("10: F8 | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    song_rescale(&song, 96);
    Bytes image(song.image.at, song.image.at + song.image_size);
    EXPECT_EQ(image[22], 5);
    EXPECT_EQ(image[22 + 2 + 8], 5);
    song_free(&song);
}

}  // namespace
