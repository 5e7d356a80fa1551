// The render mode as a user runs it: build/tavrik -o FILE.wav SONG.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/host/host_render.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"

namespace {

// Runs the tavrik program on small songs and checks its exit status, its messages and the files it
// leaves. Songs are written as event text, which one_track turns into MIDI file bytes; render and
// render_with store them, run the program and read the WAV back. Expected lengths are counted in
// timer passes, turned into frames by frame_at, with render_tail_frames added on top. The level
// and silent helpers then judge ranges of frames in what was read. The tests share one temporary
// directory, so an old output is unlinked wherever it could be mistaken for a new one. The
// SoundFont tests also change the process environment, which Environment puts back at the end of
// its scope.
enum : size_t { wav_header_bytes = 44 };  // the canonical header of 16-bit PCM

struct Wav {
    std::string header;  // the 44 bytes as written
    std::vector<int16_t> samples;  // left and right interleaved
    size_t frames() const { return samples.size() / 2; }
};

// A file shorter than a header gives an empty Wav, with no header and no frames, so a test that
// expects no output can simply check that samples is empty.
Wav read_wav(const std::string& path) {
    std::string file = slurp(path);
    Wav w;
    if (file.size() < wav_header_bytes) return w;
    w.header = file.substr(0, wav_header_bytes);
    // Samples are little-endian. The uint8_t casts stop a negative char from spreading its sign
    // over the other byte: FE FF becomes 0xFFFE, which is -2. A lone last byte is dropped by the i
    // + 1 bound.
    for (size_t i = wav_header_bytes; i + 1 < file.size(); i += 2)
        w.samples.push_back(int16_t(uint8_t(file[i]) | uint8_t(file[i + 1]) << 8));
    return w;
}

struct Render {
    TavrikRun run;
    Wav wav;
};

// Runs tavrik with -o, then `options`, then the song, which has to come last. The name serves both
// the .mid and the .wav, so a second call with the same name replaces the files of the first.
Render render(const std::string& name, const Bytes& song, std::vector<std::string> options = {}) {
    std::string wav_path = temp_dir() + "/" + name + ".wav";
    // Without this, a run that fails before it opens its output would leave an earlier call's WAV
    // to be read as its own; several tests call render in a loop with one name.
    unlink(wav_path.c_str());
    std::vector<std::string> arguments = {"-o", wav_path};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(write_song(name + ".mid", song));
    Render r{run_tavrik(arguments), {}};
    r.wav = read_wav(wav_path);
    return r;
}

// Events are "delta: bytes" parts joined by " | ", the delta in decimal ticks and the bytes in
// hex: "96: 90 3C 64" is a note-on 96 ticks after the event before it.
Bytes one_track(const std::string& events) {
    Smf smf;
    smf.tracks = {track(events)};
    return smf_bytes(smf);
}

// The frame at which a pass at `counts` timer counts plays.
uint64_t frame_at(uint64_t counts) { return counts * 44100 / 1193180; }

// RMS level of frames [from, to) in dB below full scale.
double level(const Wav& w, size_t from, size_t to) {
    // The sum is divided by the size of the range asked for, not by the samples found, so frames
    // past the end of the file count as silence. The range must not be empty, as the divisor would
    // be zero.
    double sum = 0;
    for (size_t i = 2 * from; i < 2 * to && i < w.samples.size(); ++i) sum += double(w.samples[i]) * w.samples[i];
    // Full scale is 32768, so a constant 16384 gives 0.25 and about -6 dB, and -40 dB is an RMS of
    // about 328. The 1e-30 keeps log10 away from zero: pure silence reads as -300 dB.
    return 10 * log10(sum / (2.0 * double(to - from)) / (32768.0 * 32768.0) + 1e-30);
}

// Exact zeros are required, not just a low level. A range past the end of the file is silent too,
// so check the number of frames first.
bool silent(const Wav& w, size_t from, size_t to) {
    for (size_t i = 2 * from; i < 2 * to && i < w.samples.size(); ++i)
        if (w.samples[i] != 0) return false;
    return true;
}

// Writes the low `bytes` bytes of v, lowest first: 44100 is 0xAC44, so four bytes come out as 44
// AC 00 00.
void put_le(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(char(v >> (8 * i)));
}

// Builds the expected header independently of the program, for a comparison byte by byte.
std::string header_for(uint32_t frames) {
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 bytes of header, plus 4 bytes a
    // frame (two channels of two bytes).
    put_le(h, 36 + 4 * frames, 4);
    h += "WAVEfmt ";
    put_le(h, 16, 4);
    put_le(h, 1, 2);  // PCM
    put_le(h, 2, 2);
    put_le(h, 44100, 4);
    put_le(h, 44100 * 4, 4);
    put_le(h, 4, 2);
    put_le(h, 16, 2);
    h += "data";
    put_le(h, 4 * frames, 4);
    return h;
}

TEST(Render, LengthIsTheSongsVirtualTimePlusTheTail) {
    const struct {
        const char* events;
        uint64_t end_counts;  // virtual time of the pass that ended the track
    } cases[] = {
        {"96: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00", 194 * 6201},
        {"0: FF 2F 00", 1 * 6201},
        // The tempo takes effect from the second tick on: 1 s a quarter note.
        {"0: FF 51 03 0F 42 40 | 50: F8 | 0: FF 2F 00", 6201 + 51 * 12403},
    };
    for (const auto& c : cases) {
        Render r = render("length", one_track(c.events), {"--tail=1"});
        ASSERT_EQ(r.run.status, 0) << c.events << ": " << r.run.err;
        EXPECT_EQ(r.run.err, "");
        uint32_t frames = uint32_t(frame_at(c.end_counts) + 44100);
        EXPECT_EQ(r.wav.frames(), frames) << c.events;
        EXPECT_EQ(r.wav.header, header_for(frames)) << c.events;
    }
}

TEST(Render, SilentBeforeTheFirstNoteAndSoundingWhileItPlays) {
    Render r = render("note", one_track("96: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"), {"--tail=1"});
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    size_t on = frame_at(97 * 6201), off = frame_at(193 * 6201), end = frame_at(194 * 6201);
    ASSERT_EQ(r.wav.frames(), end + 44100);
    EXPECT_TRUE(silent(r.wav, 0, on));
    // The synth starts a note at its next block of 64 frames.
    EXPECT_GT(level(r.wav, on + 64, on + 4410), -40.0);
    EXPECT_GT(level(r.wav, off - 4410, off), -50.0);
    // The release is heard after the song's end, All Sound Off only after the tail.
    EXPECT_GT(level(r.wav, end, end + 4410), -70.0);
}

int16_t loudest(const Wav& w, size_t from, size_t to) {
    int16_t most = 0;
    for (size_t i = 2 * from; i < 2 * to && i < w.samples.size(); ++i) {
        int16_t m = int16_t(w.samples[i] < 0 ? -w.samples[i] : w.samples[i]);
        if (m > most) most = m;
    }
    return most;
}

// "; tail 1.23 s" of the summary, in seconds; -1 without one.
double summary_tail(const std::string& summary) {
    size_t at = summary.find("; tail ");
    return at == std::string::npos ? -1 : atof(summary.c_str() + at + 7);
}

// Without --tail the module rings on after the song's last event until its
// output falls below -90 dBFS (one step of a 16-bit sample), 10 s at most.
TEST(Render, TheTailRingsOutUntilTheModuleFallsSilent) {
    const struct {
        const char* name;
        const char* events;
        double least, most;  // the tail's length in seconds
    } cases[] = {
        // A piano note released at the end: its release and the reverb.
        {"released", "0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00", 0.3, 9.0},
        // Left sounding: the tear-down's All Notes Off releases it first.
        {"left on", "0: 90 3C 64 | 96: FF 2F 00", 0.3, 9.0},
        // An organ held by its pedal never dies away: the tail stops at 10 s.
        {"held", "0: C0 13 | 0: B0 40 7F | 0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00", 10.0, 10.0},
        // Nothing sounds at the end: one window of the ring-out.
        {"silent", "96: FF 2F 00", 1024 / 44100.0, 1024 / 44100.0},
    };
    for (const auto& c : cases) {
        Render r = render("ring", one_track(c.events));
        ASSERT_EQ(r.run.status, 0) << c.name << r.run.err;
        Render tailless = render("tailless", one_track(c.events), {"--tail=0"});
        EXPECT_EQ(summary_tail(tailless.run.out), 0.0) << c.name;
        size_t end = r.wav.frames(), song_end = tailless.wav.frames();
        ASSERT_GE(end, song_end) << c.name;
        EXPECT_EQ(std::vector<int16_t>(r.wav.samples.begin(), r.wav.samples.begin() + 2 * song_end), tailless.wav.samples)
            << c.name << ": the song itself is the same";
        double tail = double(end - song_end) / 44100;
        EXPECT_GE(tail, c.least - 1e-6) << c.name;
        EXPECT_LE(tail, c.most + 1e-6) << c.name;
        EXPECT_NEAR(summary_tail(r.run.out), tail, 0.005) << c.name << r.run.out;
        if (c.most < 10.0) {
            EXPECT_LE(loudest(r.wav, end - 1024, end), 1) << c.name << ": it ends below -90 dBFS";
            if (tail > 0.05) EXPECT_GE(loudest(r.wav, end - 2048, end - 1024), 1) << c.name << ": and no later";
        } else {
            EXPECT_GT(level(r.wav, end - 4410, end), -60.0) << c.name << ": still sounding at the cut";
        }
    }
}

// Esc, Enter and a final pause typed into a render end the song where they
// come, with the tail after it, status 0, and the summary says so.
TEST(Render, AKeyThatStopsTheSongEndsTheFileThereWithItsTail) {
    // Notes every half second for 20 s.
    std::string events;
    for (int i = 0; i < 40; ++i) events += "0: 90 3C 64 | 96: 80 3C 00 | ";
    Bytes song = one_track(events + "0: FF 2F 00");
    const struct {
        const char* key;
        const char* said;
    } cases[] = {{"esc", "Esc"}, {"enter", "Enter"}, {"space", "a pause"}};
    for (const auto& c : cases) {
        Render r = render("stopped", song, {std::string("--key=5s:") + c.key});
        ASSERT_EQ(r.run.status, 0) << c.key << r.run.err;
        size_t at = r.run.out.find(std::string("; ended by ") + c.said + " at ");
        ASSERT_NE(at, std::string::npos) << c.key << r.run.out;
        double stopped = atof(r.run.out.c_str() + at + strlen("; ended by  at ") + strlen(c.said));
        EXPECT_GE(stopped, 5.0) << c.key;
        EXPECT_LT(stopped, 5.06) << c.key << ": at the clock tick that saw the key";
        double tail = summary_tail(r.run.out);
        EXPECT_GT(tail, 0.1) << c.key;
        EXPECT_NEAR(double(r.wav.frames()), (stopped + tail) * 44100, 0.01 * 44100) << c.key;
        EXPECT_GT(level(r.wav, 4 * 44100, 5 * 44100), -50.0) << c.key << ": the song played to the key";
    }
    Render whole = render("whole", song);
    EXPECT_EQ(whole.run.out.find("; ended by "), std::string::npos) << whole.run.out;
}

// Keys scripted for the render: a pause of a second makes it a second longer
// and silent while it lasts, the notes going on after it.
TEST(Render, AScriptedPauseIsSilentAndAsLongAsItLasts) {
    // Each note lasts 384 ticks, four quarter notes, which is about 2 s at the default tempo. The
    // pause from 1 s to 2 s falls inside the first note and moves the start of the second from
    // about 2 s to about 3 s.
    Bytes song = one_track("0: 90 3C 60 | 384: 80 3C 00 | 0: 90 40 60 | 384: 80 40 00 | 0: FF 2F 00");
    Render straight = render("unpaused", song);
    // The same key pauses and resumes, so the two presses a second apart make one pause.
    Render paused = render("paused", song, {"--key=1s:space", "--key=2s:space"});
    ASSERT_EQ(paused.run.status, 0) << paused.run.err;
    double longer = double(paused.wav.frames()) - double(straight.wav.frames());
    // The tolerance is 2646 frames, or 0.06 s.
    EXPECT_NEAR(longer, 44100.0, 44100.0 * 0.06) << "the second paused, to the clock tick";
    // Half a second into the pause the note has rung out; after it the
    // second note sounds.
    EXPECT_LT(level(paused.wav, 66150, 88200), -60.0);
    EXPECT_GT(level(paused.wav, 44100 * 3, 44100 * 3 + 4410), -50.0);
}

// A signal ends a render as it ends playback: the song stops, the file is
// closed whole with its length in its header, and the process ends by the
// signal.
TEST(Render, ASignalEndsTheRenderWithItsFileWhole) {
    // An hour of notes: far more than is rendered before the signal.
    std::string events;
    for (int i = 0; i < 3600; ++i) events += "0: 90 3C 64 | 192: 80 3C 00 | ";
    std::string song = write_song("signalled.mid", one_track(events + "0: FF 2F 00"));
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        std::string wav = temp_dir() + "/signalled.wav";
        unlink(wav.c_str());
        pid_t pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stdout);
            execl(tavrik_binary(), "tavrik", "-o", wav.c_str(), song.c_str(), (char*)nullptr);
            _exit(127);
        }
        // Once some of it is written, however slowly the machine goes.
        struct stat st;
        for (int i = 0; i < 6000 && !(stat(wav.c_str(), &st) == 0 && st.st_size > 1000000); ++i) usleep(10000);
        kill(pid, sig);
        int raw = 0;
        waitpid(pid, &raw, 0);
        ASSERT_TRUE(WIFSIGNALED(raw)) << sig << " " << raw;
        EXPECT_EQ(WTERMSIG(raw), sig);
        Wav w = read_wav(wav);
        ASSERT_GT(w.frames(), 44100u) << sig;
        EXPECT_LT(w.frames(), 3600u * 44100) << sig << ": it ended early";
        EXPECT_EQ(w.header, header_for(uint32_t(w.frames()))) << sig << ": the header gives its length";
        EXPECT_LE(loudest(w, w.frames() - 1024, w.frames()), 1) << sig << ": and it rang out";
    }
}

