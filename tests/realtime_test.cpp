// The player in real time, run as a user runs it: build/tavrik -p FIFO FILE,
// compared with what the trace mode says it must send. Songs are short and
// fast; the times checked have wide margins (timing itself is the bench's).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tests/support/tavrik_run.h"

namespace {

std::string join(const std::vector<std::string>& events) {
    std::string out;
    for (const std::string& e : events) out += (out.empty() ? "" : " | ") + e;
    return out;
}

std::string note_events(int count, int spacing, int first_key) {
    std::vector<std::string> events;
    char text[64];
    for (int i = 0; i < count; ++i) {
        int key = first_key + i % 12;
        snprintf(text, sizeof text, "%d: 90 %02X 40", i ? spacing - 1 : 0, key);
        events.push_back(text);
        snprintf(text, sizeof text, "1: 80 %02X 00", key);
        events.push_back(text);
    }
    return join(events);
}

// About 0.6 s of two tracks at a fast tempo, with running status, an
// exclusive message, controllers and a tempo change on the way.
std::string fast_song() {
    Smf smf;
    smf.tracks = {
        track("0: FF 51 03 01 86 A0 | " + note_events(40, 5, 0x3C) + " | 0: 90 40 50 | 2: 43 50 | 2: 80 40 00 | 0: 43 00 |"
              " 0: F0 05 41 10 42 12 F7 | 0: FF 51 03 00 C3 50 | " + note_events(40, 5, 0x48) + " | 0: FF 2F 00"),
        track("0: C1 05 | 0: B1 07 64 | 50: E1 00 40 | 100: B1 0A 20 | 100: D1 30 | 0: FF 2F 00"),
    };
    return write_song("fast.mid", smf_bytes(smf));
}

// A minute of notes every 31 ms: playback that only something else ends.
std::string long_song() {
    Smf smf;
    smf.tracks = {track(note_events(1000, 6, 0x30) + " | 0: FF 2F 00")};
    return write_song("long.mid", smf_bytes(smf));
}

// What an interrupted playback must have sent: the start of the song, cut
// short, then All Notes Off and All Sound Off, with nothing after them.
void expect_cut_short_then_silenced(const Playback& p, const Bytes& traced, size_t at_least) {
    ASSERT_GE(p.bytes.size(), 96u + at_least);
    EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes());
    Bytes song_part = without_closing(p.bytes);
    Bytes full = without_closing(traced);
    EXPECT_LT(song_part.size(), full.size()) << "the song was cut short";
    EXPECT_TRUE(std::equal(song_part.begin(), song_part.end(), full.begin())) << "the bytes before are the song's";
}

bool has_bytes(const PlayerRun& run, size_t n) { return run.so_far->bytes.size() >= n; }

TEST(RealTime, FifoGetsTheTraceBytesWhenTheyAreDue) {
    std::string song = fast_song();
    std::vector<TracedByte> traced = trace_of(song);
    ASSERT_GT(traced.size(), 400u);
    Playback p = play_to_fifo(song, Stdin::dev_null);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    Bytes expected;
    for (const TracedByte& t : traced) expected.push_back(t.byte);
    ASSERT_EQ(p.bytes, expected);
    // Each byte leaves when its pass sends it: the bytes arrive spread over
    // the song as the trace spreads them, not gathered at the end. (Only a
    // lower bound: a loaded machine may be late, never early.)
    size_t last = traced.size() - 97;
    double virtual_span = double(traced[last].us - traced[0].us) * 1e-6;
    EXPECT_GT(p.arrival[last] - p.arrival[0], 0.9 * virtual_span);
}

TEST(RealTime, OwedInterruptsCatchUpAfterAStall) {
    // 1.25 s of notes every 21 ms. The player is stopped for 2 s early on;
    // on its return the interrupts it owes run back to back, so the song
    // still ends when it was due instead of 2 s late. (Half the stall is
    // allowed for a loaded machine.)
    Smf smf;
    smf.tracks = {track("0: FF 51 03 01 86 A0 | " + note_events(60, 20, 0x3C) + " | 0: FF 2F 00")};
    std::string song = write_song("stall.mid", smf_bytes(smf));
    std::vector<TracedByte> traced = trace_of(song);
    bool stalled = false;
    Playback p = play_to_fifo(song, Stdin::dev_null, [&](PlayerRun& run) {
        if (!stalled && has_bytes(run, 30)) {
            stalled = true;
            kill(run.pid, SIGSTOP);
            usleep(2000000);
            kill(run.pid, SIGCONT);
        }
        return true;
    });
    ASSERT_TRUE(stalled);
    EXPECT_EQ(p.status, 0) << p.err;
    Bytes expected;
    for (const TracedByte& t : traced) expected.push_back(t.byte);
    ASSERT_EQ(p.bytes, expected);
    size_t last = traced.size() - 97;
    double virtual_span = double(traced[last].us - traced[0].us) * 1e-6;
    EXPECT_LT(p.arrival[last] - p.arrival[0], virtual_span + 1.0);
}

