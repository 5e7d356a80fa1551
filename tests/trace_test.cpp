// The trace mode as a user runs it: build/tavrik --trace FILE.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"
#include "tests/support/unifont_hex.h"

namespace {

using TraceRun = TavrikRun;

// `options` go before the file.
TraceRun trace(const std::string& argument, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--trace");
    options.push_back(argument);
    return run_tavrik(options);
}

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

struct TracedLine {
    uint32_t pass;
    uint64_t us;
    std::string hex;
};
std::vector<TracedLine> traced_lines(const std::string& out) {
    std::vector<TracedLine> v;
    std::istringstream in(out);
    TracedLine l;
    while (in >> l.pass >> l.us >> l.hex) v.push_back(l);
    return v;
}

// At half the tempo the trace lasts twice as long, at double the tempo half
// as long, every byte as it was.
TEST(Trace, TheTempoOptionScalesTheTracesLength) {
    std::string song = std::string(TEST_DATA_DIR) + "/songs/easyrpg__Battle_1.mid";
    std::vector<TracedLine> at100 = traced_lines(trace(song).out);
    ASSERT_GT(at100.size(), 1000u);
    for (int percent : {50, 200}) {
        std::vector<TracedLine> scaled = traced_lines(trace(song, {"--tempo=" + std::to_string(percent)}).out);
        ASSERT_EQ(scaled.size(), at100.size()) << percent;
        for (size_t i = 0; i < scaled.size(); ++i) ASSERT_EQ(scaled[i].hex, at100[i].hex) << percent << " " << i;
        double expected = double(at100.back().us) * 100 / percent;
        EXPECT_NEAR(double(scaled.back().us), expected, expected * 0.001) << percent;
    }
}

// A scaled tick is rarely a whole number of timer counts: its fraction is
// carried, so that a long song keeps its scaled length within a tick. Each
// tick lasts 3739 counts at the song's own tempo.
TEST(Trace, TheTempoOptionKeepsALongSongsLengthWithinATick) {
    std::string song = write_song("long.mid", smf_bytes({0, 96, -1, 6, {track(
        "0: FF 51 03 04 99 91 | 0: 90 3C 40 | 100000: 80 3C 00 | 0: FF 2F 00")}}));
    auto note_length = [](const std::vector<TracedLine>& t) {
        uint64_t on = 0;
        for (const TracedLine& l : t) {
            if (l.hex == "90") on = l.us;
            if (l.hex == "80") return double(l.us - on);
        }
        return 0.0;
    };
    double at100 = note_length(traced_lines(trace(song).out));
    ASSERT_NEAR(at100, 100000 * 3739 / 1.19318, 1000.0);
    for (int percent : {400, 200, 150, 75, 33}) {
        double scaled = note_length(traced_lines(trace(song, {"--tempo=" + std::to_string(percent)}).out));
        double tick = 3739.0 * 100 / percent / 1.19318;  // microseconds
        EXPECT_NEAR(scaled, at100 * 100 / percent, tick) << percent;
    }
}

// Keys scripted for the trace: a pause at its moment, the song standing
// still until the key again, the pedal given back; then a seek on.
TEST(Trace, ScriptedKeysPauseAndSeekInVirtualTime) {
    std::string song = write_song("keys.mid", smf_bytes({0, 96, -1, 6, {track(
        "0: B2 40 7F | 0: 92 3C 40 | 192: 82 3C 00 | 1920: C2 07 | 0: 92 3E 40 | 192: 82 3E 00 | 0: FF 2F 00")}}));
    TraceRun r = trace(song, {"--key=0.5s:space", "--key=1500ms:space", "--key=2s:right"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<TracedLine> t = traced_lines(r.out);
    ASSERT_EQ(t.size(), 6u + 192 + 3 + 3 + 192 + 11 + 3 + 96);
    // Paused in the pass after the first clock tick from 0.5 s on: the pedals
    // up, All Notes Off.
    EXPECT_GE(t[6].us, 500000u);
    EXPECT_LT(t[6].us, 565000u);
    std::string first_channel;
    for (size_t i = 6; i < 18; ++i) first_channel += t[i].hex;
    EXPECT_EQ(first_channel, "B04000B04200B04500B07B00");
    // Resumed at 1.5 s: channel 3's pedal down again, and the note's end a
    // second later than it would have been.
    EXPECT_GE(t[198].us, 1500000u);
    EXPECT_EQ(t[198].hex + t[199].hex + t[200].hex, "B2407F");
    EXPECT_EQ(t[201].hex + t[202].hex + t[203].hex, "823C00");
    EXPECT_NEAR(double(t[201].us - t[198].us), 1000000.0 - double(t[6].us - 0), 60000.0);
    // Ten seconds on from about a second in: past the second note's start, so
    // its program comes in the chase (its bank and the pedal with it), the
    // note is not replayed, and its end follows.
    std::string chase;
    for (size_t i = 204 + 192; i < t.size() - 96; ++i) chase += t[i].hex;
    EXPECT_EQ(chase, "B20000B22000C207B2407F823E00");
}

// The reset of the options first, nothing while it is held, and at least
// the exclusive hold after every F7 of the song.
TEST(Trace, TheResetAndTheHoldsInTheTrace) {
    std::string song = std::string(TEST_DATA_DIR) + "/conformance/jazzsoft__test-sysex-gs-40-1x-15-drum-part-change.mid";
    std::vector<TracedLine> t = traced_lines(trace(song, {"--reset=gs", "--reset-wait=150", "--sysex-wait=40"}).out);
    ASSERT_GT(t.size(), 11u);
    std::string first;
    for (int i = 0; i < 11; ++i) first += t[i].hex;
    EXPECT_EQ(first, "F04110421240007F0041F7");
    EXPECT_GE(t[11].us - t[10].us, 150000u);
    int holds = 0;
    for (size_t i = 11; i + 1 < t.size(); ++i) {
        if (t[i].hex != "F7") continue;
        ++holds;
        EXPECT_GE(t[i + 1].us - t[i].us, 40000u) << i;
    }
    EXPECT_GE(holds, 2);
}

// A reset is an exclusive message too: --sysex-wait holds after the song's
// own GS reset and after the one --reset sends, and after a reset the longer
// of the two holds is kept.
TEST(Trace, TheExclusiveHoldAlsoFollowsResetsTheLongerWins) {
    std::string song = write_song("reset_hold.mid", smf_bytes({0, 96, -1, 6, {track(
        "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7 | 0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")}}));
    const struct {
        std::vector<std::string> options;
        uint32_t at_least_ms;
    } cases[] = {
        {{"--sysex-wait=200"}, 200},
        {{"--reset-wait=50", "--sysex-wait=200"}, 200},
        {{"--reset-wait=300", "--sysex-wait=100"}, 300},
        {{"--reset=gs", "--sysex-wait=250"}, 250},  // --reset's own wait is 100
    };
    for (const auto& c : cases) {
        std::vector<TracedLine> t = traced_lines(trace(song, c.options).out);
        std::string said = c.options.back();
        // Every reset's F7 is followed by the hold before the next byte.
        int resets = 0;
        for (size_t i = 0; i + 1 < t.size() && t[i].hex != "90"; ++i) {
            if (t[i].hex != "F7") continue;
            ++resets;
            EXPECT_GE(t[i + 1].us - t[i].us, c.at_least_ms * 1000u) << said << " at line " << i;
        }
        EXPECT_EQ(resets, c.options[0] == "--reset=gs" ? 2 : 1) << said;
    }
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

// Seventeen gaps of 0x0FFFFFFF ticks: the passes go past 2^32 and their
// numbers go on with them.
TEST(Trace, PassNumbersGoOnPast2To32) {
    std::string events = "0: F8";
    for (int i = 0; i < 17; ++i) events += " | 268435455: F8";
    Smf smf;
    smf.tracks = {track(events + " | 0: FF 2F 00")};
    std::vector<TracedByte> traced = trace_of(write_song("gaps.mid", smf_bytes(smf)));
    ASSERT_EQ(traced.size(), 18u + 96);
    for (uint64_t k = 0; k <= 17; ++k) EXPECT_EQ(traced[k].pass, 1 + k * 0x0FFFFFFFull) << k;
    EXPECT_GT(traced[17].pass, uint64_t(1) << 32);
    EXPECT_GT(traced[17].us, traced[16].us);
}

TEST(Trace, LoadErrorsGoToStandardErrorWithStatusOne) {
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    std::string bad = write_song("bad.mid", smf_bytes(format3));
    mkdir((temp_dir() + "/dir.mid").c_str(), 0755);
    mkfifo((temp_dir() + "/fifo.mid").c_str(), 0644);
    // The player's own memory file: it opens, and a read at offset 0 fails.
    symlink("/proc/self/mem", (temp_dir() + "/mem.mid").c_str());
    const struct {
        std::string argument, message;
    } cases[] = {
        // The name as typed, before ".mid" was added to it.
        {temp_dir() + "/absent", "No such file or directory"},
        {bad, "Invalid file format: a MIDI file format other than 0, 1 and 2"},
        {write_song("empty.mid", {}), "Invalid file format: no MIDI header at offset 0 or 128"},
        {temp_dir() + "/dir.mid", "Is a directory"},
        // No writer: no wait.
        {temp_dir() + "/fifo.mid", "Not a regular file"},
        // It opens, and reads fail.
        {temp_dir() + "/mem.mid", "Input/output error"},
    };
    for (const auto& c : cases) {
        TraceRun r = trace(c.argument);
        EXPECT_EQ(r.status, 1) << c.argument;
        EXPECT_EQ(r.err, "tavrik: " + c.argument + ": " + c.message + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// Why a file is no song, after the screen's message; and a song of more than
// 32 tracks plays its first 32, with a note that says so.
TEST(Trace, TheReasonAFileIsRefusedFollowsItsMessage) {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 0: FF 2F 00")};
    Bytes song = smf_bytes(smf);
    Bytes cut(song.begin(), song.begin() + 12);
    Bytes behind_64 = song;
    behind_64.insert(behind_64.begin(), 64, 0);
    Bytes wave = {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 0, 0, 0, 0};
    Bytes no_data = riff_rmid(song);
    memcpy(no_data.data() + 12, "DATA", 4);
    Bytes past_the_end = riff_rmid(song);
    past_the_end.pop_back();
    Smf format7 = smf;
    format7.format = 7;
    const struct {
        const char* name;
        Bytes file;
        std::string reason;
    } cases[] = {
        {"text.mid", Bytes(200, 'x'), "no MIDI header at offset 0 or 128"},
        {"behind64.mid", behind_64, "no MIDI header at offset 0 or 128"},
        {"cut.mid", cut, "the file ends inside its MIDI header"},
        {"format7.mid", smf_bytes(format7), "a MIDI file format other than 0, 1 and 2"},
        {"wave.rmi", wave, "a RIFF file that holds no MIDI data"},
        {"nodata.rmi", no_data, "a RIFF file that holds no MIDI data"},
        {"past.rmi", past_the_end, "a RIFF file that holds no MIDI data"},
        {"cut.rmi", riff_rmid(cut), "the file ends inside its MIDI header"},
    };
    for (const auto& c : cases) {
        std::string path = write_song(c.name, c.file);
        TraceRun r = trace(path);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, "tavrik: " + path + ": Invalid file format: " + c.reason + "\n");
        EXPECT_EQ(r.out, "");
    }
    Smf forty;
    for (int i = 0; i < 40; ++i) forty.tracks.push_back(track(std::to_string(i) + ": F8 | 0: FF 2F 00"));
    std::string many = write_song("forty.mid", smf_bytes(forty));
    TraceRun r = trace(many);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tavrik: " + many + ": more than 32 tracks: the first 32 play\n");
    EXPECT_EQ(lines(r.out).size(), 32u + 96) << "one F8 from each of the first 32 tracks";
}

TEST(Trace, ASongFileOver2GiBIsOneThatDoesNotFit) {
    // A sparse file: a song's header, then nothing up to 2 GiB and a byte.
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 0: FF 2F 00")};
    std::string path = write_song("huge.mid", smf_bytes(smf));
    ASSERT_EQ(truncate(path.c_str(), (off_t(1) << 31) + 1), 0);
    TraceRun r = trace(path);
    unlink(path.c_str());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: " + path + ": Not enough memory\n");
    EXPECT_EQ(r.out, "");
}

// The trace with standard output sent where it cannot be written.
TraceRun trace_to(const std::string& song, const std::string& out_redirection) {
    std::string err = temp_dir() + "/unwritten.err";
    std::string cmd = std::string(tavrik_binary()) + " --trace '" + song + "' " + out_redirection + " 2>" + err;
    int raw = system(cmd.c_str());
    return TraceRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), "", slurp(err)};
}

TEST(Trace, ATraceThatCannotBeWrittenIsAnError) {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")};
    std::string song = write_song("unwritten.mid", smf_bytes(smf));
    TraceRun full = trace_to(song, ">/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "tavrik: cannot write the trace: No space left on device\n");
    TraceRun closed = trace_to(song, ">&-");
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "tavrik: cannot write the trace: Bad file descriptor\n");
}

TEST(Trace, APathLongerThanThePathBufferIsOneThatCannotBeOpened) {
    std::string path = temp_dir() + "/" + std::string(5000, 'a');
    TraceRun r = trace(path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: " + path + ": File name too long\n") << "the reason of its own, not the last file's";
    EXPECT_EQ(r.out, "");
}

TEST(Trace, TracksThatNeverEndWithinTheImageEndWhereItDoes) {
    // No End of Track, and a chunk that claims more bytes than the file has.
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 10: 3C 00 | 5: F0 20 41")};
    Bytes file = smf_bytes(smf);
    file[14 + 6] = 0x7F;  // the chunk length, far past the end
    TraceRun r = trace(write_song("endless.mid", file));
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> l = lines(r.out);
    ASSERT_EQ(l.size(), 8u + 96);
    EXPECT_EQ(l[6].substr(0, 3), "16 ");  // F0 and what the file holds of it, on tick 16
    EXPECT_EQ(l[7].substr(0, 3), "16 ");
    EXPECT_EQ(l[7].substr(l[7].size() - 2), "41");
    EXPECT_EQ(l[8].substr(0, 3), "17 ");  // the track ends on the next tick
}

TEST(Trace, ArgumentIsCompletedWithMid) {
    Smf smf;
    smf.tracks = {track("0: F8 | 0: FF 2F 00")};
    write_song("completed.mid", smf_bytes(smf));
    TraceRun r = trace("completed");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 97u);
}

// Every song under tests/data.
std::vector<std::string> data_files() { return files_under(TEST_DATA_DIR); }

TEST(TraceCorpus, EverySongPlaysOrFailsWithItsLoadError) {
    std::vector<std::string> files = data_files();
    ASSERT_FALSE(files.empty()) << TEST_DATA_DIR;
    static const std::regex line_form("[0-9]+ [0-9]+ [0-9A-F]{2}");
    int played = 0;
    for (const std::string& file : files) {
        TraceRun r = trace(file);
        if (r.status == 1) {
            static const std::regex invalid_with_its_reason(
                "tavrik: .*: (Invalid file format: (no MIDI header at offset 0 or 128|a RIFF file that holds no MIDI "
                "data|the file ends inside its MIDI header|a MIDI file format other than 0, 1 and 2)|Not enough "
                "memory)\n");
            EXPECT_TRUE(r.err.rfind("tavrik: " + file + ": ", 0) == 0 && std::regex_match(r.err, invalid_with_its_reason))
                << file << ": " << r.err;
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

// With -v each song's length is said: the whole seconds its trace lasts at its
// own tempo, whatever speed and holds the run asks for.
TEST(TraceCorpus, TheLengthSaidIsWhatTheTraceLastsAtTheSongsOwnTempo) {
    std::vector<std::string> files = data_files();
    files.push_back(std::string(SONGS_DIR) + "/demo.mid");
    int said = 0;
    for (const std::string& file : files) {
        TraceRun plain = trace(file);
        if (plain.status != 0) continue;
        std::vector<std::string> l = lines(plain.out);
        ASSERT_FALSE(l.empty()) << file;
        const std::string& last = l.back();
        size_t gap = last.find(' ');
        uint64_t seconds = std::stoull(last.substr(gap + 1, last.find(' ', gap + 1) - gap - 1)) / 1000000;
        char length[16];
        snprintf(length, sizeof length, "%02u:%02u", unsigned(seconds / 60), unsigned(seconds % 60));
        for (std::vector<std::string> options : {std::vector<std::string>{"-v"},
                                                 std::vector<std::string>{"-v", "--tempo=200", "--sysex-wait=500"}}) {
            TraceRun r = trace(file, options);
            EXPECT_EQ(r.status, 0) << file;
            std::regex facts("tavrik: " + std::regex_replace(file, std::regex("[.+]"), "\\$&") +
                             ": format [0-2], [0-9]+ tracks?, [0-9]+ ticks per quarter note, " + length + "\n");
            EXPECT_TRUE(std::regex_search(r.err, facts)) << file << " " << options.size() << " options: " << r.err;
        }
        ++said;
    }
    EXPECT_GT(said, int(files.size()) / 2);
}

// A damaged song says what is wrong on standard error, a line for each kind,
// and plays what is there, with status 0; the trace is what the bytes there
// give.
TEST(Trace, ADamagedSongIsSaidAndPlaysWhatIsThere) {
    std::ifstream in(std::string(TEST_DATA_DIR) + "/songs/easyrpg__Battle_1.mid", std::ios::binary);
    Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 1000u);
    Bytes first_kb(whole.begin(), whole.begin() + 1000);
    Bytes trailing = whole;
    trailing.insert(trailing.end(), {0, 0});
    Smf unended;
    unended.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00"), track("0: 91 40 40 | 96: 81 40 00")};
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::string> said;
    } cases[] = {
        {"cut.mid", first_kb, {"the file ends inside track 2 of 8: played what was there"}},
        {"trailing.mid", trailing, {"2 bytes after the last track: not played"}},
        {"unended.mid", smf_bytes(unended), {"track 2 of 2 does not end with End of Track: played what was there"}},
        {"whole.mid", whole, {}},
    };
    for (const auto& c : cases) {
        std::string path = write_song(c.name, c.file);
        TraceRun r = trace(path);
        EXPECT_EQ(r.status, 0) << c.name;
        std::string said;
        for (const std::string& line : c.said) said += "tavrik: " + path + ": " + line + "\n";
        EXPECT_EQ(r.err, said) << c.name;
        EXPECT_GT(lines(r.out).size(), 96u) << c.name << ": what is there plays";
    }
}

TEST(Trace, ARiffWrappedSongTracesAsTheSongItself) {
    std::string plain = std::string(TEST_DATA_DIR) + "/conformance/jazzsoft__test-running-status-sysex.mid";
    std::ifstream in(plain, std::ios::binary);
    Bytes song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(song.size(), 14u);
    TraceRun expected = trace(plain);
    ASSERT_EQ(expected.status, 0);
    // An odd song, so that the data chunk has its pad byte.
    Smf odd;
    odd.tracks = {track("0: 90 3C 40 | 96: 80 3C 00 | 0: C0 05 | 0: FF 2F 00")};
    for (const Bytes& s : {song, smf_bytes(odd)}) {
        TraceRun want = trace(write_song("plain.mid", s));
        TraceRun r = trace(write_song("riff.rmi", riff_rmid(s)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want.out);
    }
    EXPECT_EQ(trace(write_song("plain.mid", song)).out, expected.out);
}

// The lines of a trace as (pass, byte), the closing bytes left out.
std::vector<std::pair<uint32_t, std::string>> passes_and_bytes(const std::string& out) {
    std::vector<std::pair<uint32_t, std::string>> v;
    std::vector<std::string> l = lines(out);
    for (size_t i = 0; i + 96 < l.size(); ++i) {
        std::istringstream in(l[i]);
        uint32_t pass;
        uint64_t at;
        std::string byte;
        in >> pass >> at >> byte;
        EXPECT_EQ(at, us(uint64_t(pass) * 6201)) << "120 beats a minute throughout: " << l[i];
        v.push_back({pass, byte});
    }
    return v;
}

TEST(Trace, AFormatTwoSongTracesAsItsFirstTrackThenItsSecond) {
    std::string path = std::string(TEST_DATA_DIR) + "/conformance/jazzsoft__test-2-tracks-type-2.mid";
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 22u);
    ASSERT_EQ(file[9], 2);
    // Each track alone, as a song of format 0.
    std::vector<std::string> alone;
    for (size_t at = 14; at + 8 <= file.size();) {
        size_t length = size_t(file[at + 4]) << 24 | size_t(file[at + 5]) << 16 | size_t(file[at + 6]) << 8 | file[at + 7];
        Bytes data(file.begin() + long(at + 8), file.begin() + long(at + 8 + length));
        alone.push_back(write_song("track" + std::to_string(alone.size()) + ".mid", smf_bytes({0, 96, -1, 6, {data}})));
        at += 8 + length;
    }
    ASSERT_EQ(alone.size(), 2u);
    TraceRun first = trace(alone[0]), second = trace(alone[1]), both = trace(path);
    ASSERT_EQ(both.status, 0) << both.err;
    // The second starts on the pass that ends the first, as its first tick.
    uint32_t first_end = uint32_t(std::stoul(lines(first.out).back()));
    auto expected = passes_and_bytes(first.out);
    for (auto [pass, byte] : passes_and_bytes(second.out)) expected.push_back({first_end - 1 + pass, byte});
    EXPECT_EQ(passes_and_bytes(both.out), expected);
    EXPECT_GT(expected.size(), 40u);
    uint32_t second_end = uint32_t(std::stoul(lines(second.out).back()));
    std::string stamp = std::to_string(first_end - 1 + second_end) + " " + std::to_string(us(uint64_t(first_end - 1 + second_end) * 6201));
    std::vector<std::string> l = lines(both.out);
    std::string tail;
    for (size_t i = l.size() - 96; i < l.size(); ++i) tail += l[i] + "\n";
    EXPECT_EQ(tail, closing_lines(stamp));
}

// ---- Screenshots -------------------------------------------------------------

struct Shot {
    TraceRun run;
    PngImage image;
    bool written;
};

Shot screenshot(const std::string& song, const std::string& at = "") {
    static int n = 0;
    const std::string png = temp_dir() + "/shot" + std::to_string(n++) + ".png";
    Shot s;
    std::vector<std::string> options = {"--screenshot", png};
    if (!at.empty()) options.insert(options.end(), {"--at", at});
    s.run = trace(song, options);
    s.written = png_read(png, &s.image);
    unlink(png.c_str());
    return s;
}

// Pixels x0 to x1 of screen line y, '#' white and '.' black.
std::string shot_row(const PngImage& image, int y, int x0, int x1) {
    std::string out;
    for (int x = x0; x <= x1; ++x) out += image.pixel(x, y) ? '#' : '.';
    return out;
}

std::string bar(int n) { return std::string(n, '#') + std::string(31 - n, '.'); }

TEST(TraceScreenshot, TheChannelsAtTheMomentAsked) {
    Smf smf;  // a loud note held for ten seconds, channel 1 at volume 64
    smf.tracks = {track("0: B0 07 40 | 0: 90 3C 7F | 1920: 80 3C 00 | 0: FF 2F 00")};
    std::string song = write_song("held.mid", smf_bytes(smf));

    Shot early = screenshot(song, "0.1");
    ASSERT_EQ(early.run.status, 0) << early.run.err;
    ASSERT_TRUE(early.written);
    EXPECT_EQ(early.image.width, 640u);
    EXPECT_EQ(early.image.height, 200u);
    EXPECT_EQ(early.image.bit_depth, 1);
    // The first moment at or after 0.1 s is the clock tick at 0.114 s, the
    // third (the first comes with the first interrupt): 127 - 3 x 8 = 103
    // gives 25 pixels.
    EXPECT_EQ(shot_row(early.image, 50, 394, 424), bar(25));
    EXPECT_EQ(shot_row(early.image, 50, 434, 464), bar(16));
    EXPECT_EQ(shot_row(early.image, 58, 394, 424), bar(0));
    EXPECT_EQ(early.run.out, trace(song).out) << "the trace itself is unchanged";

    Shot later = screenshot(song, "5");
    EXPECT_EQ(shot_row(later.image, 50, 394, 424), bar(0)) << "the level has decayed";
    EXPECT_EQ(shot_row(later.image, 50, 434, 464), bar(16));
    Shot end = screenshot(song);
    ASSERT_TRUE(end.written);
    EXPECT_EQ(shot_row(end.image, 50, 434, 464), bar(16));
    for (int x = 389; x <= 589; x += 40) EXPECT_TRUE(end.image.pixel(x, 100)) << "rule at " << x;
}

TEST(TraceScreenshot, ALoadErrorGivesTheFrameWithItsMessageBox) {
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    std::string path = write_song("bad_shot.mid", smf_bytes(format3));
    Shot s = screenshot(path);
    EXPECT_EQ(s.run.status, 1);
    EXPECT_EQ(s.run.err, "tavrik: " + path + ": Invalid file format: a MIDI file format other than 0, 1 and 2\n");
    ASSERT_TRUE(s.written);
    EXPECT_EQ(shot_row(s.image, 96, 208, 431), "...." + std::string(216, '#') + "....");
    EXPECT_EQ(shot_row(s.image, 120, 210, 429), "..##" + std::string(212, '.') + "##..");
}

TEST(TraceScreenshot, BadOptionsAndUnwritableFilesAreReported) {
    Smf smf;
    smf.tracks = {track("0: FF 2F 00")};
    std::string song = write_song("options.mid", smf_bytes(smf));
    const std::vector<std::string> bad[] = {
        {"--at", "3"}, {"--screenshot", "x.png", "--at", "soon"}, {"--screenshot", "x.png", "--at", "-1"}};
    for (const auto& options : bad) {
        TraceRun r = trace(song, options);
        EXPECT_EQ(r.status, 2) << options[1];
        EXPECT_EQ(r.err.rfind("tavrik: ", 0), 0u) << options[1];
        EXPECT_NE(r.err.find("Try 'tavrik --help' for more.\n"), std::string::npos) << options[1];
    }
    TraceRun r = trace(song, {"--screenshot", temp_dir() + "/no/such/dir.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: cannot write screenshot '" + temp_dir() + "/no/such/dir.png': No such file or directory\n");
    r = trace(song, {"--screenshot", "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: cannot write screenshot '/dev/full': No space left on device\n");
}

// The title and file name of a Japanese song, drawn with Unifont's glyphs for
// their Shift JIS characters as DOS/V would draw them.
TEST(TraceScreenshot, ShiftJisTitleShowsInUnifont) {
    std::string song = std::string(TEST_DATA_DIR) + "/text-encoding/music21__test04.mid";
    ASSERT_EQ(access(song.c_str(), R_OK), 0) << song;
    auto font = unifont_hex_read("/usr/share/unifont/unifont_jp.hex");
    ASSERT_FALSE(font.empty());
    Shot s = screenshot(song, "1");
    ASSERT_EQ(s.run.status, 0) << s.run.err;
    ASSERT_TRUE(s.written);
    // The trailing blanks of the stored title are one blank.
    auto expect_text = [&](const std::string& utf8, int& byte, int top) {
        for (uint32_t u : utf8_code_points(utf8)) {
            const std::vector<uint8_t>& glyph = font.at(u);
            int width = int(glyph.size()) / 16;
            for (int j = 0; j < 16; ++j)
                for (int b = 0; b < width; ++b)
                    ASSERT_EQ(s.image.rows[size_t(top + j)][size_t(byte + b)], glyph[size_t(j * width + b)])
                        << "U+" << std::hex << u << " line " << std::dec << j;
            byte += width;
        }
    };
    int end = 20;
    expect_text("ベートーベン　交響曲第７番　第２楽章 ", end, 8);
    ASSERT_EQ(end, 57);
    for (int y = 8; y < 24; ++y)
        for (int b = end; b < 80; ++b) EXPECT_EQ(s.image.rows[size_t(y)][size_t(b)], 0) << y << ", " << b;
    int name_end = 0;
    expect_text("/music21__test04.mid", name_end, 32);
}

}  // namespace

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The command line as users of aplaymidi and fluidsynth type it: options in
// any order, long forms, `--`, and a usage error named on standard error.
TEST(CommandLine, EachGivesItsStatusAndFirstLine) {
    Smf smf;
    smf.tracks = {track("0: F8 | 0: FF 2F 00")};
    std::string song = write_song("cli.mid", smf_bytes(smf));
    std::string wav = temp_dir() + "/cli.wav", png = temp_dir() + "/cli.png";
    mkdir((temp_dir() + "/songs.d").c_str(), 0755);
    write_song("songs.d/cli.mid", smf_bytes(smf));
    write_song("as-given", smf_bytes(smf));
    const std::string installed_soundfonts =
        "; SoundFont /usr/share/sounds/sf2/FluidR3_GM.sf2 + /usr/share/sounds/sf2/FluidR3_GS.sf2";
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;  // the first line of each
    } cases[] = {
        {{"--help"}, 0, "Usage: tavrik [OPTION]... SONG|LIST.m3u...", ""},
        {{"-h"}, 0, "Usage: tavrik [OPTION]... SONG|LIST.m3u...", ""},
        {{"-p", temp_dir() + "/not-opened", "--help"}, 0, "Usage: tavrik [OPTION]... SONG|LIST.m3u...", ""},
        {{"--version"}, 0, "tavrik 0.10", ""},
        {{"-V"}, 0, "tavrik 0.10", ""},
        {{}, 0, "Lorvane, Tavrik version 0.10", ""},
        {{"--trace", song}, 0, "1 5197 F8", ""},
        {{song, "--trace"}, 0, "1 5197 F8", ""},
        {{"--trace", "--", song}, 0, "1 5197 F8", ""},
        // A silent song's tail is the one window of the ring-out that finds it silent.
        {{song, "-o", wav}, 0, wav + ": 0.03 s (1482 frames at 44100 Hz, stereo, 16-bit WAV), silent; tail 0.02 s" + installed_soundfonts, ""},
        {{"--output=" + wav, "--tail=1", song}, 0, wav + ": 1.01 s (44558 frames at 44100 Hz, stereo, 16-bit WAV), silent; tail 1.00 s" + installed_soundfonts, ""},
        {{"--trace", "--tail=1", song}, 2, "", "tavrik: --tail is for -o"},
        {{"-o", wav, "--tail=-1", song}, 2, "", "tavrik: bad tail '-1' (0 to 3600 seconds)"},
        // Virtual time runs as fast as it can: what would repeat for ever is refused at once.
        {{"-o", wav, "-r", song}, 2, "", "tavrik: -o with -r repeats for ever; give -r N"},
        {{"--trace", "--repeat", song}, 2, "", "tavrik: --trace with -r repeats for ever; give -r N"},
        {{"--trace", "--loop-points", song}, 2, "", "tavrik: --trace with --loop-points loops for ever; give -r N"},
        {{"-o", wav, "--loop-points", song}, 2, "", "tavrik: -o with --loop-points loops for ever; give -r N"},
        {{"--trace", "--loop-points", "-r2", song}, 0, "1 5197 F8", ""},
        {{"--bogus", song}, 2, "", "tavrik: unrecognized option '--bogus'"},
        {{song, "-p"}, 2, "", "tavrik: option requires an argument -- 'p'"},
        {{"--trace", song, "-o", wav}, 2, "", "tavrik: --trace and -o cannot go together"},
        {{"--trace", song, song}, 2, "", "tavrik: --trace takes one song"},
        {{"-o", wav}, 2, "", "tavrik: -o takes one song"},
        {{"--trace", "-p", "x", song}, 2, "", "tavrik: -p plays in real time; --trace and -o do not"},
        {{"--screenshot", png, song}, 2, "", "tavrik: --screenshot needs --trace or -o"},
        {{"--at", "3", "--trace", song}, 2, "", "tavrik: --at needs --screenshot"},
        {{"--trace", "--screenshot=" + png, "--at=soon", song}, 2, "", "tavrik: bad time 'soon' for --at"},
        {{"-d", "x", song}, 2, "", "tavrik: bad delay 'x'"},
        {{"-g", "11", song}, 2, "", "tavrik: bad gain '11'"},
        {{"-p", "a", "-p", "b", song}, 2, "", "tavrik: -p names the one output; it was given more than once"},
        {{"-g", "1", "-p", "x", song}, 2, "", "tavrik: -g sets the built-in sound module's gain; -p names another output"},
        {{"-q", "-v", song}, 2, "", "tavrik: -q and -v cannot go together"},
        {{"--quiet", "--verbose", song}, 2, "", "tavrik: -q and -v cannot go together"},
        {{"-q", "-o", wav, song}, 0, "", ""},
        {{"--quiet", "--trace", song}, 0, "1 5197 F8", ""},
        // ".mid" goes only to a last component without '.', and not to a
        // name that exists as given.
        {{"--trace", temp_dir() + "/songs.d/cli"}, 0, "1 5197 F8", ""},
        {{"--trace", temp_dir() + "/as-given"}, 0, "1 5197 F8", ""},
        {{"-o", temp_dir() + "/x.mp3", song}, 2, "", "tavrik: -o: the file must end in .wav, .flac or .ogg"},
        // The options of the playing song.
        {{"--trace", "--tempo=200", song}, 0, "1 2598 F8", ""},
        {{"--trace", "--tempo=24", song}, 2, "", "tavrik: bad tempo '24' (25 to 400 percent)"},
        {{"--trace", "--tempo=100.5", song}, 2, "", "tavrik: bad tempo '100.5' (25 to 400 percent)"},
        {{"--trace", "--tempo=2e2", song}, 0, "1 2598 F8", ""},
        {{"--trace", "--tempo=399.9999999", song}, 2, "", "tavrik: bad tempo '399.9999999' (25 to 400 percent)"},
        {{"--shuffle=4294967294.5", song}, 2, "", "tavrik: bad seed '4294967294.5' for --shuffle"},
        {{"--trace", "--sysex-wait=0.25", song}, 2, "", "tavrik: bad wait '0.25' (0 to 60000 milliseconds)"},
        {{"--trace", "--repeat=0", song}, 2, "", "tavrik: bad repeat count '0'"},
        {{"--trace", "-r2", song}, 0, "1 5197 F8", ""},
        {{"--trace", "--reset=mt32", song}, 2, "", "tavrik: bad reset 'mt32' (gm, gs, xg or none)"},
        {{"--trace", "--reset=GS", song}, 0, "1 5197 F0", ""},
        {{"--trace", "--reset-wait=-1", song}, 2, "", "tavrik: bad wait '-1' (0 to 60000 milliseconds)"},
        {{"--trace", "--sysex-wait=60001", song}, 2, "", "tavrik: bad wait '60001' (0 to 60000 milliseconds)"},
        {{"--trace", "--key=2:space", song}, 2, "", "tavrik: bad key '2:space' for --key"},
        {{"--trace", "--key=2s:pgup", song}, 2, "", "tavrik: bad key '2s:pgup' for --key"},
        {{"--key=2s:space", song}, 2, "", "tavrik: --key is for --trace and -o; in real time keys are typed"},
        // Paused at the start: the notes silenced, and the song never plays.
        {{"--trace", "--key=0s:space", song}, 0, "1 5197 B0", ""},
    };
    for (const auto& c : cases) {
        TavrikRun r = run_tavrik(c.arguments);
        std::string line;
        for (const std::string& a : c.arguments) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << r.err;
        EXPECT_EQ(first_line(r.out), c.out) << line;
        EXPECT_EQ(first_line(r.err), c.err) << line;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Try 'tavrik --help' for more.\n"), std::string::npos) << line;
        }
    }
}

// The help fits a terminal of 80 columns.
TEST(CommandLine, TheHelpFitsEightyColumns) {
    TavrikRun r = run_tavrik({"--help"});
    ASSERT_EQ(r.status, 0);
    ASSERT_GT(r.out.size(), 1000u);
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 80u) << r.out.substr(start, end - start);
    EXPECT_EQ(start, r.out.size()) << "every line ends";
}

// A script holds 256 keys: the last of them is obeyed, one more is refused
// rather than dropped.
TEST(CommandLine, MoreKeysThanAScriptHoldsAreAUsageError) {
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 960: 80 3C 00 | 0: FF 2F 00")};
    std::string song = write_song("keys.mid", smf_bytes(smf));
    for (int later : {255, 256}) {
        std::vector<std::string> arguments = {"--trace"};
        for (int i = 0; i < later; ++i) arguments.push_back("--key=60s:>");
        arguments.push_back("--key=1s:esc");
        arguments.push_back(song);
        TavrikRun r = run_tavrik(arguments);
        if (later == 255) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.find(" 80 3C"), std::string::npos) << "Esc at 1 s ended the song";
        } else {
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(first_line(r.err), "tavrik: more than 256 --key options");
            EXPECT_EQ(r.out, "");
        }
    }
}

}  // namespace