TEST(Render, SysexReachesTheModuleAcrossRealTimeBytes) {
    // GS: part 2 (channel 2) becomes a rhythm part, whose drum set maps
    // nothing to key 100; as a melodic part it plays a piano there.
    const struct {
        // The byte after F0 is the length of what follows, F7 included: 0A is 10 bytes, and 0C
        // counts the F8 and FE put in between as well. The 18 before F7 is the checksum of address
        // and data: 40 + 12 + 15 + 01 = 68, and 80 - 68 = 18 in hex. It does not cover the device
        // byte, so the message with 11 in place of 10 is still well formed.
        const char* sysex;
        bool sounds;
    } cases[] = {
        {"", true},
        {"0: F0 0A 41 10 42 12 40 12 15 01 18 F7 | ", false},
        {"0: F0 0C 41 10 42 F8 12 40 12 15 FE 01 18 F7 | ", false},
        // The same message for another device is not for this module.
        {"0: F0 0A 41 11 42 12 40 12 15 01 18 F7 | ", true},
    };
    for (const auto& c : cases) {
        Render r = render("rhythm", one_track(std::string(c.sysex) + "0: C1 00 | 10: 91 64 64 | 96: 81 64 00 | 0: FF 2F 00"));
        ASSERT_EQ(r.run.status, 0) << c.sysex << r.run.err;
        // The sysex and the program change at delta 0 share the first pass, so a note 10 ticks
        // later plays in pass 11 whether or not there is a sysex.
        size_t on = frame_at(11 * 6201);
        EXPECT_EQ(level(r.wav, on + 64, on + 4410) > -60.0, c.sounds) << c.sysex;
    }
}