TEST(RealTime, EscOnTheTerminalEndsPlaybackOtherKeysDoNot) {
    std::string song = long_song();
    Bytes traced = trace_bytes(song);
    size_t keys_at = 0;
    Playback p = play_to_fifo(song, Stdin::terminal, [&](PlayerRun& run) {
        size_t now = run.so_far->bytes.size();
        if (keys_at == 0 && now >= 30) {
            keys_at = now;
            // Two letters and the up arrow: Space would pause, Left and Right seek.
            EXPECT_EQ(write(run.terminal, "ax\x1b[A", 5), 5);
        } else if (keys_at && now >= keys_at + 30) {
            EXPECT_EQ(write(run.terminal, "\x1b", 1), 1);
            keys_at = size_t(-1) / 2;  // once
        }
        return true;
    });
    ASSERT_FALSE(p.timed_out) << "Esc did not end playback";
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    expect_cut_short_then_silenced(p, traced, 60);
    EXPECT_EQ(p.echoed, "") << "keys are not echoed during playback";
    EXPECT_TRUE(p.terminal_restored);
}

// The playing keys as a terminal sends them: Space pauses (every pedal up and
// All Notes Off, then nothing) and resumes, the right arrow's escape
// sequence seeks on (the notes silenced again, and the song goes on further).
TEST(RealTime, SpaceAndTheArrowsFromTheTerminal) {
    std::string song = long_song();
    Bytes silence;
    for (uint8_t c = 0; c < 16; ++c) {
        uint8_t status = uint8_t(0xB0 + c);
        silence.insert(silence.end(), {status, 0x40, 0x00, status, 0x42, 0x00, status, 0x45, 0x00, status, 0x7B, 0x00});
    }
    int step = 0;
    size_t paused_at = 0;
    double paused_time = 0, resumed_time = 0;
    Playback p = play_to_fifo(song, Stdin::terminal, [&](PlayerRun& run) {
        const Playback& so_far = *run.so_far;
        size_t now = so_far.bytes.size();
        if (step == 0 && now >= 30) {
            EXPECT_EQ(write(run.terminal, " ", 1), 1);
            step = 1;
        } else if (step == 1 && now >= 30 + 96 && std::search(so_far.bytes.begin(), so_far.bytes.end(), silence.begin(),
                                                             silence.end()) != so_far.bytes.end()) {
            paused_at = now;
            paused_time = monotonic_seconds();
            step = 2;
        } else if (step == 2 && monotonic_seconds() - paused_time > 0.5) {
            EXPECT_EQ(now, paused_at) << "nothing while paused";
            resumed_time = monotonic_seconds();
            EXPECT_EQ(write(run.terminal, " ", 1), 1);
            step = 3;
        } else if (step == 3 && now >= paused_at + 30) {
            EXPECT_EQ(write(run.terminal, "\x1b[C", 3), 3);
            step = 4;
        } else if (step == 4 && now >= paused_at + 30 + 96 + 30) {
            EXPECT_EQ(write(run.terminal, "\x1b", 1), 1);
            step = 5;
        }
        return true;
    });
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(step, 5);
    EXPECT_GT(resumed_time, paused_time);
    // Two silences: the pause's and the seek's.
    size_t first = size_t(std::search(p.bytes.begin(), p.bytes.end(), silence.begin(), silence.end()) - p.bytes.begin());
    ASSERT_LT(first, p.bytes.size());
    auto second = std::search(p.bytes.begin() + long(first + 96), p.bytes.end(), silence.begin(), silence.end());
    EXPECT_NE(second, p.bytes.end());
    EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes());
}

// The shell must see the signal (130 after SIGINT), so that a loop over songs
// stops; the module is silenced first all the same.
TEST(RealTime, SignalsEndPlaybackLikeEscThenEndTheProcessByThem) {
    std::string song = long_song();
    Bytes traced = trace_bytes(song);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        bool sent = false;
        Playback p = play_to_fifo(song, Stdin::terminal, [&](PlayerRun& run) {
            if (!sent && has_bytes(run, 30)) {
                sent = true;
                kill(run.pid, sig);
            }
            return true;
        });
        ASSERT_FALSE(p.timed_out) << strsignal(sig);
        EXPECT_EQ(p.status, 128 + sig) << strsignal(sig) << ": " << p.err;
        EXPECT_EQ(p.err, "") << strsignal(sig);
        expect_cut_short_then_silenced(p, traced, 30);
        EXPECT_TRUE(p.terminal_restored) << strsignal(sig);
    }
}

