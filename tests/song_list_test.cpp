// The songs of a run: list files and patterns walked one entry at a time,
// against the recording binding's files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/song_list.h"
#include "tests/harness.h"

namespace {

// The recording binding keeps its files as bytes, so list texts are converted before they are
// stored.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Every entry of the run, as "song NAME", "match NAME" or "failed NAME code error".
std::vector<std::string> walk(std::vector<const char*> arguments, size_t size = plat_path_size) {
    // Runs the list as a caller would, asking for one entry after another until list_end. The size
    // parameter lets a test offer a buffer too small for some names. Each name is copied into a
    // string before the next call, which is handed the same buffer again.
    SongList list;
    song_list_start(&list, arguments.data(), int(arguments.size()));
    std::vector<std::string> out;
    std::vector<char> buffer(size);
    const char* name;
    SongLoadResult failure;
    for (SongListEntry e; (e = song_list_next(&list, buffer.data(), size, &name, &failure)) != list_end;) {
        // The failure is read for list_failed alone; the other entries give just a name.
        if (e == list_failed)
            out.push_back("failed " + std::string(name) + " " + std::to_string(failure.code) + " " +
                          std::to_string(failure.system_error));
        else out.push_back((e == list_song ? "song " : "match ") + std::string(name));
        // Lists that name each other could go on for ever; the cap turns that into a failed
        // comparison instead of a hang.
        if (out.size() > 100) break;
    }
    return out;
}

using Names = std::vector<std::string>;

TEST(SongList, ArgumentsAndTheLinesOfAListInTurn) {
    record_reset();
    rec.files["lists\\party.m3u"] = text("#EXTM3U\r\n#EXTINF:123,A long comment line " + std::string(300, 'x') +
                                         "\r\nfirst.mid\r\n\r\nsub\\second\r\n\\root\\third.mid\nC:fourth.mid\n"
                                         "   \nlast.mid");
    EXPECT_EQ(walk({"before.mid", "lists\\party.m3u", "after"}),
              (Names{"song before.mid", "song lists\\first.mid", "song lists\\sub\\second", "song \\root\\third.mid",
                     "song C:fourth.mid", "song lists\\last.mid", "song after"}));
    // The list file must be closed again by the time the run is over.
    EXPECT_EQ(rec.open_handles, 0);
}

// What an editor leaves around the names: a byte order mark at the start of
// the file, blanks before and after a name; none of it is part of the name.
TEST(SongList, AByteOrderMarkAndTheBlanksAroundANameAreNotPartOfIt) {
    // The mark has to go before a line is tested for #, or "#EXTM3U" behind it would be taken for
    // a song's name. Blanks inside a name, as in "with space.mid", are kept.
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        std::string list;
        Names songs;
    } cases[] = {
        {bom + "first.mid\r\nsecond.mid\n", {"song lists\\first.mid", "song lists\\second.mid"}},
        {bom + "#EXTM3U\r\nfirst.mid\n", {"song lists\\first.mid"}},
        {bom, {}},
        {" \tfirst.mid \t\r\n  \\root\\b.mid\n", {"song lists\\first.mid", "song \\root\\b.mid"}},
        {"with space.mid \n", {"song lists\\with space.mid"}},
        // A mark anywhere else is a name's own bytes.
        {"a.mid\n" + bom + "b.mid\n", {"song lists\\a.mid", "song lists\\" + bom + "b.mid"}},
    };
    for (const auto& c : cases) {
        // Starts from an empty binding, so no file or open handle of the previous case can affect
        // this one.
        record_reset();
        rec.files["lists\\edited.m3u"] = text(c.list);
        EXPECT_EQ(walk({"lists\\edited.m3u"}), c.songs) << c.list;
        EXPECT_EQ(rec.open_handles, 0);
    }
}

