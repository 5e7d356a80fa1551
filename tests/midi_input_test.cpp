// The monitor's input on the host: files, FIFOs, pseudo-terminals and
// standard input read as they are; the ALSA forms as far as a machine without
// a sequencer or a sound card shows them. The ALSA inputs go through
// tavrik-alsa.so beside this program, as the player loads it; the event
// decoding is the module's code linked in.
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_midi_input.h"
#include "platform/host/host_seq_event.h"
#include "tests/support/files.h"
#include "tests/support/pty.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The wake callback writes into a pipe that the test polls, so that the
// test waits for an arrival as the tick thread would.
int arrivals[2] = {-1, -1};
// Atomic because the callback may run on another thread than the test that reads the count.
std::atomic<int> wakes;
// The pipe does not block, so a full one makes this write fail instead of holding up the caller.
// The failure can be ignored: a full pipe is readable anyway, and wait_for_wake needs only one
// byte to return.
void count_arrival() {
    ++wakes;
    char b = 0;
    ssize_t ignored = write(arrivals[1], &b, 1);
    (void)ignored;
}

// Ends when the empty pipe gives -1, which relies on the O_NONBLOCK set in SetUp. On a blocking
// pipe the last read would hang.
void drain_arrivals() {
    char drained[256];
    while (read(arrivals[0], drained, sizeof drained) > 0) {
    }
}

// Every test starts with nothing open and the callback set, and closes what
// it opened.
class MidiInput : public testing::Test {
protected:
    void SetUp() override {
        // The pipe is made once and then shared by all tests of the program, so bytes and counts
        // left by the test before have to be cleared before the callback is set again.
        if (arrivals[0] < 0) {
            ASSERT_EQ(pipe2(arrivals, O_NONBLOCK | O_CLOEXEC), 0);
        }
        drain_arrivals();  // the calls of the test before
        wakes = 0;
        host_midi_input_on_arrival(count_arrival);
    }
    void TearDown() override {
        // The input is closed while its callback is still set, so the callback does not change
        // under an open input. The fixture does this even after a failed ASSERT has left the test
        // early.
        host_midi_input_close();
        host_midi_input_on_arrival(nullptr);
    }
};