TEST(Render, PrintsWhatItWrote) {
    Render r = render("summary", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"), {"--tail=1"});
    ASSERT_EQ(r.run.status, 0);
    std::string path = temp_dir() + "/summary.wav";
    uint64_t frames = frame_at(98 * 6201) + 44100;
    char expected[512];
    snprintf(expected, sizeof expected, "%s: %.2f s (%u frames at 44100 Hz, stereo, 16-bit WAV), peak ", path.c_str(),
             double(frames) / 44100, unsigned(frames));
    EXPECT_EQ(r.run.out.substr(0, strlen(expected)), expected);
    EXPECT_NE(r.run.out.find(" dBFS, RMS "), std::string::npos) << r.run.out;
}

TEST(Render, QuietSaysNothingAndVerboseAlsoTheSong) {
    std::string song = write_song("said.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    std::string wav = temp_dir() + "/said.wav";
    TavrikRun quiet = run_tavrik({"-q", "--tail=1", "-o", wav, song});
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_EQ(read_wav(wav).frames(), frame_at(98 * 6201) + 44100) << "the file is written all the same";
    TavrikRun verbose = run_tavrik({"--verbose", "-o", wav, song});
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.out.substr(0, wav.size() + 2), wav + ": ") << "the summary as ever";
    EXPECT_EQ(verbose.err, "tavrik: " + song + ": format 1, 1 track, 96 ticks per quarter note, 00:00\n");
}

TEST(Render, ErrorsGiveStatusOneAndAClearMessage) {
    std::string song = write_song("ok.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    std::string bad = write_song("bad.mid", smf_bytes(format3));
    std::string out = temp_dir() + "/never.wav";
    const struct {
        std::string wav, song, message;
        // True for /dev/full, a device that is there before and after the run, so the check that
        // no file exists must be skipped for it.
        bool wav_made;
    } cases[] = {
        {out, temp_dir() + "/absent", "tavrik: " + temp_dir() + "/absent: No such file or directory\n", false},
        {out, bad, "tavrik: " + bad + ": Invalid file format: a MIDI file format other than 0, 1 and 2\n", false},
        {temp_dir() + "/no-such-dir/x.wav", song,
         "tavrik: cannot write file '" + temp_dir() + "/no-such-dir/x.wav': No such file or directory\n", false},
        {"/dev/full", song, "tavrik: cannot write file '/dev/full': No space left on device\n", true},
    };
    for (const auto& c : cases) {
        // The first two cases share this path, so a file left by one must not be blamed on the
        // other.
        unlink(out.c_str());
        TavrikRun r = run_tavrik({"-o", c.wav, c.song});
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        struct stat st;
        if (!c.wav_made) {
            EXPECT_NE(stat(c.wav.c_str(), &st), 0) << c.wav;
        }
    }
}

// A disk that fills while an output is written (here a file size limit of
// 1024 bytes: the write fails as on a full disk). A file that this run made
// for the output is removed; one that was there before is left as the failure
// left it. The message says which, and the status is 1.
TEST(Render, AnOutputThatCannotBeWrittenToTheEndRemovesOnlyAFileItMade) {
    std::string song = write_song("full.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    // The length 2000 covers the 1999 data bytes and the closing F7. The message has to be this
    // long so that the MIDI output passes the 1024-byte limit; the bytes of a single note would
    // fit under it.
    std::string exclusive = "0: F0 " + hex_text(vlq(2000));
    for (int i = 0; i < 1999; ++i) exclusive += " 11";
    std::string big = write_song("big.mid", one_track(exclusive + " F7 | 0: FF 2F 00"));
    // Each case must fail on the output named last. The screenshot case therefore sends its sound
    // to /dev/null, where the file size limit does not apply, and leaves the screenshot as the
    // only file that can hit it.
    const struct {
        const char* what;
        std::vector<std::string> arguments;  // the output's path comes after them
        std::string song;
        const char* message;  // the output's path and reason come after it
    } cases[] = {
        {"sound file", {"-o"}, song, "tavrik: cannot write file '"},
        {"screenshot", {"-o", "/dev/null", "--screenshot"}, song, "tavrik: cannot write screenshot '"},
        {"path output", {"-p"}, big, "tavrik: MIDI output failed: "},
    };
    const std::string before = "there before";
    for (const auto& c : cases) {
        // Both rounds use one path: first with no file there, then with a 12-byte file put there
        // before the run.
        for (bool existed : {false, true}) {
            std::string path = temp_path("full-output");
            unlink(path.c_str());
            if (existed) write_song("full-output", Bytes(before.begin(), before.end()));
            std::vector<std::string> arguments = c.arguments;
            arguments.push_back(path);
            arguments.push_back(c.song);
            TavrikRun r = run_tavrik(arguments, 1024);
            EXPECT_EQ(r.status, 1) << c.what << r.err;
            // The messages that open a quote are completed with the path and the closing quote;
            // the one for MIDI output names no path and goes straight to the reason.
            std::string reason = std::string(strchr(c.message, '\'') ? path + "': " : "") + "File too large";
            std::string said = std::string(c.message) + reason +
                               (existed ? "; the file was there before and is left unfinished\n"
                                        : "; the unfinished file is removed\n");
            EXPECT_EQ(r.err, said) << c.what;
            struct stat st;
            if (existed) {
                EXPECT_EQ(stat(path.c_str(), &st), 0) << c.what;
                // The old content must be gone, which shows that the run had begun writing over
                // the file when it failed.
                EXPECT_NE(slurp(path), before) << c.what << ": the failure left it as it was";
            } else {
                EXPECT_NE(stat(path.c_str(), &st), 0) << c.what << ": the unfinished file is still there";
            }
        }
    }
}

// At 192 ticks a second the first note lasts about 16 days; at about 16.8 s a quarter note the
// second lasts about 68, which makes the twelve weeks. The test covers both a path with no file
// and one with a file to lose.
TEST(Render, ASongTooLongForTheFormatIsRefusedBeforeAnythingIsWritten) {
    // Twelve weeks: a note held for 0x0FFFFFFF ticks at 120 beats a minute,
    // then one held for 2^25 ticks at the slowest tempo.
    std::string song = write_song("days.mid", one_track("0: 90 3C 64 | 268435455: 80 3C 00 | 0: FF 51 03 FF FF FF | "
                                                        "0: 91 3C 64 | 33554432: 81 3C 00 | 0: FF 2F 00"));
    std::string wav = temp_dir() + "/days.wav", kept = temp_dir() + "/kept.wav";
    unlink(wav.c_str());
    write_song("kept.wav", {1, 2, 3});
    for (const std::string& path : {wav, kept}) {
        TavrikRun r = run_tavrik({"-o", path, song});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("tavrik: song too long for a WAV file: '" + path + "' would last "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" days "), std::string::npos) << "the song's length: " << r.err;
        // The limit comes from the 32-bit RIFF size, 36 + 4 * frames: (4294967295 - 36) / 4 rounds
        // down to 1073741814 frames, which at 44100 a second is 06:45:47.
        EXPECT_NE(r.err.find("a WAV file holds at most 06:45:47 (1073741814 frames)"), std::string::npos) << r.err;
    }
    struct stat st;
    EXPECT_NE(stat(wav.c_str(), &st), 0) << "no file is made";
    EXPECT_EQ(slurp(kept), std::string("\x01\x02\x03")) << "nor one overwritten";
}

// The song has to be loaded before the output is opened, as opening it for writing would already
// empty the file.
TEST(Render, AnExistingFileIsLeftAloneWhenTheSongCannotBeLoaded) {
    std::string wav = temp_dir() + "/keep.wav";
    write_song("keep.wav", {1, 2, 3});
    TavrikRun r = run_tavrik({"-o", wav, temp_dir() + "/absent.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(wav), std::string("\x01\x02\x03"));
}

}  // namespace

namespace {

// A loud chord: at a high gain the module's output passes full scale.
Bytes loud_chord() {
    // Six keys at full velocity start together. Only the lowest gets a note-off; the other five
    // are still held when the track ends.
    return one_track("0: 90 30 7F | 0: 90 37 7F | 0: 90 3C 7F | 0: 90 40 7F | 0: 90 43 7F | 0: 90 48 7F | "
                     "96: 80 30 00 | 0: FF 2F 00");
}

TEST(Render, GainScalesTheModuleAndClippingIsCounted) {
    std::string song = write_song("loud.mid", loud_chord());
    std::string quiet = temp_dir() + "/quiet.wav", loud = temp_dir() + "/loud.wav";
    TavrikRun q = run_tavrik({"-o", quiet, song});
    TavrikRun l = run_tavrik({"--gain=5", "-o", loud, song});
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(q.out.find("clipped"), std::string::npos) << q.out;
    EXPECT_NE(l.out.find(" samples clipped (lower the gain with -g)"), std::string::npos) << l.out;
    // The chord starts in the first pass, at frame 229, and the synth may take up to one block of
    // 64 frames more.
    size_t on = frame_at(6201) + 64;
    // 10 dB is a bit over three times the amplitude. A lower bound is used because clipping holds
    // the loud render below what the gain alone would give.
    EXPECT_GT(level(read_wav(loud), on, on + 4410), level(read_wav(quiet), on, on + 4410) + 10);
}

TEST(Render, StandardOutputGetsTheWavAndTheSummaryGoesToStandardError) {
    std::string song = write_song("piped.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    std::string direct = temp_dir() + "/direct.wav";
    ASSERT_EQ(run_tavrik({"-o", direct, song}).status, 0);
    TavrikRun piped = run_tavrik({"-o", "-", song});  // standard output is a file here: written in place
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, slurp(direct));
    // rfind with position 0 can match only at the start, so this tests for a prefix: the summary
    // names the output as "-".
    EXPECT_EQ(piped.err.rfind("-: ", 0), 0u) << piped.err;
    // Into a pipe, which cannot seek back to the sizes: the same bytes.
    std::string command = std::string(tavrik_binary()) + " -o - '" + song + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string through;
    char buffer[4096];
    // The length is passed to append because WAV data contains zero bytes, which would end a C
    // string early.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) through.append(buffer, n);
    // pclose waits for the command and returns its exit status, so this also checks that tavrik
    // succeeded when writing to a pipe.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(through, slurp(direct));
}

TEST(Render, FlacAndOggByTheirExtension) {
    std::string song = write_song("formats.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    for (const char* name : {"/f.flac", "/f.ogg"}) {
        std::string out = temp_dir() + name;
        TavrikRun r = run_tavrik({"-o", out, song});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string file = slurp(out);
        // name[3] is the first letter of the extension, 'f' or 'o', and picks the four bytes that
        // open a FLAC or an Ogg file.
        EXPECT_EQ(file.substr(0, 4), std::string(name[3] == 'f' ? "fLaC" : "OggS")) << name;
    }
}

TEST(Render, AScreenshotThatCannotBeWrittenIsFoundBeforeRendering) {
    std::string song = write_song("shot.mid", one_track("0: 90 3C 64 | 96: 80 3C 00 | 0: FF 2F 00"));
    std::string wav = temp_dir() + "/noshot.wav";
    unlink(wav.c_str());
    TavrikRun bad = run_tavrik({"-o", wav, "--screenshot", temp_dir() + "/no/such/dir.png", song});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "tavrik: cannot write screenshot '" + temp_dir() + "/no/such/dir.png': No such file or directory\n");
    EXPECT_NE(access(wav.c_str(), F_OK), 0) << "nothing was rendered";
    std::string png = temp_dir() + "/shot.png";
    TavrikRun good = run_tavrik({"-o", wav, "--tail=1", "--screenshot", png, "--at", "0.5", song});
    ASSERT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("; screenshot " + png), std::string::npos) << good.out;
    EXPECT_EQ(read_wav(wav).frames(), frame_at(98 * 6201) + 44100) << "the tail is whole";
}

}  // namespace

// ---- The built-in sound module's SoundFonts -----------------------------------
namespace {

// The two paths below are built from this one when the program starts, so it must stay defined
// before them.
const std::string system_sf2 = "/usr/share/sounds/sf2";
const std::string small_soundfont = system_sf2 + "/TimGM6mb.sf2";  // Debian's timgm6mb-soundfont
const std::string gm_soundfont = system_sf2 + "/FluidR3_GM.sf2";

// Sets (or, with null, unsets) environment variables for one scope.
struct Environment {
    // The old values are copied into strings, since the pointer from getenv may not survive the
    // setenv that follows. Variables that were not set go into `absent`, so that they are unset
    // again and not left empty.
    std::vector<std::pair<std::string, std::string>> saved;
    std::vector<std::string> absent;
    // Name each variable once: a second entry for it would save the value just set by the first
    // and restore that one.
    Environment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            if (const char* was = getenv(name)) saved.push_back({name, was});
            else absent.push_back(name);
            if (value) setenv(name, value, 1);
            else unsetenv(name);
        }
    }
    ~Environment() {
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        for (const std::string& name : absent) unsetenv(name.c_str());
    }
};

