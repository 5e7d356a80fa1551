// The monitor in real time, run as a user runs it: tavrik --monitor=IN -p
// FIFO, with IN a file, a FIFO that a writer feeds and closes, or standard
// input; its screen against playback's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/png_read.h"
#include "tests/support/tavrik_run.h"

namespace {

// A song's bytes as playback sends them (its closing left out): controllers,
// programs, bends, notes, a GS exclusive message. Its last notes end 2.5 s
// before its last controller, so that every level has fallen to nothing,
// and a marker half a second later ends it, so that playback has drawn them.
std::string monitor_song() {
    static std::string path = write_song(
        "monitored.mid",
        smf_bytes({0, 96, -1, 6,
                   {track("0: F0 0A 41 10 42 12 40 00 04 64 58 F7 | 0: C0 30 | 0: B0 07 50 | 0: B0 0A 20 | "
                          "0: C1 18 | 0: B1 0B 40 | 0: E1 00 50 | 0: C9 19 | 0: 90 3C 64 | 0: 91 40 7F | "
                          "0: 99 24 50 | 48: 80 3C 00 | 0: 81 40 00 | 0: 89 24 00 | 0: C2 05 | 0: 92 30 40 | "
                          "48: 82 30 00 | 480: B0 40 00 | 96: FF 06 03 65 6E 64 | 0: FF 2F 00")}}));
    return path;
}

std::string input_file(const Bytes& bytes) {
    std::string path = temp_path("input.bin");
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

TEST(Monitor, AFilesBytesGoOnAsTheyCameThenTheTearDown) {
    Bytes input = without_closing(trace_bytes(monitor_song()));
    Playback p = play_to_fifo(std::vector<std::string>{"--monitor=" + input_file(input)}, Stdin::dev_null);
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(hex_text(p.bytes), hex_text(with_closing(input)));
}

// A writer that sends a stream in pieces with pauses, then closes: every byte
// as it came, in order, then the tear-down, and the monitor ends.
TEST(Monitor, AFifosWriterThatClosesEndsItAfterEveryByte) {
    std::string fifo = temp_path("input.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Running status, a clock inside a message, an exclusive message cut by
    // the next status.
    Bytes input = hex("90 3C 40 3E 40 F8 40 40 F0 41 10 42 B0 07 64 0A F8 20 C1 05 E1 00 40 80 3C 00 3E 00");
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        for (size_t at = 0; at < input.size(); at += 5) {
            size_t n = std::min<size_t>(5, input.size() - at);
            EXPECT_EQ(write(fd, input.data() + at, n), ssize_t(n));
            usleep(30000);
        }
        close(fd);
    });
    Playback p = play_to_fifo(std::vector<std::string>{"--monitor=" + fifo}, Stdin::dev_null);
    writer.join();
    ASSERT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(hex_text(p.bytes), hex_text(with_closing(input)));
}

TEST(Monitor, StandardInputAsTheInput) {
    // /dev/null: a stream that has ended, and nothing but the tear-down.
    Playback p = play_to_fifo(std::vector<std::string>{"--monitor=-"}, Stdin::dev_null);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(hex_text(p.bytes), hex_text(closing_bytes()));
    // A file on standard input, to a file.
    Bytes input = hex("C0 10 90 3C 40 80 3C 00");
    std::string in = input_file(input), out = temp_path("from_stdin.bin");
    std::string command = std::string(tavrik_binary()) + " --monitor=- -p " + out + " < " + in;
    EXPECT_EQ(system(command.c_str()), 0);
    std::string sent = slurp(out);
    EXPECT_EQ(hex_text(Bytes(sent.begin(), sent.end())), hex_text(with_closing(input)));
}

// A FIFO that no writer has opened keeps the monitor waiting: Esc on the
// terminal and signals end it, with the tear-down, as they end playback.
TEST(Monitor, EscAndSignalsEndItWithTheTearDown) {
    std::string fifo = temp_path("idle.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int started = 0;
    Playback esc = play_to_fifo(std::vector<std::string>{"--monitor=" + fifo}, Stdin::terminal, [&](PlayerRun& run) {
        if (++started == 20) EXPECT_EQ(write(run.terminal, "m\x1b", 2), 2);
        return true;
    });
    ASSERT_FALSE(esc.timed_out) << "Esc did not end the monitor";
    EXPECT_EQ(esc.status, 0) << esc.err;
    EXPECT_EQ(hex_text(esc.bytes), hex_text(closing_bytes()));
    EXPECT_TRUE(esc.terminal_restored);
    for (int sig : {SIGINT, SIGTERM}) {
        started = 0;
        Playback p = play_to_fifo(std::vector<std::string>{"--monitor=" + fifo}, Stdin::terminal, [&](PlayerRun& run) {
            if (++started == 20) kill(run.pid, sig);
            return true;
        });
        ASSERT_FALSE(p.timed_out) << strsignal(sig);
        EXPECT_EQ(p.status, 128 + sig) << strsignal(sig) << ": " << p.err;
        EXPECT_EQ(hex_text(p.bytes), hex_text(closing_bytes())) << strsignal(sig);
    }
}

// The screen as the monitor ends, fed a song's bytes at once and then left
// while its levels fall, against playback's at the song's end: the same
// tones, bars, markers and traffic. The top rows (the title, the clock) and
// the left panel's tempo and time differ by nature.
TEST(Monitor, ItsScreenIsPlaybacksForTheSameBytes) {
    std::string song = monitor_song();
    Bytes input = without_closing(trace_bytes(song));
    std::string played = temp_path("played.png"), monitored = temp_path("monitored.png");
    TavrikRun t = run_tavrik({"--trace", "--screenshot=" + played, song});
    ASSERT_EQ(t.status, 0) << t.err;
    std::string fifo = temp_path("screen.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        int fd = open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
        usleep(2500000);  // 32 clock ticks and more: every level is 0
        close(fd);
    });
    Playback p = play_to_fifo(std::vector<std::string>{"--monitor=" + fifo, "--screenshot=" + monitored}, Stdin::dev_null);
    writer.join();
    ASSERT_EQ(p.status, 0) << p.err;
    PngImage a, b;
    ASSERT_TRUE(png_read(played, &a));
    ASSERT_TRUE(png_read(monitored, &b));
    ASSERT_EQ(a.rows.size(), 200u);
    ASSERT_EQ(b.rows.size(), 200u);
    // The channel lines, from the cursor's column to the right edge.
    for (int y = 48; y < 176; ++y)
        EXPECT_TRUE(std::equal(a.rows[y].begin() + 19, a.rows[y].end(), b.rows[y].begin() + 19)) << "line " << y;
    // The traffic field and its bar.
    for (int y = 168; y < 178; ++y) EXPECT_EQ(a.rows[y], b.rows[y]) << "line " << y;
}

TEST(Monitor, AnInputThatCannotBeOpenedIsSaid) {
    TavrikRun r = run_tavrik({"--monitor=./no-such-input"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tavrik: cannot open MIDI input './no-such-input': No such file or directory\n");
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {"--monitor=./x", "song.mid"}, {"--monitor", "--trace"}, {"--monitor", "-r"}, {"--monitor", "--tempo=50"},
             {"--monitor", "--key=1s:m"}}) {
        TavrikRun u = run_tavrik(bad);
        EXPECT_EQ(u.status, 2) << bad[1];
        EXPECT_NE(u.err.find("Try 'tavrik --help'"), std::string::npos) << bad[1];
    }
}

}  // namespace