// True once the callback has been called since the last wait (at most a few
// seconds, so that a missing call fails instead of hanging).
bool wait_for_wake() {
    // One true can stand for several calls, because draining empties the pipe. Callers therefore
    // look at what the input holds afterwards and do not count waits as chunks.
    pollfd p = {arrivals[0], POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    drain_arrivals();
    return true;
}

// Everything the input gives until it ends, taken `piece` bytes at a time.
Bytes take_until_ended(size_t piece = 4096) {
    Bytes got;
    Bytes buffer(piece);
    // This relies on the input not counting as ended while bytes still wait to be taken; otherwise
    // the loop would leave the last ones behind.
    while (!host_midi_input_ended()) {
        size_t n = host_midi_input_take(buffer.data(), piece);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        // The end is asked for again because it may have come since the loop's test, with its wake
        // already drained; waiting then would run into the timeout. A wake that never comes breaks
        // the loop, and the caller's comparison fails on the bytes that are short.
        if (n == 0 && !host_midi_input_ended() && !wait_for_wake()) break;
    }
    return got;
}

Bytes pattern(size_t size) {
    Bytes bytes(size);
    // i * 7 alone repeats every 256 bytes, so a lost block of that size would go unseen. The i /
    // 251 term shifts the sequence: byte 0 is 0, while byte 256 is 1792 + 1, which is 1 in eight
    // bits.
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// A pipe or terminal may take only part of the bytes, so the rest is offered again. The ASSERT
// needs a function that returns void and leaves only this one: a caller goes on after a failure.
void write_all(int fd, const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += size_t(n);
    }
}

// The reason has to be a single line. The buffer starts empty, so a failure that gives no text
// comes back as "" and does not match the expected words.
std::string open_reason(const std::string& name) {
    char reason[256] = "";
    EXPECT_FALSE(host_midi_input_open(name.c_str(), reason, sizeof reason)) << name;
    EXPECT_EQ(strchr(reason, '\n'), nullptr) << reason;
    return reason;
}

// The buffer is not initialised, so host_midi_input_describe has to write a terminated string even
// when nothing is open.
std::string description() {
    char text[256];
    host_midi_input_describe(text, sizeof text);
    return text;
}

// The stamps from host_midi_input_oldest_ns are compared with this, which has a meaning only while
// both read CLOCK_MONOTONIC.
uint64_t monotonic_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

TEST(MidiInputKind, EachFormOfTheName) {
    const struct {
        const char* name;
        HostInputKind kind;
    } cases[] = {
        {nullptr, input_sequencer_port},
        {"", input_sequencer_port},
        {"128:0", input_sequencer_source},
        {"20", input_sequencer_source},
        {"Keystation", input_sequencer_source},
        {"Keystation:1", input_sequencer_source},
        {"in.raw", input_sequencer_source},  // as -p takes it: a file is named with a '/'
        {"hw:1,0", input_raw_midi},
        {"hw:1,0,2", input_raw_midi},
        {"hw:CARD=UM1,DEV=0", input_raw_midi},
        {"-", input_standard_input},
        {"./-", input_path},
        {"./in.raw", input_path},
        {"/dev/ttyUSB0", input_path},
        {"dir/hw:1,0", input_path},
        {"--", input_sequencer_source},
    };
    // A '/' anywhere decides for a path, even before "hw:", as "dir/hw:1,0" shows. Only a lone "-"
    // is standard input; "--" falls through to a sequencer name.
    for (const auto& c : cases) EXPECT_EQ(host_midi_input_kind(c.name), c.kind) << (c.name ? c.name : "null");
}

TEST_F(MidiInput, AFileLargerThanTheRingArrivesWholeAndInOrderThenEnds) {
    const Bytes bytes = pattern(200000);
    std::string path = write_song("in.raw", bytes);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    EXPECT_EQ(description(), path);
    // Taking 1000 bytes at a time makes the reader stop at a full ring and go on as room appears,
    // many times over.
    EXPECT_EQ(take_until_ended(1000), bytes);
    EXPECT_TRUE(host_midi_input_ended());
    uint8_t more;
    EXPECT_EQ(host_midi_input_take(&more, 1), 0u);
}

TEST_F(MidiInput, AnEmptyFileEndsAtOnce) {
    std::string path = write_song("empty.raw", {});
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    EXPECT_EQ(take_until_ended(), Bytes{});
    EXPECT_TRUE(host_midi_input_ended());
}

TEST_F(MidiInput, AFifoWaitsForItsWriterAndEndsWhenItCloses) {
    const std::string path = temp_path("in.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    // No writer yet: the reader has had time to see the FIFO as it is.
    usleep(50000);
    EXPECT_FALSE(host_midi_input_ended()) << "a FIFO no writer has opened yet has not ended";
    uint8_t byte;
    EXPECT_EQ(host_midi_input_take(&byte, 1), 0u);

    // The exclusive is begun in one chunk and closed two chunks later, with bytes between them
    // that are no valid MIDI. The input has to pass all 3009 bytes on without parsing, and pieces
    // of 7 run across the chunks' borders.
    const std::vector<Bytes> chunks = {{0x90, 0x3C, 0x40}, {0xF0, 0x41, 0x10, 0x42, 0x12}, pattern(3000), {0xF7}};
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        for (const Bytes& chunk : chunks) {
            write_all(fd, chunk);
            usleep(20000);
        }
        close(fd);
    });
    Bytes expected;
    for (const Bytes& chunk : chunks) expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(take_until_ended(7), expected);
    writer.join();
    EXPECT_TRUE(host_midi_input_ended());
}