// A piano note and a drum, rendered with `options` before the song.
Render render_with(const std::vector<std::string>& options) {
    static int n = 0;
    std::string wav = temp_dir() + "/soundfont" + std::to_string(n++) + ".wav";
    std::string song = write_song("soundfont.mid", one_track("0: C0 00 | 0: 90 3C 64 | 0: 99 26 64 | 96: 80 3C 00 | "
                                                             "0: 89 26 00 | 0: FF 2F 00"));
    std::vector<std::string> arguments = options;
    arguments.insert(arguments.end(), {"--tail=1", "-o", wav, song});
    Render r{run_tavrik(arguments), read_wav(wav)};
    unlink(wav.c_str());
    return r;
}

// Returns the text between "; SoundFont " (12 characters) and the end of that line, or an empty
// string when the summary names none. With the marker at 40 and the newline at 70 it takes 18
// characters from 52 on.
std::string summary_soundfonts(const TavrikRun& run) {
    size_t at = run.out.find("; SoundFont ");
    return at == std::string::npos ? "" : run.out.substr(at + 12, run.out.find('\n', at) - at - 12);
}

TEST(RenderSoundFont, ANamedSoundFontPlaysInsteadOfTheInstalledOnesAndTheSummaryNamesIt) {
    ASSERT_EQ(access(small_soundfont.c_str(), R_OK), 0) << "tools/install-deps installs timgm6mb-soundfont";
    Render installed = render_with({});
    ASSERT_EQ(installed.run.status, 0) << installed.run.err;
    EXPECT_EQ(summary_soundfonts(installed.run), gm_soundfont + " + " + system_sf2 + "/FluidR3_GS.sf2");
    Render named = render_with({"-s", small_soundfont});
    ASSERT_EQ(named.run.status, 0) << named.run.err;
    EXPECT_EQ(summary_soundfonts(named.run), small_soundfont);
    // The length comes from the song alone, so a different SoundFont may change the samples but
    // not their number.
    ASSERT_EQ(named.wav.frames(), installed.wav.frames());
    EXPECT_NE(named.wav.samples, installed.wav.samples);
    {
        // The inner block limits the variable to these two renders; the second shows that an
        // option on the command line wins over it.
        Environment e{{"TAVRIK_SOUNDFONT", small_soundfont.c_str()}};
        Render from_environment = render_with({});
        EXPECT_EQ(summary_soundfonts(from_environment.run), small_soundfont);
        EXPECT_EQ(from_environment.wav.samples, named.wav.samples);
        Render both = render_with({"--soundfont=" + gm_soundfont});
        EXPECT_EQ(summary_soundfonts(both.run), gm_soundfont) << "-s comes before the environment";
    }
}

