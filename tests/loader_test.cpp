/*
 * Drives song_load with song files built in memory and checks what it leaves in a SongFile: the
 * image, the filename, the track table, the damage notes and the result codes. Files are
 * registered with the test harness, whose `rec` also injects allocation and read failures and
 * records open handles. The load() fixture method goes one step further and sets the global track
 * cursors from a loaded song, so a test can check where each track would begin playing. The last
 * tests check the variable-length number parser and the byte swaps directly, with no file
 * involved.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "sequencer/track_cursor.h"
#include "song/song_file.h"
#include "tests/harness.h"

namespace {

// The track is 12 bytes long (00 90 3C 40, 60 80 3C 00, 00 FF 2F 00), so the file is 14 + 8 + 12 =
// 34 bytes: header, chunk head, track. Tests that cut or patch the file depend on this layout.
Bytes one_track_song(uint16_t format = 0) {
    Smf smf;
    smf.format = format;
    smf.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")};
    return smf_bytes(smf);
}

struct Loaded {
    int16_t result;
    SongFile song;
};

class Loader : public ::testing::Test {
protected:
    // Zeroed so that the first song_load and a song_free without any load both start from an empty
    // song. TearDown frees it after failed loads too, because the copy of the path outlives a
    // failure.
    SongFile song = {};
    void TearDown() override {
        song_free(&song);
        EXPECT_EQ(rec.open_handles, 0) << "the file is closed on every path";
    }
    // Loads the song and, as playback does, sets the track cursors from it:
    // the cursors show where each track's description leads the sequencer.
    int16_t load(const Bytes& file) {
        // The file is registered under the same name that song_load opens below. Tests that inject
        // a failure call these steps themselves, because the failure has to be set between
        // registering the file and loading it.
        fresh_with_song(file);
        int16_t result = song_load(&song, "song.mid");
        // A failed load leaves the cursors alone, so tests look at them only after asserting
        // success.
        if (result == song_loaded) load_track_cursors(song);
        return result;
    }
};

TEST_F(Loader, PlainFileLoadsWholeAsTheImage) {
    Bytes file = one_track_song();
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(song.image_size, file.size());
    EXPECT_EQ(memcmp(song.image.at, file.data(), file.size()), 0);
    EXPECT_STREQ(song.filename, "song.mid");
    EXPECT_EQ(song.track_count, 1);
    EXPECT_EQ(song.time_base, 96);
}

// The file is 128 + 34 = 162 bytes, yet the image holds just the last 34. Offsets into the image
// therefore count from the signature and not from the start of the file.
TEST_F(Loader, PrefixOf128BytesIsSkipped) {
    Bytes file(128, 0x11);
    Bytes body = one_track_song();
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(song.image_size, body.size());
    EXPECT_EQ(memcmp(song.image.at, "MThd", 4), 0);
}

TEST_F(Loader, SignatureAtZeroWinsOverOneAt128) {
    Bytes file = one_track_song();
    // Padding the first song from 34 to 128 bytes puts a second valid signature exactly where the
    // prefix rule would look. The image must then be all 162 bytes, with the second song left as
    // trailing data.
    file.resize(128, 0);
    Bytes second = one_track_song();
    file.insert(file.end(), second.begin(), second.end());
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(song.image_size, file.size());
}

TEST_F(Loader, FormatErrors) {
    Bytes prefix64(64, 0);
    Bytes body = one_track_song();
    prefix64.insert(prefix64.end(), body.begin(), body.end());
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    Smf format_ffff = format3;
    // Read as a signed 16-bit number this is -1, which a bare "greater than 2" test would let
    // through.
    format_ffff.format = 0xFFFF;
    // Ten bytes reach as far as the format field, but a header needs 14: an 8-byte chunk head and
    // 6 bytes of data.
    Bytes signature_only = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0};
    Bytes prefix_then_short(128, 0);
    prefix_then_short.insert(prefix_then_short.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"signature after 64 bytes", prefix64},
        {"format 3", smf_bytes(format3)},
        {"format FFFFh", smf_bytes(format_ffff)},
        {"empty file", {}},
        {"three bytes", {'M', 'T', 'h'}},
        {"too short for its header", signature_only},
        {"prefix and a cut header", prefix_then_short},
        {"not a song", Bytes(500, 'x')},
    };
    // One SongFile serves all cases, so each load also has to replace what the case before left
    // behind. On failure the image must be null while the filename stays set.
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.file), song_invalid_format) << c.name;
        EXPECT_TRUE(image_is_null(song.image)) << c.name;
        EXPECT_STREQ(song.filename, "song.mid") << c.name;
    }
}

// A RIFF file of `form` holding `chunks` (type, data) in turn, each padded to
// an even length; `riff_size` overrides the RIFF chunk's own size field.
struct RiffChunk {
    std::string type;
    Bytes data;
};
// Sizes are little-endian, unlike the big-endian ones inside the song. A chunk's size field leaves
// out its pad byte, while the RIFF size counts the form, the chunk heads and the padding. A
// negative `riff_size` means the true size: one LIST chunk of 9 bytes gives 4 + 8 + 9 + 1 = 22.
Bytes riff_file(const char* form, const std::vector<RiffChunk>& chunks, int64_t riff_size = -1) {
    Bytes body(form, form + 4);
    for (const RiffChunk& c : chunks) {
        body.insert(body.end(), c.type.begin(), c.type.end());
        for (int i = 0; i < 4; ++i) body.push_back(uint8_t(c.data.size() >> (8 * i)));
        body.insert(body.end(), c.data.begin(), c.data.end());
        if (c.data.size() & 1) body.push_back(0);
    }
    uint32_t size = riff_size >= 0 ? uint32_t(riff_size) : uint32_t(body.size());
    Bytes out = {'R', 'I', 'F', 'F', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The file comes to 14 + 8 + 15 = 37 bytes. An odd length forces a pad byte after the data chunk,
// which exposes a loader that takes the padding into the image.
Bytes odd_length_song() {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: C0 05 | 0: FF 2F 00")};  // 15 bytes of track
    Bytes b = smf_bytes(smf);
    EXPECT_EQ(b.size() % 2, 1u);
    return b;
}

TEST_F(Loader, RiffMidiIsTheSongInItsDataChunk) {
    Bytes song_bytes = odd_length_song();
    Bytes info(9, 'i');  // odd: a pad byte follows
    // The case with a RIFF size of 4 covers no more than the form itself, so it loads only if
    // chunks are followed to the end of the file and not to the end the RIFF head states.
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"the data chunk alone", riff_rmid(song_bytes)},
        {"an odd chunk and its pad byte before it", riff_file("RMID", {{"LIST", info}, {"data", song_bytes}})},
        {"chunks after it", riff_file("RMID", {{"data", song_bytes}, {"LIST", info}, {"JUNK", Bytes(300, 0)}})},
        {"a RIFF size that says less than the file", riff_file("RMID", {{"data", song_bytes}}, 4)},
        {"a chunk before it as long as the probe", riff_file("RMID", {{"JUNK", Bytes(200, 'M')}, {"data", song_bytes}})},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(load(c.file), song_loaded) << c.name;
        EXPECT_EQ(song.image_size, song_bytes.size()) << c.name;
        EXPECT_EQ(Bytes(song.image.at, song.image.at + song.image_size), song_bytes) << c.name;
        EXPECT_EQ(rec.largest_image_alloc, song_bytes.size()) << c.name << ": no more memory than the chunk";
        // The 22 bytes are the song header (14) and the track's chunk head (8), which leaves the
        // 15 bytes of track.
        EXPECT_EQ(song.tracks[0].length, song_bytes.size() - 22) << c.name;
        EXPECT_EQ(image_peek(track_cursors[0].next_event), 0x90) << c.name;
    }
}

// A RIFF MIDI file's own title stands in for a song without one: its DISP
// chunk's text (clipboard format 1), else its INFO list's name; the song's
// own title comes first.
TEST_F(Loader, RiffMidiGivesItsTitleToASongWithoutOne) {
    Bytes untitled = odd_length_song();
    Smf titled_smf;
    titled_smf.tracks = {track("0: FF 03 04 4F 77 6E 21 | 0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")};  // "Own!"
    Bytes titled = smf_bytes(titled_smf);
    // `extra` zero bytes follow the text; callers pass 1 for a terminator that the chunk size then
    // includes.
    auto text = [](const char* t, size_t extra = 0) {
        Bytes b(t, t + strlen(t));
        b.insert(b.end(), extra, 0);
        return b;
    };
    // The format is a 4-byte little-endian number of which only the low byte is filled in, so it
    // must stay below 256.
    auto disp = [&](uint32_t format, const char* t) {
        Bytes b = {uint8_t(format), 0, 0, 0};
        Bytes tt = text(t, 1);
        b.insert(b.end(), tt.begin(), tt.end());
        return b;
    };
    // An ICOP entry comes before INAM, so the name is found only by stepping over an entry inside
    // the list. "Named" with its terminator makes an INAM size of 6.
    auto info = [&](const char* name) {
        Bytes b = {'I', 'N', 'F', 'O', 'I', 'C', 'O', 'P', 2, 0, 0, 0, 'c', 0, 'I', 'N', 'A', 'M'};
        Bytes n = text(name, 1);
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(n.size() >> (8 * i)));
        b.insert(b.end(), n.begin(), n.end());
        if (n.size() & 1) b.push_back(0);
        return b;
    };
    Bytes cut_after = riff_file("RMID", {{"data", untitled}, {"DISP", disp(1, "Shown")}, {"JUNK", Bytes(4, 0)}});
    // Two of the JUNK chunk's four bytes go. The data and DISP chunks before it are whole, so both
    // the song and its title must survive.
    cut_after.resize(cut_after.size() - 2);  // a chunk after the song runs past the file
    const struct {
        const char* name;
        Bytes file;
        const char* title;  // null: none
    } cases[] = {
        {"a DISP text after the data", riff_file("RMID", {{"data", untitled}, {"DISP", disp(1, "Shown")}}), "Shown"},
        {"an INFO name before the data", riff_file("RMID", {{"LIST", info("Named")}, {"data", untitled}}), "Named"},
        {"the DISP text over the INFO name",
         riff_file("RMID", {{"LIST", info("Named")}, {"data", untitled}, {"DISP", disp(1, "Shown")}}), "Shown"},
        {"a DISP of another format", riff_file("RMID", {{"data", untitled}, {"DISP", disp(8, "Bitmap")}}), nullptr},
        {"the song's own title first", riff_file("RMID", {{"data", titled}, {"DISP", disp(1, "Shown")}}), "Own!"},
        {"a chunk cut short after the song", cut_after, "Shown"},
        {"no title anywhere", riff_rmid(untitled), nullptr},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(load(c.file), song_loaded) << c.name;
        if (c.title) EXPECT_STREQ(song.title, c.title) << c.name;
        else EXPECT_EQ(song.title, nullptr) << c.name;
    }
}

TEST_F(Loader, RiffFilesWithoutMidiDataAreInvalid) {
    Bytes song_bytes = odd_length_song();
    Bytes cut = riff_rmid(song_bytes);
    // The first byte removed is the padding, the second is the last byte of the song.
    cut.resize(cut.size() - 2);  // the data chunk runs one byte past the file
    Bytes list_past_the_end = riff_file("RMID", {{"LIST", Bytes(8, 'i')}, {"data", song_bytes}});
    // Offset 16 is the low byte of the LIST size, after the 12-byte RIFF head and the 4-byte type.
    // It turns 8 into 240, in a file of 74 bytes, so the intact data chunk behind it can't be
    // reached.
    list_past_the_end[16] = 0xF0;  // the LIST chunk claims more than the file holds
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    Bytes prefixed(128, 0);
    Bytes wrapped = riff_rmid(song_bytes);
    prefixed.insert(prefixed.end(), wrapped.begin(), wrapped.end());
    Bytes no_pad = riff_file("RMID", {{"LIST", Bytes(9, 'i')}});
    no_pad.pop_back();  // an odd last chunk without its pad byte
    Bytes head_cut = riff_file("RMID", {{"LIST", Bytes(2, 'i')}});
    // Six bytes of an 8-byte chunk head: the type is there, but only half of the size.
    head_cut.insert(head_cut.end(), {'d', 'a', 't', 'a', 1, 0});
    // `detail` defaults to the commonest reason, and a case names its own only when the data chunk
    // was found but its song refused, or no RIFF head was at offset 0. In the 13-byte case the pad
    // byte would complete a 14-byte header, so the check must go by the chunk's size. In the
    // empty-data case the song in the later LIST chunk must not be picked up.
    const struct {
        const char* name;
        Bytes file;
        int16_t detail = song_riff_without_midi;
    } cases[] = {
        {"a WAVE file", riff_file("WAVE", {{"fmt ", Bytes(16, 1)}, {"data", song_bytes}})},
        {"no data chunk", riff_file("RMID", {{"LIST", Bytes(10, 'i')}})},
        {"no chunk at all", riff_file("RMID", {})},
        {"only the RIFF head", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I'}},
        {"a data chunk that runs past the file", cut},
        {"a chunk before the data that runs past the file", list_past_the_end},
        {"a last chunk without its pad byte", no_pad},
        {"a chunk head cut by the end of the file", head_cut},
        {"data that is not a song", riff_file("RMID", {{"data", Bytes(40, 'x')}})},
        {"data shorter than a song header", riff_file("RMID", {{"data", Bytes(song_bytes.begin(), song_bytes.begin() + 13)}}),
         song_header_cut},
        {"an empty data chunk", riff_file("RMID", {{"data", {}}, {"LIST", song_bytes}})},
        {"a song of format 3 as its data", riff_rmid(smf_bytes(format3)), song_unknown_format},
        {"a RIFF MIDI file behind the 128-byte prefix", prefixed, song_no_header},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.file), song_invalid_format) << c.name;
        EXPECT_EQ(song.detail, c.detail) << c.name;
        EXPECT_TRUE(image_is_null(song.image)) << c.name;
    }
}

TEST_F(Loader, ARiffFileWithoutMidiDataKeepsThePrefixRule) {
    // 12 bytes of RIFF head, 8 of chunk head and 108 of data put the song's signature at exactly
    // 128. Failing to find MIDI data in the RIFF chunks must not end the search.
    Bytes file = riff_file("RMID", {{"JUNK", Bytes(108, 0)}});  // 128 bytes
    ASSERT_EQ(file.size(), 128u);
    Bytes body = one_track_song();
    file.insert(file.end(), body.begin(), body.end());
    ASSERT_EQ(load(file), song_loaded);
    EXPECT_EQ(Bytes(song.image.at, song.image.at + song.image_size), body);
}

TEST_F(Loader, FormatsOneAndTwoLoad) {
    EXPECT_EQ(load(one_track_song(1)), 0);
    EXPECT_EQ(song.format, 1);
    EXPECT_EQ(load(one_track_song(2)), 0);
    EXPECT_EQ(song.format, 2);
    EXPECT_EQ(song.track_count, 1);
}

TEST_F(Loader, MissingFileAndNullPath) {
    record_reset();
    EXPECT_EQ(song_load(&song, "absent.mid"), song_cannot_open);
    EXPECT_STREQ(song.filename, "absent.mid");
    // The failed load above still holds a copy of the path, which is released before the next
    // call.
    song_free(&song);
    EXPECT_EQ(song_load(&song, nullptr), song_cannot_open);
    EXPECT_EQ(song.filename, nullptr);
}

TEST_F(Loader, NoMemoryForTheImage) {
    fresh_with_song(one_track_song());
    rec.fail_image_alloc = true;
    EXPECT_EQ(song_load(&song, "song.mid"), song_no_memory);
    EXPECT_TRUE(image_is_null(song.image));
    EXPECT_NE(song.filename, nullptr);
}

TEST(LoaderDeath, PathCopyThatCannotBeAllocatedStops) {
    fresh_with_song(one_track_song());
    rec.fail_near_alloc = true;
    SongFile song = {};
    // The statement runs in a child process, so `song` stays empty here and needs no song_free.
    // The pattern is matched against the assertion's output, so the test needs a build with
    // assertions on.
    EXPECT_DEATH(song_load(&song, "song.mid"), "Assertion failed: song->filename");
}

TEST_F(Loader, TrackCursorsFromTheChunks) {
    Smf smf;
    // The first track is 60 90 3C 40 00 FF 2F 00, 8 bytes. Its data starts at 22 in the image and
    // its first event at 23, past the one delta byte. In the third track the delta 5 is written in
    // two bytes.
    smf.tracks = {track("96: 90 3C 40 | 0: FF 2F 00"), track("0: FF 2F 00"), track("5+2: C0 01 | 0: FF 2F 00")};
    Bytes file = smf_bytes(smf);
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(image_distance(song.image, song.tracks[0].start), 14u + 8);
    EXPECT_EQ(song.tracks[0].length, 8u);
    EXPECT_EQ(track_cursors[0].wait_ticks, 96u);
    EXPECT_EQ(image_peek(track_cursors[0].next_event), 0x90);
    EXPECT_EQ(image_distance(song.image, track_cursors[0].next_event), 14u + 8 + 1);
    EXPECT_EQ(track_cursors[2].wait_ticks, 5u);
    EXPECT_EQ(image_peek(track_cursors[2].next_event), 0xC0);  // after both bytes of the padded delta
    // Slots past the song's three tracks must be cleared, or playback would find leftovers from an
    // earlier song there.
    for (int i = 3; i < 32; ++i) {
        EXPECT_TRUE(image_is_null(track_cursors[i].next_event)) << i;
        EXPECT_EQ(track_cursors[i].wait_ticks, 0u);
        EXPECT_EQ(track_cursors[i].running_status, 0);
    }
}

TEST_F(Loader, TrackCountIsCappedOrEmpty) {
    Smf forty;
    // Each track's delta is its own index, so a cursor's wait shows which chunk it was set from.
    for (int i = 0; i < 40; ++i) forty.tracks.push_back(track(std::to_string(i) + ": FF 2F 00"));
    ASSERT_EQ(load(smf_bytes(forty)), 0);
    EXPECT_EQ(song.track_count, 32);
    // Leaving tracks out is a remark, not a failure: the load succeeds and `detail` carries the
    // reason.
    EXPECT_EQ(song.detail, song_tracks_left_out);
    EXPECT_EQ(track_cursors[31].wait_ticks, 31u);

    // As signed 16-bit numbers the last two are -32768 and -1. All three must give no tracks, even
    // though a valid chunk follows the header.
    for (int32_t count : {0, 0x8000, 0xFFFF}) {
        Smf smf;
        smf.track_count = count;
        smf.tracks = {track("0: FF 2F 00")};
        ASSERT_EQ(load(smf_bytes(smf)), 0);
        for (const auto& c : track_cursors) EXPECT_TRUE(image_is_null(c.next_event)) << count;
    }
}

// What of a loaded song is damaged: the first track the file ends inside or
// before, the first whose chunk does not end with End of Track, the bytes
// behind the last track. The song still loads.
TEST_F(Loader, DamageIsNotedAndTheSongStillLoads) {
    // With `count` at -1 the header gives the real number of tracks; another value is written as
    // it is, so 3 with two tracks promises one that never comes.
    auto song_of = [](std::vector<std::string> tracks, int32_t count = -1) {
        Smf smf;
        smf.track_count = count;
        for (const std::string& t : tracks) smf.tracks.push_back(track(t));
        return smf_bytes(smf);
    };
    const std::string ended = "0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00", unended = "0: 90 3C 40 | 96: 80 3C 00";
    Bytes whole = song_of({ended, ended});
    Bytes cut = whole;
    cut.resize(cut.size() - 5);  // inside the second track
    Bytes behind = whole;
    behind.insert(behind.end(), {0, 0, 0});
    Bytes thirty_three;
    {
        std::vector<std::string> forty(33, "0: FF 2F 00");
        thirty_three = song_of(forty);
    }
    // Track numbers count from 1, and 0 means no such damage. The track that is cut also lacks its
    // End of Track, but is reported only as cut. With 33 tracks, the one beyond the limit of 32
    // must not be counted as trailing bytes.
    const struct {
        const char* name;
        Bytes file;
        SongDamage damage;
    } cases[] = {
        {"a whole song", whole, {0, 0, 0, 0}},
        {"cut inside its second track", cut, {2, 0, 0, 0}},
        {"one track fewer than the header says", song_of({ended, ended}, 3), {0, 3, 0, 0}},
        {"a track without End of Track", song_of({ended, unended, unended}), {0, 0, 2, 0}},
        {"bytes after the last track", behind, {0, 0, 0, 3}},
        {"tracks left out are no bytes after", thirty_three, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(load(c.file), song_loaded) << c.name;
        EXPECT_EQ(song.damage.cut_track, c.damage.cut_track) << c.name;
        EXPECT_EQ(song.damage.missing_track, c.damage.missing_track) << c.name;
        EXPECT_EQ(song.damage.unended_track, c.damage.unended_track) << c.name;
        EXPECT_EQ(song.damage.bytes_after, c.damage.bytes_after) << c.name;
    }
}

TEST_F(Loader, LongerHeaderMovesTheFirstTrack) {
    Smf smf;
    smf.header_length = 10;
    smf.tracks = {track("7: FF 2F 00")};
    ASSERT_EQ(load(smf_bytes(smf)), 0);
    // The header's own length field decides where the tracks begin: 8 + 10 = 18, then 8 bytes of
    // chunk head and one delta byte.
    EXPECT_EQ(image_distance(song.image, track_cursors[0].next_event), 18u + 8 + 1);
    EXPECT_EQ(track_cursors[0].wait_ticks, 7u);
}

TEST_F(Loader, ForeignChunkTakesATrackSlot) {
    Smf smf;
    smf.tracks = {track("0: FF 2F 00"), track("3: FF 2F 00")};
    Bytes file = smf_bytes(smf);
    // The first chunk is 8 + 4 = 12 bytes long, so the second begins at 26. Chunks are taken by
    // position whatever their type, so the renamed one still fills slot 1 and its delta of 3 is
    // read.
    memcpy(file.data() + 14 + 12, "Junk", 4);  // the second chunk's type
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(track_cursors[1].wait_ticks, 3u);
}

TEST_F(Loader, ChunksThatRunPastTheImageEndThere) {
    Smf smf;
    smf.track_count = 3;
    smf.tracks = {track("0: 90 3C 40 | 0: FF 2F 00")};
    Bytes file = smf_bytes(smf);
    // This is the low byte of the big-endian chunk length and turns 8 into 64. The track is
    // clipped to its 8 real bytes, of which 7 are left once the delta is read, and no room remains
    // for the other two tracks the header promises.
    file[14 + 7] = 0x40;  // the chunk claims 64 bytes more than the file holds
    ASSERT_EQ(load(file), 0);
    EXPECT_EQ(track_cursors[0].bytes_left, 7u);  // to the end of the image
    EXPECT_TRUE(image_is_null(track_cursors[1].next_event));
    EXPECT_TRUE(image_is_null(track_cursors[2].next_event));
}

TEST_F(Loader, ChunkHeadCutByTheEndOfTheFileIsNoTrack) {
    Smf smf;
    smf.track_count = 2;
    smf.tracks = {track("0: FF 2F 00")};
    Bytes file = smf_bytes(smf);
    // Three bytes can't hold an 8-byte chunk head, so the second slot stays empty although the
    // header counts two tracks.
    file.insert(file.end(), {'M', 'T', 'r'});
    ASSERT_EQ(load(file), 0);
    EXPECT_FALSE(image_is_null(track_cursors[0].next_event));
    EXPECT_TRUE(image_is_null(track_cursors[1].next_event));
}

TEST_F(Loader, FileThatShrinksWhileReadKeepsWhatCame) {
    Bytes file = one_track_song();
    fresh_with_song(file);
    // Of the 34 bytes 25 arrive, so the image size must follow what was read and not the size of
    // the file. The track keeps 25 - 22 = 3 bytes.
    rec.read_limit = 25;  // the file ends early during the read of the image
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    EXPECT_EQ(song.image_size, 25u);
    EXPECT_EQ(song.tracks[0].length, 25u - 14 - 8);

    fresh_with_song(file);
    rec.read_limit = 10;  // not even the header came
    EXPECT_EQ(song_load(&song, "song.mid"), song_invalid_format);
}

TEST_F(Loader, FileThatCannotBeReadIsOneThatCannotBeOpened) {
    fresh_with_song(one_track_song());
    rec.read_limit = 0;  // the first read fails
    EXPECT_EQ(song_load(&song, "song.mid"), song_cannot_open);
    EXPECT_TRUE(image_is_null(song.image));
}

TEST_F(Loader, SecondLoadReleasesTheFirst) {
    ASSERT_EQ(load(one_track_song()), 0);
    rec.files["other.mid"] = one_track_song(1);
    ASSERT_EQ(song_load(&song, "other.mid"), 0);
    EXPECT_STREQ(song.filename, "other.mid");
}

TEST_F(Loader, DivisionsOfZeroAndOneAndTopBitAreTaken) {
    // 0xE728 must come back as 59176; kept in a signed 16-bit field it would turn negative and
    // fail the comparison.
    for (uint16_t division : {0, 1, 0xE728}) {
        Smf smf;
        smf.division = division;
        smf.tracks = {track("0: FF 2F 00")};
        ASSERT_EQ(load(smf_bytes(smf)), 0);
        EXPECT_EQ(song.time_base, division);
        EXPECT_EQ(player.time_base, division) << "the tick clock takes the song's";
    }
}

TEST(Varlen, ValuesCountsAndTheBound) {
    const struct {
        const char* bytes;
        uint32_t left;
        uint32_t count;
        uint32_t value;
    } cases[] = {
        {"00", 1, 1, 0},
        {"7F", 1, 1, 127},
        {"81 00", 2, 2, 128},
        {"FF FF FF 7F", 4, 4, 0x0FFFFFFF},
        {"81 80 80 80 00", 5, 5, 0x10000000},  // five bytes: no limit on the count
        {"FF FF FF FF FF 7F", 6, 6, 0x7FFFFFFF},  // the low 31 bits are kept
        {"81 80 80", 2, 2, 128},                // cut by the bound
        {"00", 0, 0, 0},
    };
    for (const auto& c : cases) {
        Bytes b = hex(c.bytes);
        // A starting value that no case expects shows that the result is written even when there
        // is nothing to read, as in the last case.
        uint32_t value = 99;
        ImageReader r{ImagePos{b.data()}, c.left};
        // Each byte adds its low 7 bits and a set top bit means another follows: 81 00 is 1 * 128
        // + 0 = 128. When the bound cuts a number short, the bits read so far stand, so 81 80 with
        // a third byte out of reach is 128 as well.
        EXPECT_EQ(parse_varlen(r, &value), c.count) << c.bytes;
        EXPECT_EQ(value, c.value) << c.bytes;
        // The same reader gives the same count again, so parsing doesn't advance it and the caller
        // has to move on by the count. A null value pointer asks for the count alone.
        EXPECT_EQ(parse_varlen(r, nullptr), c.count);
    }
}

TEST(Swap, ReversesByteOrder) {
    EXPECT_EQ(swap16(0x1234), 0x3412);
    EXPECT_EQ(swap32(0x12345678u), 0x78563412u);
}

}  // namespace
