// Virtual time with its idle stretches run at once gives what running every
// interrupt gives (tavrik_stepping): the same trace, the same screen at any
// moment asked for, the same WAV file, on songs with long gaps, a tempo
// change inside a gap and ticks too long for the timer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"

namespace {

TavrikRun run_stepping(const std::vector<std::string>& arguments) {
    static int n = 0;
    std::string base = temp_dir() + "/stepping" + std::to_string(getpid()) + "_" + std::to_string(n++);
    std::string cmd = TAVRIK_STEPPING_BINARY;
    for (const std::string& a : arguments) cmd += " '" + a + "'";
    cmd += " >" + base + ".out 2>" + base + ".err </dev/null";
    int raw = system(cmd.c_str());
    TavrikRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(base + ".out"), slurp(base + ".err")};
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return r;
}

std::string song_of(const char* name, uint16_t division, const std::vector<std::string>& tracks) {
    Smf smf;
    smf.division = division;
    for (const auto& t : tracks) smf.tracks.push_back(track(t));
    return write_song(name, smf_bytes(smf));
}

// Eight minutes: a note held through a gap in which the tempo slows down, a
// second gap in which it speeds up, and a track that ends long after.
std::string gaps_song() {
    return song_of("gaps.mid", 96,
                   {"0: 90 3C 7F | 0: B0 07 64 | 20000: 80 3C 00 | 0: 90 40 50 | 60000: 80 40 00 | 0: FF 2F 00",
                    "7000: FF 51 03 0F 42 40 | 30000: FF 51 03 03 0D 40 | 0: C1 05 | 0: FF 2F 00",
                    "100000: 92 30 20 | 0: FF 2F 00"});
}

// Three ticks a quarter note: every tick split into several interrupts, more
// of them after the tempo slows.
std::string split_song() {
    return song_of("split.mid", 3,
                   {"0: 90 3C 7F | 500: 80 3C 00 | 0: FF 2F 00", "200: FF 51 03 F4 24 00 | 1000: 91 3E 7F | 0: FF 2F 00"});
}

TEST(VirtualTime, TheTraceIsTheSameByteForByte) {
    for (const std::string& song : {gaps_song(), split_song()}) {
        TavrikRun skipped = run_tavrik({"--trace", song});
        TavrikRun stepped = run_stepping({"--trace", song});
        EXPECT_EQ(skipped.status, 0) << skipped.err;
        EXPECT_EQ(skipped.status, stepped.status);
        EXPECT_GT(stepped.out.size(), 96u * 10);
        EXPECT_EQ(skipped.out, stepped.out) << song;
        EXPECT_EQ(skipped.err, stepped.err);
    }
}

// The screen as written by --screenshot, without its top text row: the
// date and time of day there are the real ones.
std::vector<std::vector<uint8_t>> screen_below_the_clock(bool stepping, const std::string& song,
                                                         const std::string& at) {
    static int n = 0;
    std::string png = temp_dir() + "/moment" + std::to_string(n++) + ".png";
    std::vector<std::string> arguments = {"--trace", song, "--screenshot", png};
    if (!at.empty()) arguments.insert(arguments.end(), {"--at", at});
    TavrikRun r = stepping ? run_stepping(arguments) : run_tavrik(arguments);
    EXPECT_EQ(r.status, 0) << r.err;
    PngImage image;
    EXPECT_TRUE(png_read(png, &image)) << at;
    unlink(png.c_str());
    if (image.rows.size() != 200) return {};
    return std::vector<std::vector<uint8_t>>(image.rows.begin() + 8, image.rows.end());
}

TEST(VirtualTime, TheScreenAtAnyMomentIsTheSame) {
    // The start, the first clock ticks, a note decaying, either side of both
    // tempo changes (36.5 s and 349 s), late in the longest gap, just before
    // and at the end, past it, and the end as it comes.
    std::string song = gaps_song();
    for (const char* at : {"0", "0.06", "0.5", "10", "36.4", "36.6", "100", "348.9", "349.2", "400", "478.4",
                           "478.6", "2000", ""}) {
        auto skipped = screen_below_the_clock(false, song, at);
        auto stepped = screen_below_the_clock(true, song, at);
        ASSERT_FALSE(stepped.empty()) << at;
        EXPECT_TRUE(skipped == stepped) << "at " << at;
    }
    auto split = split_song();
    for (const char* at : {"30", "1000", "5400", ""}) {
        EXPECT_TRUE(screen_below_the_clock(false, split, at) == screen_below_the_clock(true, split, at)) << at;
    }
}

TEST(VirtualTime, TheRenderIsTheSameFrameForFrame) {
    // Half a minute, the tempo slower and then faster inside a gap.
    std::string song = song_of("render_gaps.mid", 96,
                               {"0: 90 3C 7F | 3000: 80 3C 00 | 0: 90 40 50 | 2000: 80 40 00 | 0: FF 2F 00",
                                "1000: FF 51 03 0F 42 40 | 1500: FF 51 03 03 0D 40 | 0: C1 05 | 1: 91 43 60 | "
                                "500: 81 43 00 | 0: FF 2F 00"});
    std::string skipped_wav = temp_dir() + "/skipped.wav", stepped_wav = temp_dir() + "/stepped.wav";
    TavrikRun skipped = run_tavrik({"-o", skipped_wav, song});
    TavrikRun stepped = run_stepping({"-o", stepped_wav, song});
    ASSERT_EQ(skipped.status, 0) << skipped.err;
    ASSERT_EQ(stepped.status, 0) << stepped.err;
    std::string a = slurp(skipped_wav), b = slurp(stepped_wav);
    EXPECT_GT(a.size(), 44100u * 4 * 20);
    EXPECT_TRUE(a == b) << a.size() << " and " << b.size() << " bytes";
    unlink(skipped_wav.c_str());
    unlink(stepped_wav.c_str());
}

}  // namespace
