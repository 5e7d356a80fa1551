// The player on a serial line, as a pseudo-terminal stands for one: however
// playback ends, every byte written reaches the far side, All Notes Off and
// All Sound Off included, also when the far side reads slowly. A pseudo-
// terminal reports an empty output queue while its reader has yet to take
// the bytes, as some USB serial drivers do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"

namespace {

struct Terminal {
    int master = -1;
    std::string slave;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~Terminal() {
        if (master >= 0) close(master);
    }
};

enum class Ending { song_end, esc, sigint, sigterm, sighup };

struct LinePlayback {
    int status = -1;
    Bytes bytes;
    std::string err;
    bool timed_out = false;
    double exited_at = 0;  // monotonic seconds
};

// Plays `song` with `-p` on a pseudo-terminal whose reader takes at most
// `chunk` bytes every `pause_us`, and stops reading for good once it has
// `stop_after` bytes. Once `end_after` bytes have arrived, playback is ended
// as `ending` says (the song's own end needs nothing).
LinePlayback play_to_line(const std::string& song, Ending ending, size_t end_after, size_t chunk = 3,
                          useconds_t pause_us = 3000, size_t stop_after = SIZE_MAX) {
    LinePlayback result;
    Terminal line, keyboard;
    std::string err = temp_dir() + "/line" + std::to_string(getpid()) + ".err";
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // the keyboard terminal becomes the player's own
        int in = open(keyboard.slave.c_str(), O_RDWR);
        dup2(in, 0);
        int out = open("/dev/null", O_WRONLY);
        dup2(out, 1);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(e, 2);
        execl(tavrik_binary(), "tavrik", "-p", line.slave.c_str(), song.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    double start = monotonic_seconds();
    bool ended = ending == Ending::song_end, exited = false;
    int raw = 0;
    // Until the player has exited and its side of the line is closed and read
    // to the end (the master then reads EIO).
    for (;;) {
        bool reading = result.bytes.size() < stop_after;
        if (reading) {
            pollfd p = {line.master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                uint8_t buffer[64];
                ssize_t n = read(line.master, buffer, chunk < sizeof buffer ? chunk : sizeof buffer);
                if (n > 0) {
                    result.bytes.insert(result.bytes.end(), buffer, buffer + n);
                } else if (exited) {
                    break;
                }
            } else if (exited && (p.revents & (POLLHUP | POLLERR))) {
                break;
            }
            usleep(pause_us);
        } else {
            if (exited) break;
            usleep(5000);
        }
        if (!ended && result.bytes.size() >= end_after) {
            ended = true;
            if (ending == Ending::esc) {
                EXPECT_EQ(write(keyboard.master, "\x1b", 1), 1);
            }
            if (ending == Ending::sigint) kill(pid, SIGINT);
            if (ending == Ending::sigterm) kill(pid, SIGTERM);
            if (ending == Ending::sighup) kill(pid, SIGHUP);
        }
        if (!exited && waitpid(pid, &raw, WNOHANG) == pid) {
            exited = true;
            result.exited_at = monotonic_seconds();
        }
        if (!exited && monotonic_seconds() - start > 20) {
            result.timed_out = true;
            kill(pid, SIGKILL);
        }
    }
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    result.err = slurp(err);
    unlink(err.c_str());
    return result;
}

std::string notes(int count, int spacing) {
    std::string events;
    char text[64];
    for (int i = 0; i < count; ++i) {
        snprintf(text, sizeof text, "%d: 90 %02X 40 | 1: 80 %02X 00 | ", i ? spacing - 1 : 0, 0x3C + i % 12,
                 0x3C + i % 12);
        events += text;
    }
    return events + "0: FF 2F 00";
}

class TtyTearDown : public testing::TestWithParam<Ending> {};

TEST_P(TtyTearDown, EveryByteWrittenArrivesAtASlowReader) {
    // A quarter of a second of notes for the song's own end; for the others a
    // minute of them, ended once 30 bytes have come.
    Ending ending = GetParam();
    Smf smf;
    smf.tracks = {track(ending == Ending::song_end ? notes(16, 3) : notes(1000, 6))};
    std::string song = write_song(ending == Ending::song_end ? "line_short.mid" : "line_long.mid", smf_bytes(smf));
    Bytes traced = trace_bytes(song);
    ASSERT_GT(traced.size(), 96u);
    Bytes song_part(traced.begin(), traced.end() - 96);
    for (int run = 0; run < 20; ++run) {
        LinePlayback p = play_to_line(song, ending, 30);
        ASSERT_FALSE(p.timed_out) << "run " << run;
        // A signal ends the process by that signal, once the tear-down is out.
        int by_signal = ending == Ending::sigint ? SIGINT : ending == Ending::sigterm ? SIGTERM : ending == Ending::sighup ? SIGHUP : 0;
        ASSERT_EQ(p.status, by_signal ? 128 + by_signal : 0) << "run " << run << ": " << p.err;
        ASSERT_GE(p.bytes.size(), 96u + 30) << "run " << run;
        EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes()) << "run " << run;
        Bytes sent(p.bytes.begin(), p.bytes.end() - 96);
        if (ending == Ending::song_end) {
            EXPECT_EQ(sent, song_part) << "run " << run;
        } else {
            EXPECT_LT(sent.size(), song_part.size()) << "run " << run << ": cut short";
            EXPECT_TRUE(std::equal(sent.begin(), sent.end(), song_part.begin())) << "run " << run;
        }
        if (HasFailure()) break;
    }
}

std::string ending_name(const testing::TestParamInfo<Ending>& info) {
    static const char* const names[] = {"SongEnd", "Esc", "Sigint", "Sigterm", "Sighup"};
    return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Endings, TtyTearDown,
                         testing::Values(Ending::song_end, Ending::esc, Ending::sigint, Ending::sigterm,
                                         Ending::sighup),
                         ending_name);

TEST(TtyTearDownStalled, AReaderThatStopsForGoodStillEndsThePlayer) {
    // Two long exclusive messages at once fill the line's buffers; the reader
    // stops after a few bytes. The player gives up on the line after its
    // stall limit and ends instead of waiting for ever.
    std::string blob(60000 * 3, '0');
    for (size_t i = 0; i < blob.size(); i += 3) blob[i + 2] = ' ';
    std::string body = "F0 " + hex_text(vlq(60000)) + " " + blob;
    Smf smf;
    smf.tracks = {track("0: 90 3C 40 | 10: " + body + " | 0: " + body + " | 100: 80 3C 00 | 0: FF 2F 00")};
    std::string song = write_song("line_flood.mid", smf_bytes(smf));
    double stopped = monotonic_seconds();
    LinePlayback p = play_to_line(song, Ending::song_end, 0, 64, 0, 3);
    ASSERT_FALSE(p.timed_out) << "the player hung on a line nobody reads";
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.err, "tavrik: MIDI output failed: it takes no more bytes\n");
    EXPECT_LT(p.exited_at - stopped, 10.0) << "within the stall limits, with a wide margin";
}

}  // namespace