// With -v the lengths of the songs to come are measured while the first
// plays. Measuring the whole list below, 4000 dense songs of 4 MB, before
// stopping would outlast the run's limit: a signal is obeyed at once all the
// same, the module silenced, and no later song is said.
TEST(RealTime, ASignalWhileLengthsAreStillMeasuredEndsTheRunByIt) {
    Bytes events;
    for (int i = 0; i < 500000; ++i) events.insert(events.end(), {0x01, 0x90, 0x3C, 0x40, 0x01, 0x80, 0x3C, 0x00});
    Bytes end = track("0: FF 2F 00");
    events.insert(events.end(), end.begin(), end.end());
    Smf smf;
    smf.tracks = {events};
    std::string song = write_song("dense_4mb.mid", smf_bytes(smf));
    std::string list_text;
    for (int i = 0; i < 4000; ++i) list_text += "dense_4mb.mid\n";
    std::string list = write_song("dense.m3u", Bytes(list_text.begin(), list_text.end()));
    bool sent = false;
    Playback p = play_to_fifo({"-v", list}, Stdin::dev_null, [&](PlayerRun& run) {
        if (!sent && has_bytes(run, 30)) {
            sent = true;
            kill(run.pid, SIGTERM);
        }
        return true;
    });
    ASSERT_TRUE(sent) << p.err;
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 128 + SIGTERM) << p.err;
    ASSERT_GE(p.bytes.size(), 96u + 30u);
    EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes());
    size_t said = 0;
    for (size_t at = 0; (at = p.err.find("ticks per quarter note", at)) != std::string::npos; ++at) ++said;
    EXPECT_EQ(said, 1u) << p.err;
}

TEST(RealTime, ASignalInARunOfLongMessagesEndsPlaybackAfterTheMessageInProgress) {
    // Eight exclusive messages of 60000 bytes at one moment.
    const size_t length = 60000, message = 1 + length;
    Bytes events;
    for (int m = 0; m < 8; ++m) {
        Bytes e = vlq(0);
        e.push_back(0xF0);
        Bytes l = vlq(length);
        e.insert(e.end(), l.begin(), l.end());
        for (size_t i = 0; i + 1 < length; ++i) e.push_back(uint8_t((i + m) & 0x7F));
        e.push_back(0xF7);
        events.insert(events.end(), e.begin(), e.end());
    }
    Bytes end = track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00");
    events.insert(events.end(), end.begin(), end.end());
    Smf smf;
    smf.tracks = {events};
    std::string song = write_song("long_messages.mid", smf_bytes(smf));
    Bytes traced = trace_bytes(song);
    bool sent = false;
    Playback p = play_to_fifo(song, Stdin::dev_null, [&](PlayerRun& run) {
        if (!sent && has_bytes(run, 1000)) {
            sent = true;
            kill(run.pid, SIGINT);
            // Nothing more is read for a moment, well within the output's
            // one-second stall limit: the tick thread, which may run at a
            // real-time priority, waits on the full FIFO while the signal's
            // handler gets its turn on a loaded machine, so that the bound
            // below is the program's and not the scheduler's.
            usleep(300000);
        }
        return true;
    });
    ASSERT_TRUE(sent);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 128 + SIGINT) << p.err;
    expect_cut_short_then_silenced(p, traced, message);
    size_t played = p.bytes.size() - 96;
    EXPECT_EQ(played % message, 0u) << "whole messages only";
    EXPECT_LE(played, 2 * message) << "the messages after the one in progress were sent";
}

TEST(RealTime, TwoSignalsInARowEndPlaybackOnce) {
    std::string song = long_song();
    Bytes traced = trace_bytes(song);
    bool sent = false;
    Playback p = play_to_fifo(song, Stdin::terminal, [&](PlayerRun& run) {
        if (!sent && has_bytes(run, 30)) {
            sent = true;
            kill(run.pid, SIGINT);
            kill(run.pid, SIGTERM);
        }
        return true;
    });
    ASSERT_FALSE(p.timed_out);
    EXPECT_TRUE(p.status == 128 + SIGINT || p.status == 128 + SIGTERM) << p.status << " " << p.err;
    expect_cut_short_then_silenced(p, traced, 30);  // one tear-down, nothing after it
    EXPECT_TRUE(p.terminal_restored);
}

TEST(RealTime, HoursOfSilenceStillEndAtOnceOnEsc) {
    // A note, then three hours before its note-off.
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 2073600: 80 3C 00 | 0: FF 2F 00")};
    std::string song = write_song("silence.mid", smf_bytes(smf));
    double esc_at = 0;
    Playback p = play_to_fifo(song, Stdin::terminal, [&](PlayerRun& run) {
        if (esc_at == 0 && has_bytes(run, 3)) {
            esc_at = monotonic_seconds();
            EXPECT_EQ(write(run.terminal, "\x1b", 1), 1);
        }
        return true;
    });
    ASSERT_FALSE(p.timed_out) << "Esc did not end the silence";
    EXPECT_EQ(p.status, 0) << p.err;
    ASSERT_EQ(p.bytes.size(), 3u + 96);
    EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes());
    // At once, not hours later: the bound leaves a loaded machine its time.
    EXPECT_LT(p.arrival.back() - esc_at, 10.0) << "the tear-down followed Esc at once";
}