namespace {

// Linux names are UTF-8: the status screen shows them in Shift JIS as DOS/V
// would, a character Shift JIS lacks by a plain stand-in (never its bytes
// read as other characters), and a name already in Shift JIS (not UTF-8) as
// its bytes.
TEST(TraceScreenshot, Utf8NamesShowAsTheirCharacters) {
    auto font = unifont_hex_read("/usr/share/unifont/unifont_jp.hex");
    ASSERT_FALSE(font.empty());
    Smf smf;
    smf.tracks = {track("0: F8 | 0: FF 2F 00")};
    const struct {
        std::string name, shown;  // the file's name, and what the screen shows of it (in UTF-8)
    } cases[] = {
        {"ファンファーレ.mid", "ファンファーレ.mid"},
        {"\x83\x74\x83\x40\x83\x93\x83\x74\x83\x40\x81\x5B\x83\x8C.mid", "ファンファーレ.mid"},
        {"Für Elise.mid", "Fur Elise.mid"},
        {"Łódź Straße.mid", "Lodz Strasse.mid"},
        {"Cafe\u0301 ♪ \U0001F3B5.mid", "Cafe ♪ ?.mid"},  // a combining accent, a note Shift JIS has, an emoji
        {"Ελλάδα €.mid", "Ελλ?δα ?.mid"},                 // Greek it has, without the accented letters
    };
    for (const auto& c : cases) {
        Shot s = screenshot(write_song(c.name, smf_bytes(smf)));
        ASSERT_EQ(s.run.status, 0) << s.run.err;
        ASSERT_TRUE(s.written);
        int byte = 0;
        for (uint32_t u : utf8_code_points("/" + c.shown)) {
            const std::vector<uint8_t>& glyph = font.at(u);
            int width = int(glyph.size()) / 16;
            // A double-byte character has a wide cell, a narrow glyph centred in it.
            bool wide_cell = u >= 0x80 && !(u >= 0xFF61 && u <= 0xFF9F);
            for (int j = 0; j < 16; ++j) {
                uint8_t row[2] = {glyph[size_t(j * width)], width == 2 ? glyph[size_t(j * 2 + 1)] : uint8_t(0)};
                if (wide_cell && width == 1) {
                    row[1] = uint8_t(row[0] << 4);
                    row[0] = uint8_t(row[0] >> 4);
                }
                for (int b = 0; b < (wide_cell ? 2 : 1); ++b)
                    ASSERT_EQ(s.image.rows[size_t(32 + j)][size_t(byte + b)], row[b])
                        << c.shown << ": U+" << std::hex << u << " line " << std::dec << j;
            }
            byte += wide_cell ? 2 : 1;
        }
    }
}

}  // namespace