TEST(RenderSoundFont, ALaterSoundFontIsStackedOverTheEarlier) {
    Render small = render_with({"-s", small_soundfont});
    Render gm = render_with({"-s", gm_soundfont});
    // If the two SoundFonts sounded alike, the equalities below would hold whatever the order of
    // the stack.
    ASSERT_NE(small.wav.samples, gm.wav.samples);
    Render small_over_gm = render_with({"-s", gm_soundfont, "-s", small_soundfont});
    EXPECT_EQ(summary_soundfonts(small_over_gm.run), gm_soundfont + " + " + small_soundfont);
    EXPECT_EQ(small_over_gm.wav.samples, small.wav.samples) << "the top SoundFont's presets play";
    Render gm_over_small = render_with({"-s", small_soundfont, "-s", gm_soundfont});
    EXPECT_EQ(gm_over_small.wav.samples, gm.wav.samples);
    // The list is separated by colons and its last entry is on top, as with repeated -s. The
    // temporary string lives until the constructor returns, and by then setenv has copied it.
    Environment e{{"TAVRIK_SOUNDFONT", (gm_soundfont + ":" + small_soundfont).c_str()}};
    EXPECT_EQ(render_with({}).wav.samples, small.wav.samples);
}

TEST(RenderSoundFont, ASoundFontThatCannotBeReadOrIsNoneIsNamed) {
    std::string missing = temp_dir() + "/missing.sf2";
    // A MIDI file under an .sf2 name: it can be opened and read, so the failure has to come from
    // its content and gives the "cannot load" message, not "cannot read".
    std::string not_one = write_song("not_a_soundfont.sf2", one_track("0: FF 2F 00"));
    const struct {
        std::vector<std::string> options;
        // Null unsets the variable, so the cases that use -s do not depend on the environment the
        // tests were started in.
        const char* environment;
        std::string message;
    } cases[] = {
        {{"-s", missing}, nullptr, "tavrik: cannot read SoundFont '" + missing + "': No such file or directory\n"},
        {{"-s", small_soundfont, "-s", not_one}, nullptr,
         "tavrik: cannot load SoundFont '" + not_one + "': not a SoundFont that FluidSynth reads\n"},
        {{}, missing.c_str(), "tavrik: cannot read SoundFont '" + missing + "': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        Environment e{{"TAVRIK_SOUNDFONT", c.environment}};
        Render r = render_with(c.options);
        EXPECT_EQ(r.run.status, 1) << c.message;
        EXPECT_EQ(r.run.err, c.message);
        EXPECT_EQ(r.run.out, "");
        EXPECT_TRUE(r.wav.samples.empty()) << "no file is written";
    }
}

TEST(RenderSoundFont, WhenNoneIsFoundTheMessageSaysWhereTavrikLookedAndWhatToInstall) {
    // This folder is not created; the message must list it all the same.
    std::string home = temp_dir() + "/empty-home";
    // Replacing XDG_DATA_DIRS hides the SoundFonts installed on the system. Each of its two
    // folders is searched in sounds/sf2 and in soundfonts, the user's data folder only in
    // soundfonts, which makes the five places in the message.
    Environment e{{"TAVRIK_SOUNDFONT", nullptr}, {"XDG_DATA_HOME", home.c_str()}, {"XDG_DATA_DIRS", "/no/such:/nor/this"}};
    Render r = render_with({});
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.err, "tavrik: no SoundFont found for the built-in sound module in " + home +
                             "/soundfonts, /no/such/sounds/sf2, /no/such/soundfonts, /nor/this/sounds/sf2 or "
                             "/nor/this/soundfonts; install one (Debian: fluid-soundfont-gm), or name one with -s FILE "
                             "or TAVRIK_SOUNDFONT\n");
    EXPECT_TRUE(r.wav.samples.empty());
}