TEST(RealTime, ClosedStandardInputIsNoKeyboard) {
    std::string song = fast_song();
    Playback p = play_to_fifo(song, Stdin::closed);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.bytes, trace_bytes(song));
}

TEST(RealTime, AnOutputThatGoesAwayEndsPlaybackCleanly) {
    std::string song = long_song();
    Playback p = play_to_fifo(song, Stdin::terminal, [](PlayerRun& run) { return !has_bytes(run, 30); });
    ASSERT_FALSE(p.timed_out) << "the player hung on its dead output";
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "tavrik: MIDI output failed: Broken pipe\n");
    EXPECT_TRUE(p.terminal_restored);
}

TEST(RealTime, FilesAndDevicesByPath) {
    std::string song = fast_song();
    std::string out = temp_dir() + "/out.raw";
    TavrikRun f = run_tavrik({"-p", out, song});
    EXPECT_EQ(f.status, 0) << f.err;
    std::string written = slurp(out);
    EXPECT_EQ(Bytes(written.begin(), written.end()), trace_bytes(song));

    // Verbose, it says what it opened.
    TavrikRun v = run_tavrik({"-v", "-p", out, song});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "tavrik: playing to " + out + ", a file\ntavrik: " + song +
                         ": format 1, 2 tracks, 96 ticks per quarter note, 00:00\n");

    const struct {
        std::string path, reason;
    } cases[] = {
        {temp_dir(), "Is a directory"},
        {temp_dir() + "/absent/out.raw", "No such file or directory"},
    };
    for (const auto& c : cases) {
        TavrikRun bad = run_tavrik({"-p", c.path, song});
        EXPECT_EQ(bad.status, 1);
        // A path is no output that the list would name.
        EXPECT_EQ(bad.err, "tavrik: cannot open MIDI output '" + c.path + "': " + c.reason + "\n");
    }
}

// A reader slower than the line frees a page of a full pipe only now and
// then (4 KB takes 1.3 s at 3,125 bytes a second); as long as it keeps
// reading, the player waits for room and loses nothing.
TEST(RealTimeStartUp, ASlowReaderOfAFullFifoGetsEveryByte) {
    std::string data;
    const uint32_t sysex_length = 16000;  // four times what the pipe holds
    for (uint32_t i = 0; i < sysex_length - 1; ++i) data += "01 ";
    Smf smf;
    // The shortest tick there is: the message leaves some 4.6 bytes a tick.
    smf.tracks = {track("0: FF 51 03 00 00 01 | 0: F0 " + hex_text(vlq(sysex_length)) + " " + data + "F7 | 0: FF 2F 00")};
    std::string song = write_song("slow_reader.mid", smf_bytes(smf));
    const struct {
        bool keeps_reading;  // else it stops for good after its first bytes
    } cases[] = {{true}, {false}};
    for (const auto& c : cases) {
        std::string fifo = temp_path("slow_reader.fifo");
        unlink(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        TavrikRun run{};
        std::thread player([&] { run = run_tavrik({"-p", fifo, song}); });
        int reader = open(fifo.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        fcntl(reader, F_SETPIPE_SZ, 4096);  // one page, full at once
        Bytes got;
        uint8_t buffer[65536];
        // 64 bytes every 20 ms for 2.5 s, about the line's own rate; then the rest at once.
        for (double start = monotonic_seconds(); monotonic_seconds() - start < 2.5;) {
            ssize_t n = read(reader, buffer, 64);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
            if (!c.keeps_reading) break;
            usleep(20000);
        }
        if (c.keeps_reading) {
            for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
        }
        player.join();  // a reader that stopped is given up on after the stall limit
        close(reader);
        if (c.keeps_reading) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(got == trace_bytes(song)) << got.size();
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err, "tavrik: MIDI output failed: it takes no more bytes\n");
        }
    }
}