TEST_F(MidiInput, AFifoWriterThatClosesWithoutWritingEndsIt) {
    const std::string path = temp_path("quiet.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    // The open returns because the input already holds the reading end. The writer then goes
    // without a byte, so the end must not depend on something having been read first.
    close(open(path.c_str(), O_WRONLY));
    EXPECT_EQ(take_until_ended(), Bytes{});
    EXPECT_TRUE(host_midi_input_ended());
}

TEST_F(MidiInput, TheCallbackWakesForEachArrivalAndForTheEnd) {
    const std::string path = temp_path("wake.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    int writer = open(path.c_str(), O_WRONLY);
    write_all(writer, {0xC0, 0x05});
    // The bytes have to be ready to take before the callback is called, since the test takes them
    // right after the wake and expects both.
    ASSERT_TRUE(wait_for_wake()) << "no call after the arrival";
    uint8_t got[8];
    ASSERT_EQ(host_midi_input_take(got, sizeof got), 2u);
    EXPECT_EQ(Bytes(got, got + 2), (Bytes{0xC0, 0x05}));
    EXPECT_FALSE(host_midi_input_ended());
    close(writer);
    ASSERT_TRUE(wait_for_wake()) << "no call at the end";
    EXPECT_TRUE(host_midi_input_ended());
    // At least one call for the arrival and one for the end; more are allowed, as a wake promises
    // no new bytes.
    EXPECT_GE(wakes.load(), 2);
}

TEST_F(MidiInput, AMegabyteThroughAFifoToASlowConsumerLosesNothing) {
    const std::string path = temp_path("large.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const Bytes bytes = pattern(1 << 20);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    std::thread writer([&] {
        int fd = open(path.c_str(), O_WRONLY);
        // This blocks once the ring and the FIFO are full, so the thread gets on only as the loop
        // below takes bytes. It has to be a thread of its own for that reason.
        write_all(fd, bytes);
        close(fd);
    });
    usleep(50000);  // the ring and the FIFO fill before anything is taken
    Bytes got;
    uint8_t piece[2000];
    while (!host_midi_input_ended()) {
        size_t n = host_midi_input_take(piece, sizeof piece);
        got.insert(got.end(), piece, piece + n);
        if (n == 0 && !wait_for_wake()) break;
        usleep(50);
    }
    writer.join();
    ASSERT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the bytes came in another order";
}

TEST_F(MidiInput, TheOldestByteCarriesTheTimeItsChunkCame) {
    const std::string path = temp_path("stamps.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(path.c_str(), reason, sizeof reason)) << reason;
    EXPECT_EQ(host_midi_input_oldest_ns(), 0u);
    int writer = open(path.c_str(), O_WRONLY);
    uint64_t before_first = monotonic_ns();
    write_all(writer, {0x90, 0x3C, 0x40});
    // Waiting between the writes keeps them two chunks. Without it the reader could get all six
    // bytes in one read, and they would share one time.
    ASSERT_TRUE(wait_for_wake());
    uint64_t before_second = monotonic_ns();
    write_all(writer, {0x80, 0x3C, 0x00});
    ASSERT_TRUE(wait_for_wake());
    uint64_t after_both = monotonic_ns();

    uint64_t first = host_midi_input_oldest_ns();
    EXPECT_GE(first, before_first);
    EXPECT_LE(first, before_second);
    uint8_t got[3];
    // Two of the first chunk's three bytes go here, so 0x40 still waits under the first time. The
    // next take of two gets 0x40 and 0x80, and the oldest byte is then the second chunk's 0x3C.
    ASSERT_EQ(host_midi_input_take(got, 2), 2u);
    EXPECT_EQ(host_midi_input_oldest_ns(), first) << "the first chunk's last byte waits still";
    ASSERT_EQ(host_midi_input_take(got, 2), 2u);  // the first chunk's end and the second's start
    uint64_t second = host_midi_input_oldest_ns();
    EXPECT_GE(second, before_second);
    EXPECT_LE(second, after_both);
    ASSERT_EQ(host_midi_input_take(got, 3), 2u);
    EXPECT_EQ(host_midi_input_oldest_ns(), 0u) << "nothing waits";
    close(writer);
}

TEST_F(MidiInput, APseudoTerminalIsReadRawAtTheMidiRateAndGivenBack) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios2 before = tty_settings(pty.slave);
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(pty.slave_name.c_str(), reason, sizeof reason)) << reason;
    termios2 t = tty_settings(pty.slave);
    EXPECT_EQ(t.c_ispeed, 31250u);
    // ICANON would hold bytes back until a line ends, ECHO would send them back to the far side,
    // and ISIG would turn 0x03 and 0x1A into signals.
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // Bytes that a cooked tty would translate, swallow, echo or act on.
    const Bytes bytes = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x1A, 0x04, 0x7F, 0xFF, 0x00, 0x90, 0x3C, 0x40};
    write_all(pty.master, bytes);
    Bytes got;
    uint8_t piece[64];
    while (got.size() < bytes.size() && wait_for_wake()) {
        size_t n = host_midi_input_take(piece, sizeof piece);
        got.insert(got.end(), piece, piece + n);
    }
    EXPECT_EQ(got, bytes);
    pollfd echo = {pty.master, POLLIN, 0};
    EXPECT_EQ(poll(&echo, 1, 0), 0) << "nothing is echoed to the far side";
    host_midi_input_close();
    // Compared after an explicit close, while the terminal is still there: TearDown's close would
    // come too late for this check.
    EXPECT_TRUE(same_tty_settings(tty_settings(pty.slave), before));
}