TEST(RenderSoundFont, TheSearchTakesTheUsersFolderAndASoundFontOfAnyName) {
    std::string home = temp_dir() + "/home-with-one";
    mkdir(home.c_str(), 0755);
    mkdir((home + "/soundfonts").c_str(), 0755);
    std::string mine = home + "/soundfonts/Mine.sf2";
    symlink(small_soundfont.c_str(), mine.c_str());
    // A file that is no SoundFont lies beside the link and must be passed over by the search.
    write_song("home-with-one/soundfonts/notes.txt", {'x'});
    // The link leads to the same SoundFont, so this render is what the search has to reproduce
    // sample for sample.
    Render small = render_with({"-s", small_soundfont});
    {
        Environment e{{"TAVRIK_SOUNDFONT", nullptr}, {"XDG_DATA_HOME", home.c_str()}, {"XDG_DATA_DIRS", "/no/such"}};
        Render found = render_with({});
        ASSERT_EQ(found.run.status, 0) << found.run.err;
        EXPECT_EQ(summary_soundfonts(found.run), mine);
        EXPECT_EQ(found.wav.samples, small.wav.samples);
    }
    // The GM and GS names come before any other, wherever they are.
    Environment e{{"TAVRIK_SOUNDFONT", nullptr}, {"XDG_DATA_HOME", home.c_str()}, {"XDG_DATA_DIRS", nullptr}};
    EXPECT_EQ(summary_soundfonts(render_with({}).run), gm_soundfont + " + " + system_sf2 + "/FluidR3_GS.sf2");
}

// A contradiction between options is a usage error: status 2 with a pointer to --help, where a
// failure during the work gives status 1.
TEST(RenderSoundFont, TheTraceHasNoSoundFontToLoad) {
    TavrikRun r = run_tavrik({"--trace", "-s", small_soundfont, write_song("st.mid", one_track("0: FF 2F 00"))});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tavrik: --trace makes no sound; -s has nothing to load\nTry 'tavrik --help' for more.\n");
}

}  // namespace