// A FIFO without a reader holds the player at the start, as writing into one
// from the shell does: the terminal is told, keys typed meanwhile are not
// echoed, Esc ends the wait quietly and a signal as during playback.
TEST(RealTimeStartUp, WaitingForAFifosReaderIsSaidAndEndsOnEscOrASignal) {
    std::string song = fast_song();
    std::string fifo = temp_path("no_reader.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string waiting = "tavrik: waiting for a reader on " + fifo + "\r\n";
    const struct {
        int signal;  // 0: Esc is typed
        int status;
    } cases[] = {{0, 0}, {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        bool ended = false;
        TerminalRun r = run_at_terminal({"-p", fifo, song}, [&](AtTerminal& at) {
            if (ended || at.shown.find(waiting) == std::string::npos) return;
            ended = true;
            EXPECT_EQ(write(at.terminal, "a\r", 2), 2);  // ignored, and not echoed
            usleep(100000);
            if (c.signal) kill(at.pid, c.signal);
            else EXPECT_EQ(write(at.terminal, "\x1b", 1), 1);
        });
        ASSERT_FALSE(r.timed_out) << c.signal;
        EXPECT_TRUE(ended) << r.shown;
        EXPECT_EQ(r.status, c.status) << c.signal;
        EXPECT_EQ(r.shown, waiting) << c.signal;
        EXPECT_TRUE(r.terminal_restored) << c.signal;
    }
    // A reader that comes gets the song.
    int reader = -1;
    TerminalRun r = run_at_terminal({"-p", fifo, song}, [&](AtTerminal& at) {
        if (reader < 0 && at.shown.find(waiting) != std::string::npos) reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    });
    ASSERT_GE(reader, 0) << r.shown;
    EXPECT_EQ(r.status, 0) << r.shown;
    Bytes got(65536);
    ssize_t n = read(reader, got.data(), got.size());
    got.resize(n > 0 ? size_t(n) : 0);
    close(reader);
    EXPECT_EQ(got, trace_bytes(song));
}

// Without a display, the terminal shows one line as the song plays: its name
// and title, the time played and the song's length, the tempo and the bytes
// sent, and it ends with the values the song ended with.
TEST(RealTimeTerminal, TheStatusLineNamesTheSongAndEndsWithItsLastValues) {
    std::string notes;
    for (int i = 0; i < 18; ++i) notes += " | " + std::string(i ? "23" : "0") + ": 90 3C 40 | 1: 80 3C 00";
    Smf smf;
    smf.tracks = {track("0: FF 03 09 4C 69 6E 65 20 54 65 73 74" + notes + " | 0: FF 2F 00")};  // "Line Test"
    std::string song = write_song("line.mid", smf_bytes(smf));
    std::string out = temp_path("line.raw");
    const char* display = getenv("DISPLAY");
    std::string display_before = display ? display : "";
    unsetenv("DISPLAY");  // no window: the terminal's line instead
    TerminalRun r = run_at_terminal({"-p", out, song}, nullptr);
    std::string sent = slurp(out);
    TerminalRun quiet = run_at_terminal({"-q", "-p", out, song}, nullptr);
    // A title is the song's bytes: what a terminal would take as a command is shown as '?'.
    Smf escaping;
    escaping.tracks = {track("0: FF 03 08 1B 5D 32 3B 58 07 41 42 | 0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")};
    TerminalRun escaped = run_at_terminal({"-p", out, write_song("escape.mid", smf_bytes(escaping))}, nullptr);
    // A song repeated until stopped has the length of one pass.
    bool repeated_seen = false;
    TerminalRun repeated = run_at_terminal({"-r", "-p", out, song}, [&](AtTerminal& at) {
        if (!repeated_seen && at.shown.find(" / 00:02  120 BPM") != std::string::npos) {
            repeated_seen = true;
            kill(at.pid, SIGTERM);
        }
    });
    if (display) setenv("DISPLAY", display_before.c_str(), 1);
    ASSERT_EQ(r.status, 0) << r.shown;
    // The song's last pass is sent after the screen's last refresh: the line
    // counts it all the same, and not the tear-down after it.
    ASSERT_GT(sent.size(), 96u);
    char traffic[16];
    snprintf(traffic, sizeof traffic, "%08X", unsigned(sent.size() - 96));
    const std::string last = "line.mid \u2014 Line Test  00:02 / 00:02  120 BPM  Traffic " + std::string(traffic);
    std::string ending = "\r" + last + "\x1b[K\r\n";
    ASSERT_GE(r.shown.size(), ending.size()) << r.shown;
    EXPECT_EQ(r.shown.substr(r.shown.size() - ending.size()), ending);
    EXPECT_NE(r.shown.find("\rline.mid \u2014 Line Test  00:00 / 00:02  120 BPM  Traffic "), std::string::npos)
        << "the line as the song began";
    EXPECT_LT(last.size(), size_t(terminal_columns)) << "the line fits the terminal";
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.shown, "") << "-q: no line";
    EXPECT_TRUE(repeated_seen) << repeated.shown;
    EXPECT_EQ(repeated.status, 128 + SIGTERM);
    EXPECT_EQ(escaped.status, 0);
    EXPECT_NE(escaped.shown.find("escape.mid \u2014 ?]2;X?AB  "), std::string::npos) << escaped.shown;
    EXPECT_EQ(escaped.shown.find("\x07"), std::string::npos);
}

TEST(RealTimeStartUp, WithoutAnyOutputOneMessageSaysWhatToDo) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::string song = fast_song();
    TavrikRun none = run_tavrik({song});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err,
              "tavrik: no MIDI output: no ALSA sequencer port and no audio device; use -p PORT|PATH, or -o FILE.wav to "
              "render\n");
    EXPECT_EQ(none.out, "");
    TavrikRun named = run_tavrik({"-p", "128:0", song});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "tavrik: cannot open MIDI output '128:0': no ALSA sequencer; 'tavrik -l' lists the outputs\n");
    // A name that could be a file is shown how to name it as one.
    write_song("written", {});
    const struct {
        const char* name;
        bool hinted;
    } names[] = {{"out.bin", true}, {"written", true}, {"FLUID Synth", false}, {"Synth:1", false}};
    for (const auto& n : names) {
        TavrikRun r = run_tavrik({"-p", n.name, song});
        EXPECT_EQ(r.status, 1) << n.name;
        std::string said = std::string("tavrik: cannot open MIDI output '") + n.name +
                           "': no ALSA sequencer; 'tavrik -l' lists the outputs";
        if (n.hinted) said += std::string("; a file is named with a '/': -p ./") + n.name;
        EXPECT_EQ(r.err, said + "\n") << n.name;
    }
    TavrikRun list = run_tavrik({"-l"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "tavrik: no ALSA sequencer and no raw MIDI device: no outputs to list\n");
    TavrikRun raw = run_tavrik({"--port=hw:9,0", song});
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(raw.err, "tavrik: cannot open MIDI output 'hw:9,0': No such file or directory; 'tavrik -l' lists the "
                       "outputs\n");
}