TEST_F(MidiInput, APseudoTerminalThatHangsUpEnds) {
    Pty pty;
    char reason[256];
    ASSERT_TRUE(host_midi_input_open(pty.slave_name.c_str(), reason, sizeof reason)) << reason;
    write_all(pty.master, {0xFE});
    // Makes sure the byte was read before the far side hangs up, so that the test does not depend
    // on what a hang-up does to unread bytes.
    ASSERT_TRUE(wait_for_wake());
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(take_until_ended(), Bytes{0xFE});
    EXPECT_TRUE(host_midi_input_ended());
}

TEST_F(MidiInput, StandardInputIsReadToItsEndAndLeftOpen) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDIN_FILENO);
    ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
    close(fds[0]);
    const Bytes bytes = pattern(100000);  // more than the pipe holds: read while it is written
    char reason[256];
    // The result is kept and asserted only after standard input is restored. An ASSERT here would
    // return with descriptor 0 still replaced, and later with a thread that was not joined.
    bool opened = host_midi_input_open("-", reason, sizeof reason);
    std::thread writer([&] {
        write_all(fds[1], bytes);
        close(fds[1]);
    });
    Bytes got;
    if (opened) got = take_until_ended(512);
    writer.join();
    std::string described = description();
    host_midi_input_close();
    // F_GETFD fails on a closed descriptor, so this shows that closing the input left descriptor 0
    // alone.
    bool still_open = fcntl(STDIN_FILENO, F_GETFD) != -1;
    dup2(saved, STDIN_FILENO);
    close(saved);
    ASSERT_TRUE(opened) << reason;
    EXPECT_EQ(described, "standard input");
    EXPECT_TRUE(got == bytes) << got.size() << " bytes of " << bytes.size();
    EXPECT_TRUE(still_open);
}

// The reason a path cannot be opened as a user without the right to read it
// (a child of its own, where the test runs as root, whom no mode stops).
std::string reason_for_another_user(const std::string& path) {
    if (geteuid() != 0) return open_reason(path);
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        chmod(temp_dir().c_str(), 0711);  // the folder is passed through, the file still unreadable
        char reason[256] = "opened";
        // Nothing is written when setuid fails or the file does open. The parent then reads an
        // empty string, which does not match the expected reason.
        if (setuid(65534) == 0 && !host_midi_input_open(path.c_str(), reason, sizeof reason)) {
            ssize_t ignored = write(fds[1], reason, strlen(reason));
            (void)ignored;
        }
        _exit(0);
    }
    // The parent's copy of the writing end has to go, or the read below would never see the end of
    // a pipe into which the child wrote nothing.
    close(fds[1]);
    char reason[256];
    ssize_t n = read(fds[0], reason, sizeof reason - 1);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return std::string(reason, n > 0 ? size_t(n) : 0);
}

