// The trace mode as a user runs it: build/tavrik --trace FILE.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/smf.h"
#include "tests/tavrik_run.h"

namespace {

using TraceRun = TavrikRun;

TraceRun trace(const std::string& argument) { return run_tavrik({"--trace", argument}); }

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

std::string closing_lines(const std::string& stamp) {
    std::string out;
    char text[512];
    for (int c = 0; c < 16; ++c) {
        snprintf(text, sizeof text, "%s B%X\n%s 7B\n%s 00\n%s B%X\n%s 78\n%s 00\n", stamp.c_str(), c, stamp.c_str(),
                 stamp.c_str(), stamp.c_str(), c, stamp.c_str(), stamp.c_str());
        out += text;
    }
    return out;
}

uint64_t us(uint64_t counts) { return counts * 1000000 / 1193180; }

TEST(Trace, EveryByteWithItsPassAndVirtualTime) {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")};
    std::string path = write_song("simple.mid", smf_bytes(smf));
    TraceRun r = trace(path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string first = "1 " + std::to_string(us(6201));
    std::string off = "97 " + std::to_string(us(97 * 6201));
    std::string end = "98 " + std::to_string(us(98 * 6201));  // the pass that ended the track
    EXPECT_EQ(r.out, first + " 90\n" + first + " 3C\n" + first + " 40\n" + off + " 80\n" + off + " 3C\n" + off +
                         " 00\n" + closing_lines(end));
}

TEST(Trace, TempoChangesTheLengthOfTheFollowingTicks) {
    Smf smf;
    smf.tracks = {track("0: FF 51 03 01 86 A0 | 2: F8 | 0: FF 51 03 0F 42 40 | 1: F9")};
    TraceRun r = trace(write_song("tempo.mid", smf_bytes(smf)));
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> l = lines(r.out);
    ASSERT_GE(l.size(), 2u);
    // Pass 1 at 6201 counts; 1240 for passes 2 and 3; then 12403 (1000000 us).
    EXPECT_EQ(l[0], "3 " + std::to_string(us(6201 + 2 * 1240)) + " F8");
    EXPECT_EQ(l[1], "4 " + std::to_string(us(6201 + 2 * 1240 + 12403)) + " F9");
}

TEST(Trace, LongTicksAtASmallTimeBaseKeepTheirLength) {
    Smf smf;
    smf.division = 4;  // 148837 counts a tick at 120 bpm
    smf.tracks = {track("4: F8 | 0: FF 2F 00")};
    TraceRun r = trace(write_song("slow.mid", smf_bytes(smf)));
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> l = lines(r.out);
    ASSERT_FALSE(l.empty());
    // Five ticks of a quarter of a quarter note at 120 bpm, about 625 ms; the
    // 16 low bits of each tick alone would give a fifth of that.
    EXPECT_EQ(l[0], "5 " + std::to_string(us(5 * 148836)) + " F8");
}

TEST(Trace, LoadErrorsGoToStandardErrorWithStatusOne) {
    Smf format2;
    format2.format = 2;
    format2.tracks = {track("0: FF 2F 00")};
    std::string bad = write_song("bad.mid", smf_bytes(format2));
    mkdir((temp_dir() + "/dir.mid").c_str(), 0755);
    // The player's own memory file: it opens, and a read at offset 0 fails.
    symlink("/proc/self/mem", (temp_dir() + "/mem.mid").c_str());
    const struct {
        std::string argument, message;
    } cases[] = {
        {temp_dir() + "/absent", "Cannot open file '" + temp_dir() + "/absent.mid'\n"},
        {bad, "Invalid file format\n"},
        {write_song("empty.mid", {}), "Invalid file format\n"},
        {temp_dir() + "/dir.mid", "Cannot open file '" + temp_dir() + "/dir.mid'\n"},  // a directory
        {temp_dir() + "/mem.mid", "Cannot open file '" + temp_dir() + "/mem.mid'\n"},  // opens, reads fail
    };
    for (const auto& c : cases) {
        TraceRun r = trace(c.argument);
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Trace, ArgumentIsCompletedWithMid) {
    Smf smf;
    smf.tracks = {track("0: F8 | 0: FF 2F 00")};
    std::string path = write_song("completed.mid", smf_bytes(smf));
    TraceRun r = trace(path.substr(0, path.size() - 4));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 97u);
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> files;
    std::vector<std::string> dirs = {CORPUS_DIR};
    while (!dirs.empty()) {
        std::string dir = dirs.back();
        dirs.pop_back();
        DIR* d = opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "MANIFEST.tsv") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) dirs.push_back(path);
            else files.push_back(path);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(TraceCorpus, EverySongPlaysOrFailsWithItsLoadError) {
    std::vector<std::string> files = corpus_files();
    if (files.empty()) GTEST_SKIP() << "no corpus beside the checkout";
    static const std::regex line_form("[0-9]+ [0-9]+ [0-9A-F]{2}");
    int played = 0;
    for (const std::string& file : files) {
        TraceRun r = trace(file);
        if (r.status == 1) {
            EXPECT_TRUE(r.err == "Invalid file format\n" || r.err == "Not enough memory\n") << file << ": " << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << file << ": " << r.err;
        ++played;
        std::vector<std::string> l = lines(r.out);
        ASSERT_GE(l.size(), 96u) << file;
        for (const std::string& line : l) ASSERT_TRUE(std::regex_match(line, line_form)) << file << ": " << line;
        std::string stamp = l.back().substr(0, l.back().size() - 3);
        std::string tail;
        for (size_t i = l.size() - 96; i < l.size(); ++i) tail += l[i] + "\n";
        EXPECT_EQ(tail, closing_lines(stamp)) << file;
        EXPECT_EQ(trace(file).out, r.out) << file << ": a second run differs";
    }
    EXPECT_GT(played, int(files.size()) / 2);
}

TEST(TraceCorpus, ARiffWrappedSongIsNotTaken) {
    std::string rmi = std::string(CORPUS_DIR) + "/containers/midly__Beethoven.rmi";
    if (access(rmi.c_str(), R_OK) != 0) GTEST_SKIP();
    TraceRun r = trace(rmi);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Invalid file format\n");
}

}  // namespace