// The built-in sound module, where no ALSA port is: without a SoundFont the
// message says where tavrik looked; with --verbose it names the SoundFont it
// plays (on ALSA's null device, from a configuration of the test's own).
TEST(RealTimeStartUp, TheBuiltInModuleSaysWhatSoundFontItPlaysOrWhyItHasNone) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
    std::string song = fast_song();
    std::string home = temp_dir() + "/no-soundfonts";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("XDG_DATA_DIRS", "/no/such", 1);
    TavrikRun none = run_tavrik({song});
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "tavrik: no MIDI output: no ALSA sequencer port (use -p PORT|PATH), and the built-in sound module "
                        "has no SoundFont: no SoundFont found for the built-in sound module in " + home +
                        "/soundfonts, /no/such/sounds/sf2 or /no/such/soundfonts; install one (Debian: "
                        "fluid-soundfont-gm), or name one with -s FILE or TAVRIK_SOUNDFONT\n");

    std::string config = temp_dir() + "/null-device.conf";
    FILE* f = fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("pcm.!default { type null }\n", f);
    fclose(f);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    TavrikRun verbose = run_tavrik({"-v", "-s", "/usr/share/sounds/sf2/TimGM6mb.sf2", song});
    TavrikRun quiet = run_tavrik({"--soundfont", "/usr/share/sounds/sf2/TimGM6mb.sf2", song});
    unsetenv("ALSA_CONFIG_PATH");
    EXPECT_EQ(verbose.status, 0) << verbose.err;
    EXPECT_EQ(verbose.err, "tavrik: the built-in sound module, SoundFont /usr/share/sounds/sf2/TimGM6mb.sf2\n"
                           "tavrik: playing to the built-in sound module on the default audio device\n"
                           "tavrik: " + song + ": format 1, 2 tracks, 96 ticks per quarter note, 00:00\n");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
}

TEST(RealTimeStartUp, LoadErrorsAreSaidAndNothingIsSent) {
    std::string out = temp_dir() + "/nothing.raw";
    std::string missing = temp_dir() + "/missing";
    TavrikRun f = run_tavrik({"-p", out, missing});
    EXPECT_EQ(f.status, 1);  // a script must learn that the song did not play
    EXPECT_EQ(f.err, "tavrik: " + missing + ": No such file or directory\n");
    EXPECT_EQ(slurp(out), "");
}

// Each song of a run is said with its own reason: one that opened as a
// directory, then a name too long to be opened at all, which must not be
// given the reason of the song before it.
TEST(RealTimeStartUp, EachLoadErrorHasItsOwnReason) {
    std::string out = temp_dir() + "/nothing.raw";
    std::string dir = temp_dir() + "/d.mid";
    mkdir(dir.c_str(), 0755);
    std::string long_name = std::string(5000, 'a') + ".mid";
    TavrikRun f = run_tavrik({"-p", out, dir, long_name});
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(f.err, "tavrik: " + dir + ": Is a directory\n" + "tavrik: " + long_name + ": File name too long\n");
    EXPECT_EQ(slurp(out), "");
}