TEST_F(MidiInput, WhatCannotBeOpenedSaysWhy) {
    EXPECT_EQ(open_reason(temp_path("absent.raw")), "No such file or directory");
    EXPECT_EQ(open_reason(temp_path("absent/in.raw")), "No such file or directory");
    // temp_path("") names the folder itself. A read-only open() alone would not refuse a folder,
    // so the input has to find this out some other way.
    EXPECT_EQ(open_reason(temp_path("")), "Is a directory");
    std::string unreadable = write_song("unreadable.raw", {0x90});
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    EXPECT_EQ(reason_for_another_user(unreadable), "Permission denied");
    // A failed open leaves the input as if none had been tried: not ended, and with an empty
    // description.
    EXPECT_FALSE(host_midi_input_ended()) << "nothing is open";
    EXPECT_EQ(description(), "");
}

TEST_F(MidiInput, ATerminalThatCannotBeOpenedSaysWhy) {
    // A pseudo-terminal whose master has not unlocked it, as a serial port
    // that its driver refuses.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // Copied into a string, because ptsname returns a buffer that a later call may overwrite.
    std::string slave = ptsname(master);
    EXPECT_EQ(open_reason(slave), "Input/output error");
    close(master);
}

TEST_F(MidiInput, WithoutASequencerTheAlsaFormsSayWhy) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    EXPECT_EQ(open_reason(""), "no ALSA sequencer");
    EXPECT_EQ(open_reason("128:0"), "no ALSA sequencer");
    EXPECT_EQ(open_reason("in.raw"), "no ALSA sequencer (a file is named with a '/': ./in.raw)");
    // Only some reason is asked for, as its words depend on the ALSA library and the machine.
    EXPECT_NE(open_reason("hw:9,0"), "");
    EXPECT_FALSE(host_midi_input_ended());
}

// ---- The sequencer's events as bytes -----------------------------------------------
// Events made from bytes by ALSA's own encoder, as the kernel's and other
// clients' ports send them, decoded again as the input decodes them.
Bytes through_events(const Bytes& line, size_t encoder_buffer = 256) {
    snd_midi_event_t* encoder;
    snd_midi_event_t* decoder;
    EXPECT_EQ(snd_midi_event_new(encoder_buffer, &encoder), 0);
    EXPECT_EQ(host_seq_decoder_new(&decoder), 0);
    Bytes out;
    for (uint8_t byte : line) {
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        if (snd_midi_event_encode_byte(encoder, byte, &event) != 1) continue;
        uint8_t buffer[16];
        SeqEventBytes got = host_seq_event_bytes(decoder, &event, buffer, sizeof buffer);
        // An exclusive piece can be longer than the 16 bytes of buffer, so got.bytes may point at
        // the event's own data, which the encoder holds. It is copied before the next byte is
        // encoded over it.
        out.insert(out.end(), got.bytes, got.bytes + got.count);
    }
    snd_midi_event_free(encoder);
    snd_midi_event_free(decoder);
    return out;
}

TEST(SequencerEvents, EachMessageComesBackWithItsStatusByte) {
    const struct {
        const char* what;
        Bytes line, bytes;
    } cases[] = {
        {"notes", {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}},
        {"running status spelt out", {0x90, 0x3C, 0x40, 0x3E, 0x40, 0x3C, 0x00},
         {0x90, 0x3C, 0x40, 0x90, 0x3E, 0x40, 0x90, 0x3C, 0x00}},
        {"a note on at velocity 0 stays one", {0x99, 0x24, 0x00}, {0x99, 0x24, 0x00}},
        {"controls, programs, pressure, bends",
         {0xB3, 0x07, 0x64, 0xC3, 0x05, 0xD3, 0x20, 0xA3, 0x3C, 0x10, 0xE3, 0x00, 0x40},
         {0xB3, 0x07, 0x64, 0xC3, 0x05, 0xD3, 0x20, 0xA3, 0x3C, 0x10, 0xE3, 0x00, 0x40}},
        {"bends at both ends", {0xE0, 0x00, 0x00, 0xE0, 0x7F, 0x7F}, {0xE0, 0x00, 0x00, 0xE0, 0x7F, 0x7F}},
        {"system common and real time",
         {0xF1, 0x23, 0xF2, 0x10, 0x20, 0xF3, 0x05, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF},
         {0xF1, 0x23, 0xF2, 0x10, 0x20, 0xF3, 0x05, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}},
        {"a GS reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
         {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}},
    };
    // The decoder must write every status byte out, as events carry no running status: the 7 bytes
    // 90 3C 40 3E 40 3C 00 come back as three whole messages, 9 bytes.
    for (const auto& c : cases) EXPECT_EQ(through_events(c.line), c.bytes) << c.what;
}

