// The song-length walk against the playback itself: the walk's counts are
// the virtual clock's when play_song has played the song to its end, for
// every song of the tree and for songs made to reach the timer's corners.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "control/control.h"
#include "platform/virtual_clock.h"
#include "sequencer/player_state.h"
#include "sequencer/song_length.h"
#include "tests/harness.h"
#include "tests/support/files.h"

namespace {

// What one playback leaves behind for comparison with the walk. The two numbers are filled in even
// when loaded is false, so loaded has to be looked at first.
struct Played {
    bool loaded;
    uint64_t counts;    // the virtual clock's at the end
    uint64_t position;  // the song's, as the elapsed time counts it
};

// Plays the file at the given speed and reads both counts before anything else can move them. The
// file stays in the recording binding as "song.mid", which is where walked_counts then finds it.
// The speed goes back to 100 because play_options is shared with the tests that follow.
Played play_to_the_end(const Bytes& file, uint16_t percent) {
    play_options.tempo_percent = percent;
    fresh_with_song(file);
    SongLoadResult result = {};
    play_song("song.mid", &result);
    play_options.tempo_percent = 100;
    return Played{result.code == song_loaded, virtual_clock_counts(), song_position_counts()};
}

// The walk over "song.mid" as the recording binding holds it, `steps` at a
// time; false when it does not load.
bool walked_counts(uint16_t percent, uint32_t steps, uint64_t* counts) {
    // Starts zeroed because song_free runs on both paths, also after a load that failed. In that
    // case *counts is left alone, so the caller gives it a starting value.
    SongFile song = {};
    bool loaded = song_load_to_measure(&song, "song.mid") == song_loaded;
    if (loaded) {
        SongLengthWalk walk;
        song_length_start(&walk, song, percent);
        // The walk is resumable: it returns false until the song's end is reached, and its counts
        // hold the total after that. Taking a few steps at a time must give the same sum as
        // song_length_counts gives in one go.
        while (!song_length_walk(&walk, steps)) {
        }
        *counts = walk.counts;
        EXPECT_EQ(song_length_counts(song, percent), walk.counts) << "in one go and " << steps << " steps at a time";
    }
    song_free(&song);
    return loaded;
}

// Playback has to come first, as it puts the file in place for the walk. Steps of 3 make the walk
// stop and resume many times within a song. A file that fails to load must fail for both, and then
// there is nothing more to compare.
void expect_walk_lasts_as_played(const Bytes& file, uint16_t percent, const std::string& what) {
    Played played = play_to_the_end(file, percent);
    uint64_t walked = 0;
    bool loaded = walked_counts(percent, 3, &walked);
    ASSERT_EQ(loaded, played.loaded) << what;
    if (!loaded) return;
    EXPECT_EQ(walked, played.counts) << what << " at " << percent << " %";
    // At the song's own tempo the clock's time is the song's position.
    if (percent == 100) {
        EXPECT_EQ(walked, played.position) << what;
    }
}

TEST(SongLength, EveryTreeSongLastsWhatItsPlaybackLasts) {
    std::vector<std::string> files = files_under(TEST_DATA_DIR);
    std::vector<std::string> songs = files_under(SONGS_DIR);
    files.insert(files.end(), songs.begin(), songs.end());
    // Guards against a wrong or empty directory, with which the loop below would pass without
    // testing much.
    ASSERT_GT(files.size(), 20u);
    int loaded = 0;
    for (const std::string& path : files) {
        std::string text = slurp(path);
        Bytes file(text.begin(), text.end());
        for (uint16_t percent : {100, 150}) expect_walk_lasts_as_played(file, percent, path);
        SongFile song = {};
        // The last playback left this same file in the binding, so it can be loaded once more just
        // to count it.
        loaded += song_load_to_measure(&song, "song.mid") == song_loaded;
        song_free(&song);
    }
    // Two failed loads also agree with each other, so more than half of the files must really load
    // for the comparison to mean something.
    EXPECT_GT(loaded, int(files.size()) / 2);
}

TEST(SongLength, MadeSongsLastWhatTheirPlaybackLastsAtEverySpeed) {
    const struct {
        const char* what;
        uint16_t format, division;
        std::vector<std::string> tracks;
    } cases[] = {
        {"tempo changes inside gaps and at once", 1, 96,
         {"0: 90 3C 7F | 3000: 80 3C 00 | 0: 90 40 50 | 20000: 80 40 00 | 0: FF 2F 00",
          "1000: FF 51 03 0F 42 40 | 1500: FF 51 03 03 0D 40 | 0: FF 51 03 07 A1 20 | 0: C1 05 | 0: FF 2F 00",
          "40000: 92 30 20 | 0: FF 2F 00"}},
        {"ticks split past the timer's count", 1, 3,
         {"0: 90 3C 7F | 500: 80 3C 00 | 0: FF 2F 00", "200: FF 51 03 F4 24 00 | 100: 91 3E 7F | 0: FF 2F 00"}},
        {"ticks held at the floor", 0, 96,
         {"0: FF 51 03 00 00 01 | 0: 90 3C 40 | 2000: 80 3C 00 | 0: FF 2F 00"}},
        {"a time base converted to 96", 1, 480,
         {"0: 90 3C 7F | 7: 80 3C 00 | 4801: 90 3E 7F | 3: FF 51 03 05 16 15 | 9999: 80 3E 00 | 0: FF 2F 00"}},
        {"sequences in turn, each from 120 beats a minute", 2, 96,
         {"0: FF 51 03 1E 84 80 | 0: 90 3C 40 | 384: 80 3C 00 | 0: FF 2F 00", "0: FF 2F 00",
          "0: 91 3E 40 | 960: 81 3E 00 | 0: FF 51 03 01 86 A0 | 700: FF 2F 00"}},
        {"exclusive messages, which hold nothing here", 1, 96,
         {"0: F0 05 41 10 42 12 F7 | 10: F0 0A 41 10 42 12 40 00 7F 00 41 F7 | 0: 90 3C 40 | 96: 80 3C 00 | "
          "0: F7 02 01 02 | 0: FF 2F 00"}},
        {"a track that ends without End of Track", 1, 96, {"0: 90 3C 7F | 200: 80 3C 00 | 50: 90 3C 00"}},
        {"nothing but End of Track", 0, 96, {"0: FF 2F 00"}},
        {"no track at all", 1, 96, {}},
    };
    for (const auto& c : cases) {
        Smf smf;
        smf.format = c.format;
        smf.division = c.division;
        for (const std::string& t : c.tracks) smf.tracks.push_back(track(t));
        Bytes file = smf_bytes(smf);
        // Speeds from a quarter to four times the song's own. 100/33 is not a whole number, so a
        // rounding done differently in the walk would show.
        for (uint16_t percent : {100, 25, 33, 150, 400}) expect_walk_lasts_as_played(file, percent, c.what);
    }
}

// Two songs are loaded at once, one set up as if playing and one measured. Nothing the second does
// may reach the shared player or track_cursors.
TEST(SongLength, TheWalkLeavesThePlayersStateAsItWas) {
    Smf smf;
    smf.tracks = {track("0: FF 51 03 07 A1 20 | 0: 90 3C 40 | 960: 80 3C 00 | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    SongFile playing = {}, measured = {};
    ASSERT_EQ(song_load(&playing, "song.mid"), song_loaded);
    load_track_cursors(playing);
    player.active_tracks = 1;
    // A value unlike zero, so that a walk which merely reset the player would be noticed.
    player.song_tick_counts = 12345;
    PlayerState player_before;
    // Taken before the second song is loaded, so the loading is covered as well as the walk. The
    // whole object is compared byte by byte, which includes fields added to it later.
    memcpy(static_cast<void*>(&player_before), static_cast<const void*>(&player), sizeof player);
    TrackCursor cursors_before[max_tracks];
    memcpy(cursors_before, track_cursors, sizeof track_cursors);
    ASSERT_EQ(song_load_to_measure(&measured, "song.mid"), song_loaded);
    EXPECT_GT(song_length_counts(measured, 150), 0u);
    EXPECT_EQ(memcmp(&player_before, static_cast<const void*>(&player), sizeof player), 0);
    EXPECT_EQ(memcmp(cursors_before, track_cursors, sizeof track_cursors), 0);
    song_free(&measured);
    song_free(&playing);
}

}  // namespace