TEST(RealTimeStartUp, AnOutputFileIsTouchedOnlyOnceASongPlays) {
    // A song that cannot be loaded leaves a file as it was and makes none.
    std::string kept = write_song("kept.raw", {1, 2, 3});
    std::string fresh = temp_dir() + "/fresh.raw";
    Smf format3;
    format3.format = 3;
    format3.tracks = {track("0: FF 2F 00")};
    for (const std::string& song : {temp_dir() + "/nosuch.mid", write_song("format3.mid", smf_bytes(format3))}) {
        for (const std::string& out : {kept, fresh}) {
            TavrikRun f = run_tavrik({"-p", out, song});
            EXPECT_EQ(f.status, 1) << f.err;
            EXPECT_NE(f.err, "");
        }
        EXPECT_EQ(slurp(kept), std::string("\x01\x02\x03")) << song;
        EXPECT_NE(access(fresh.c_str(), F_OK), 0) << song;
    }
    // One that plays replaces the contents with its bytes.
    std::string song = fast_song();
    TavrikRun f = run_tavrik({"-p", kept, song});
    EXPECT_EQ(f.status, 0) << f.err;
    std::string written = slurp(kept);
    EXPECT_EQ(Bytes(written.begin(), written.end()), trace_bytes(song));
}

TEST(RealTimeStartUp, BannerWithoutASong) {
    TavrikRun f = run_tavrik({});
    EXPECT_EQ(f.status, 0);
    EXPECT_EQ(f.out.substr(0, 29), "Lorvane, Tavrik version 0.10\n");
    // The usage line as --help has it.
    EXPECT_NE(f.out.find("\n\nusage: tavrik [OPTION]... SONG|LIST.m3u...\nTry 'tavrik --help' for more.\n"), std::string::npos);
}

}  // namespace

namespace {

Bytes concatenated(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Several songs in one run, as aplaymidi plays them: each with its own
// tear-down; a song that cannot be loaded is said and skipped, and the run's
// status says that one failed.
TEST(RealTimePlaylist, SongsPlayInTurnAndALoadErrorIsSkipped) {
    std::string a = fast_song();
    Smf short_one;
    short_one.tracks = {track("0: C0 05 | 10: 90 40 40 | 10: 80 40 00 | 0: FF 2F 00")};
    std::string b = write_song("short.mid", smf_bytes(short_one));
    std::string missing = temp_dir() + "/missing.mid";
    Playback p = play_to_fifo({"-d", "0.1", a, missing, b}, Stdin::dev_null);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "tavrik: " + missing + ": No such file or directory\n");
    EXPECT_EQ(p.bytes, concatenated({trace_bytes(a), trace_bytes(b)}));
}

// Enter goes on to the next song; Esc ends the run.
TEST(RealTimePlaylist, EnterSkipsToTheNextSongAndEscEndsTheRun) {
    std::string a = long_song();
    Smf short_one;
    short_one.tracks = {track("0: C0 07 | 10: 90 41 40 | 10: 80 41 00 | 0: FF 2F 00")};
    std::string b = write_song("short2.mid", smf_bytes(short_one));
    int stage = 0;
    Playback p = play_to_fifo({a, b, a}, Stdin::terminal, [&](PlayerRun& run) {
        if (stage == 0 && has_bytes(run, 30)) {
            stage = 1;
            EXPECT_EQ(write(run.terminal, "\r", 1), 1);
        }
        // The second song done: Esc during the third ends it all.
        size_t second_end = run.so_far->bytes.size();
        if (stage == 1 && second_end > 96 + 30 + 96 + 7 + 96 + 30) {
            stage = 2;
            EXPECT_EQ(write(run.terminal, "\x1b", 1), 1);
        }
        return true;
    });
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 0) << p.err;
    Bytes closing = closing_bytes();
    // Three tear-downs: after the cut first song, the whole second, the cut third.
    int teardowns = 0;
    for (size_t i = 0; i + 96 <= p.bytes.size(); ++i)
        if (std::equal(closing.begin(), closing.end(), p.bytes.begin() + long(i))) ++teardowns;
    EXPECT_EQ(teardowns, 3);
    EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing);
    EXPECT_TRUE(p.terminal_restored);
}

}  // namespace

namespace {

std::string tiny_song(const std::string& name, uint8_t program) {
    Smf smf;
    smf.tracks = {track("0: C0 " + hex_text({program}) + " | 2: 90 40 40 | 2: 80 40 00 | 0: FF 2F 00")};
    return write_song(name, smf_bytes(smf));
}

// A list file: one song a line, '#' lines skipped, a relative name from the
// list's folder; a missing song is said with its name and the run goes on.
TEST(RealTimePlaylist, AListFileWithARelativeNameACommentAndAMissingSong) {
    mkdir((temp_dir() + "/lists").c_str(), 0755);
    mkdir((temp_dir() + "/lists/songs").c_str(), 0755);
    std::string a = tiny_song("lists/songs/a.mid", 1), b = tiny_song("b.mid", 2);
    std::string list = temp_dir() + "/lists/run.m3u";
    FILE* f = fopen(list.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "#EXTM3U\n# a comment\nsongs/a.mid\r\nsongs/gone.mid\n\n%s\n", b.c_str());
    fclose(f);
    std::string missing_list = temp_dir() + "/lists/none.m3u";
    Playback p = play_to_fifo({list, missing_list}, Stdin::dev_null);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "tavrik: " + missing_list + ": No such file or directory\n"
                     "tavrik: " + temp_dir() + "/lists/songs/gone.mid: No such file or directory\n");
    EXPECT_EQ(p.bytes, concatenated({trace_bytes(a), trace_bytes(b)}));