// A failed list gives one entry and the walk goes on with the line after it. In the loop,
// loop2.m3u is open when it names loop1.m3u again; that name fails, and z.mid still follows. The
// ending is recognised in either case, as b.M3U shows.
TEST(SongList, ListsWithinListsAndTheListsThatFail) {
    record_reset();
    rec.files["a.m3u"] = text("one.mid\nb.M3U\nthree.mid\n");
    rec.files["b.M3U"] = text("two.mid\n");
    rec.files["self.m3u"] = text("x.mid\nself.m3u\ny.mid\n");
    rec.files["loop1.m3u"] = text("loop2.m3u\n");
    rec.files["loop2.m3u"] = text("loop1.m3u\nz.mid\n");
    rec.files["d1.m3u"] = text("d2.m3u\n");
    rec.files["d2.m3u"] = text("d3.m3u\n");
    rec.files["d3.m3u"] = text("d4.m3u\n");
    rec.files["d4.m3u"] = text("d5.m3u\n");
    rec.files["d5.m3u"] = text("deep.mid\n");
    rec.files["missing-inside.m3u"] = text("gone.m3u\nok.mid\n");
    // The system error is 0 here, since the list is refused without any file call having failed. A
    // list nested too deep gets this same code: d1 to d3 are opened and d4 is refused, so deep.mid
    // is not reached.
    std::string names_itself = " " + std::to_string(song_list_names_itself) + " 0";
    EXPECT_EQ(walk({"a.m3u"}), (Names{"song one.mid", "song two.mid", "song three.mid"}));
    EXPECT_EQ(walk({"self.m3u"}), (Names{"song x.mid", "failed self.m3u" + names_itself, "song y.mid"}));
    EXPECT_EQ(walk({"loop1.m3u"}), (Names{"failed loop1.m3u" + names_itself, "song z.mid"}));
    EXPECT_EQ(walk({"d1.m3u"}), (Names{"failed d4.m3u" + names_itself})) << "lists nest three deep";
    EXPECT_EQ(walk({"absent.m3u", "missing-inside.m3u"}),
              (Names{"failed absent.m3u -1 -2", "failed gone.m3u -1 -2", "song ok.mid"}));
    EXPECT_EQ(rec.open_handles, 0);
}

// With 130 bytes of buffer the 204 characters of the middle line do not fit. The failure carries
// the name of the list, as the song's own name cannot be handed out. The rest of the long line
// must not turn up as another name.
TEST(SongList, ANameTooLongForTheBufferIsOneThatCannotBeOpened) {
    record_reset();
    rec.files["list.m3u"] = text("short.mid\n" + std::string(200, 'n') + ".mid\nafter.mid\n");
    std::string too_long = "failed list.m3u -1 " + std::to_string(plat_error_name_too_long);
    EXPECT_EQ(walk({"list.m3u"}, 130), (Names{"song short.mid", too_long, "song after.mid"}));
}

TEST(SongList, APatternsFilesInNameOrder) {
    record_reset();
    for (const char* name : {"SONGS\\B.MID", "SONGS\\A.MID", "SONGS\\C.MID", "SONGS\\NOTES.TXT", "SONGS\\SUB\\D.MID",
                             "TOP.MID"})
        rec.files[name] = text("x");
    rec.files["ALL.M3U"] = text("SONGS\\?.MID\n*.MID\n");
    EXPECT_EQ(walk({"SONGS\\*.MID"}), (Names{"match SONGS\\A.MID", "match SONGS\\B.MID", "match SONGS\\C.MID"}));
    EXPECT_EQ(walk({"ALL.M3U"}),
              (Names{"match SONGS\\A.MID", "match SONGS\\B.MID", "match SONGS\\C.MID", "match TOP.MID"}));
    EXPECT_EQ(walk({"NONE\\*.MID", "TOP.MID"}), (Names{"failed NONE\\*.MID -1 0", "song TOP.MID"}))
        << "a pattern that matches nothing cannot be opened";
}

}  // namespace