TEST(SequencerEvents, ALongExclusiveComesInPiecesThatMakeItWhole) {
    Bytes line = {0xF0, 0x43, 0x10};
    // Masked to 7 bits, since a byte of 0x80 or more would be a status byte and break the
    // exclusive off.
    for (int i = 0; i < 1000; ++i) line.push_back(uint8_t(i & 0x7F));
    line.push_back(0xF7);
    line.insert(line.end(), {0x90, 0x3C, 0x40});
    // The 64-byte encoder buffer splits the 1004 bytes of the exclusive into several events.
    // Pieces after the first must gain no F0 of their own, and the note behind the F7 shows that
    // ordinary decoding resumes.
    EXPECT_EQ(through_events(line, 64), line);
}

TEST(SequencerEvents, EventsWithoutAMidiFormGiveNoBytes) {
    snd_midi_event_t* decoder;
    ASSERT_EQ(host_seq_decoder_new(&decoder), 0);
    uint8_t buffer[16];
    snd_seq_event_t event;
    for (snd_seq_event_type_t type : {SND_SEQ_EVENT_PORT_SUBSCRIBED, SND_SEQ_EVENT_PORT_UNSUBSCRIBED,
                                      SND_SEQ_EVENT_CLIENT_START, SND_SEQ_EVENT_ECHO, SND_SEQ_EVENT_NONE}) {
        snd_seq_ev_clear(&event);
        event.type = type;
        // ALSA's decoder answers such types with a negative error. It has to become a count of 0,
        // because callers use the count as a length.
        EXPECT_EQ(host_seq_event_bytes(decoder, &event, buffer, sizeof buffer).count, 0u) << int(type);
    }
    // An exclusive piece whose data does not follow it: its pointer is not read.
    snd_seq_ev_clear(&event);
    event.type = SND_SEQ_EVENT_SYSEX;
    event.flags = SND_SEQ_EVENT_LENGTH_FIXED;
    event.data.ext.len = 100000;
    // Address 16 is not mapped in an ordinary process, so following the pointer would crash the
    // test instead of passing unseen.
    event.data.ext.ptr = reinterpret_cast<void*>(uintptr_t(16));
    EXPECT_EQ(host_seq_event_bytes(decoder, &event, buffer, sizeof buffer).count, 0u);
    // The longest decoding fits the buffer: a registered parameter spelt out.
    snd_seq_ev_clear(&event);
    snd_seq_ev_set_controller(&event, 2, 0x0001, 0x2000);
    // Set after snd_seq_ev_set_controller, which makes the type a plain controller. Parameter
    // 0x0001 splits into 7-bit halves 00 and 01, value 0x2000 into 40 and 00: four controls of 3
    // bytes, 12 of the buffer's 16.
    event.type = SND_SEQ_EVENT_REGPARAM;
    SeqEventBytes rpn = host_seq_event_bytes(decoder, &event, buffer, sizeof buffer);
    EXPECT_EQ(Bytes(rpn.bytes, rpn.bytes + rpn.count),
              (Bytes{0xB2, 0x65, 0x00, 0xB2, 0x64, 0x01, 0xB2, 0x06, 0x40, 0xB2, 0x26, 0x00}));
    snd_midi_event_free(decoder);
}

}  // namespace