    std::string self = temp_dir() + "/lists/self.m3u";
    f = fopen(self.c_str(), "w");
    fputs("self.m3u\n", f);
    fclose(f);
    TavrikRun r = run_tavrik({"-p", temp_dir() + "/unused.raw", self});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: " + self + ": a list that names itself, or lists nested too deep\n");
    TavrikRun traced = run_tavrik({"--trace", list});
    EXPECT_EQ(traced.status, 2);
    EXPECT_EQ(traced.err, "tavrik: --trace takes one song, not a list\nTry 'tavrik --help' for more.\n");
}

// A list of no songs is said, and so is each line of junk, its control bytes
// escaped rather than sent to the terminal; the rest of the run plays.
TEST(RealTimePlaylist, AnEmptyListIsSaidAndJunkIsShownEscaped) {
    mkdir((temp_dir() + "/lists").c_str(), 0755);
    std::string a = tiny_song("lists/a.mid", 1);
    const struct {
        std::string list;
        std::string said;  // after "tavrik: " and the list's folder
        int status;
        bool plays;
    } cases[] = {
        {"", "lists/empty.m3u: a list that names no song\n", 1, false},
        {"#EXTM3U\n  \n# only comments\n", "lists/empty.m3u: a list that names no song\n", 1, false},
        {"\x1B[31mred\x07\x7F\na.mid\n", "lists/\\x1B[31mred\\x07\\x7F: No such file or directory\n", 1, true},
        {"\xEF\xBB\xBF a.mid \r\n", "", 0, true},
    };
    for (const auto& c : cases) {
        std::string list = temp_dir() + "/lists/empty.m3u";
        FILE* f = fopen(list.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(c.list.c_str(), f);
        fclose(f);
        Playback p = play_to_fifo({list}, Stdin::dev_null);
        ASSERT_FALSE(p.timed_out) << c.list;
        EXPECT_EQ(p.status, c.status) << c.list;
        EXPECT_EQ(p.err, c.said.empty() ? "" : "tavrik: " + temp_dir() + "/" + c.said) << c.list;
        EXPECT_EQ(p.bytes, c.plays ? trace_bytes(a) : Bytes{}) << c.list;
    }
}

// --shuffle plays every song once in a random order; a seed repeats it.
TEST(RealTimePlaylist, ShufflePlaysEachSongOnceAndASeedRepeatsTheOrder) {
    std::vector<std::string> songs;
    std::vector<Bytes> traces;
    for (int i = 0; i < 6; ++i) {
        songs.push_back(tiny_song("shuffle" + std::to_string(i) + ".mid", uint8_t(i)));
        traces.push_back(trace_bytes(songs.back()));
    }
    // The order a run played, from each song's program change.
    auto order = [&](const Playback& p) {
        std::vector<int> programs;
        for (size_t i = 0; i + 1 < p.bytes.size(); ++i)
            if (p.bytes[i] == 0xC0) programs.push_back(p.bytes[i + 1]);
        return programs;
    };
    std::vector<std::string> arguments = {"--shuffle=7"};
    arguments.insert(arguments.end(), songs.begin(), songs.end());
    Playback first = play_to_fifo(arguments, Stdin::dev_null);
    Playback again = play_to_fifo(arguments, Stdin::dev_null);
    ASSERT_EQ(first.status, 0) << first.err;
    std::vector<int> played = order(first);
    EXPECT_EQ(order(again), played) << "the same seed, the same order";
    std::vector<int> sorted = played;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5})) << "each song once";
    EXPECT_NE(played, sorted) << "seed 7 changes the order of six songs";
    Bytes expected;
    for (int i : played) expected.insert(expected.end(), traces[size_t(i)].begin(), traces[size_t(i)].end());
    EXPECT_EQ(first.bytes, expected);
    arguments[0] = "--shuffle=8";
    EXPECT_NE(order(play_to_fifo(arguments, Stdin::dev_null)), played) << "another seed, another order";
    arguments[0] = "--shuffle";
    arguments.insert(arguments.begin(), "-v");
    Playback unseeded = play_to_fifo(arguments, Stdin::dev_null);
    EXPECT_EQ(unseeded.status, 0);
    EXPECT_EQ(unseeded.err.rfind("tavrik: shuffled with --shuffle=", 0), 0u) << unseeded.err;
    for (const char* bad : {"--shuffle=x", "--shuffle=-1", "--shuffle=1.5"}) {
        TavrikRun r = run_tavrik({bad, songs[0]});
        EXPECT_EQ(r.status, 2) << bad;
    }
}

}  // namespace
