#include <gtest/gtest.h>

#include "song/song_file.h"
#include "tests/harness.h"

namespace {

// The title found in a song whose first track is `first` and second `second`.
std::string title_of(const std::string& first, const std::string& second = "0: FF 2F 00",
                     bool* found = nullptr) {
    Smf smf;
    smf.tracks = {track(first), track(second)};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    EXPECT_EQ(song_load(&song, "song.mid"), 0);
    std::string title = song.title ? song.title : "(none)";
    if (found) *found = song.title != nullptr;
    song_free(&song);
    return title;
}

TEST(Title, FoundAtTheStartOfTheFirstTrack) {
    const struct {
        const char* first;
        const char* title;
    } cases[] = {
        {"0: FF 03 03 41 42 43 | 0: FF 2F 00", "ABC"},
        {"0: FF 01 02 54 31 | 0: FF 03 01 4E | 0: FF 2F 00", "T1"},       // Text ahead of the name
        {"0: FF 02 01 43 | 0: FF 03 01 4E | 0: FF 2F 00", "N"},           // copyright stepped over
        {"0: FF 51 03 07 A1 20 | 0: C0 05 | 0: 90 3C 40 | 0: 3E 40 | 0: FF 03 01 4E", "N"},
        {"0: F0 03 7E 7F F7 | 0: F1 01 | 0: F6 | 0: FF 03 01 4E", "N"},  // system events stepped over
        {"5: FF 03 01 4E | 0: FF 2F 00", "(none)"},                        // not at the start
        {"0: 90 3C 40 | 1: FF 03 01 4E", "(none)"},                        // after time has passed
        {"0: FF 2F 00 | 0: FF 03 01 4E", "(none)"},                        // after End of Track
        {"0: FF 03 00 | 0: FF 2F 00", ""},                                 // empty, not null
        {"0: FF 03 05 41 42 00 43 44 | 0: FF 2F 00", "AB"},                // ends at a NUL
        {"0: FF 03 06 83 65 83 58 83 67", "\x83\x65\x83\x58\x83\x67"},     // Shift JIS unchanged
    };
    for (const auto& c : cases) EXPECT_EQ(title_of(c.first), c.title) << c.first;
}

TEST(Title, NameInTheSecondTrackIsNotFound) {
    EXPECT_EQ(title_of("0: FF 2F 00", "0: FF 03 01 4E | 0: FF 2F 00"), "(none)");
}

TEST(Title, TextCutByTheEndOfTheChunkKeepsWhatIsThere) {
    // The name claims 10 bytes; the chunk (and the image) hold 3 of them.
    EXPECT_EQ(title_of("0: FF 03 0A 41 42 43"), "ABC");
    // A first track that never ends and holds no name.
    EXPECT_EQ(title_of("0: 90 3C 40 | 0: 3C 00"), "(none)");
}

TEST(Title, NoMemoryForTheCopyMeansNoTitle) {
    Smf smf;
    smf.tracks = {track("0: FF 03 01 4E | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    song.image = ImagePos{rec.files["song.mid"].data()};
    song.image_size = uint32_t(rec.files["song.mid"].size());
    rec.fail_near_alloc = true;
    song_find_title(&song);
    EXPECT_EQ(song.title, nullptr);
}

}  // namespace
