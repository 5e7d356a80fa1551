// The host binding's pieces in place: outputs by path, the tty set-up, the
// keyboard, the tick thread. Terminals are pseudo-terminals; no sound device.
#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "control/control.h"
#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "platform/host/host.h"
#include "platform/host/host_alsa.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_serial.h"
#include "platform/platform.h"
#include "sequencer/sequencer.h"
#include "tests/support/files.h"
#include "tests/support/idle_play.h"
#include "tests/support/pty.h"
#include "tests/support/smf.h"

namespace {

// Whatever arrives on fd within a short while.
std::vector<uint8_t> read_arrived(int fd, size_t expected) {
    std::vector<uint8_t> got;
    while (got.size() < expected) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        uint8_t buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

TEST(TtyOutput, SetRawAtTheMidiRateAndGivenBackOnClose) {
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    termios2 before = tty_settings(pty.slave);
    char reason[128];
    ASSERT_EQ(host_serial_open(pty.slave_name.c_str(), reason, sizeof reason), 0) << reason;
    termios2 t = tty_settings(pty.slave);
    EXPECT_EQ(t.c_cflag & CBAUD, tcflag_t(BOTHER));
    EXPECT_EQ(t.c_ospeed, 31250u);
    EXPECT_EQ(t.c_ispeed, 31250u);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u) << "no parity, one stop bit, no handshake";
    EXPECT_NE(t.c_cflag & CLOCAL, 0u) << "no waiting for a carrier";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "11h and 13h are data";
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Bytes that a cooked tty would translate, swallow or act on.
    const std::vector<uint8_t> bytes = {0x0A, 0x0D, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00, 0x90, 0x3C, 0x40};
    for (uint8_t b : bytes) ASSERT_EQ(host_serial_send(b), 0);
    EXPECT_EQ(read_arrived(pty.master, bytes.size()), bytes);
    host_serial_drain();
    host_serial_close();
    EXPECT_TRUE(same_tty_settings(tty_settings(pty.slave), before));
}

TEST(TtyOutput, ADeviceThatGoesAwayIsAWriteErrorAndClosesAtOnce) {
    // The far side of a pseudo-terminal closing is what unplugging a USB
    // serial adapter looks like: writes fail, and nothing will drain.
    Pty pty;
    char reason[128];
    ASSERT_EQ(host_serial_open(pty.slave_name.c_str(), reason, sizeof reason), 0) << reason;
    EXPECT_EQ(host_serial_send(0x90), 0);
    close(pty.master);
    pty.master = -1;
    EXPECT_EQ(host_serial_send(0x3C), EIO);
    host_serial_drain();
    host_serial_close();
}

TEST(TtyOutput, APortThatStopsTakingBytesFailsInsteadOfHanging) {
    // Nobody reads the far side: the queue fills and the write gives up after
    // a second instead of holding the tick thread (and the tear-down) for ever.
    Pty pty;
    char reason[128];
    ASSERT_EQ(host_serial_open(pty.slave_name.c_str(), reason, sizeof reason), 0) << reason;
    int error = 0;
    for (int i = 0; i < 1 << 20 && error == 0; ++i) error = host_serial_send(0xF8);
    EXPECT_EQ(error, ETIMEDOUT);
    host_serial_drain();
    host_serial_close();
}

TEST(PathOutput, FilesGetTheBytesAsTheyAre) {
    const std::string fresh = temp_path("fresh.raw"), used = temp_path("used.raw");
    FILE* f = fopen(used.c_str(), "w");
    fputs("old contents", f);
    fclose(f);
    for (const std::string& path : {fresh, used}) {
        char reason[128];
        ASSERT_EQ(host_serial_open(path.c_str(), reason, sizeof reason), 0) << path << ": " << reason;
        for (uint8_t b : {0x0A, 0x00, 0xF7}) ASSERT_EQ(host_serial_send(b), 0);
        host_serial_close();
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(read_arrived(fd, 100), (std::vector<uint8_t>{0x0A, 0x00, 0xF7})) << path;
        close(fd);
    }
}

TEST(PathOutput, WhatCannotBeOpenedSaysWhy) {
    const struct {
        std::string path;
        int error;
        const char* reason;
    } cases[] = {
        {temp_path(""), EISDIR, "Is a directory"},
        {temp_path("absent/out.raw"), ENOENT, "No such file or directory"},
    };
    for (const auto& c : cases) {
        char reason[128] = "";
        EXPECT_EQ(host_serial_open(c.path.c_str(), reason, sizeof reason), c.error) << c.path;
        EXPECT_STREQ(reason, c.reason);
        EXPECT_EQ(host_serial_send(0x90), EBADF) << "nothing is open";
    }
}

TEST(PathOutput, AFifoWhoseReaderLeftIsAWriteError) {
    host_events_open();  // SIGPIPE ignored: the write fails instead of killing the process
    const std::string path = temp_path("gone.fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    char reason[128];
    ASSERT_EQ(host_serial_open(path.c_str(), reason, sizeof reason), 0) << reason;
    EXPECT_EQ(host_serial_send(0x90), 0);
    close(reader);
    EXPECT_EQ(host_serial_send(0x3C), EPIPE);
    host_serial_close();
}

TEST(Keyboard, TerminalKeysWithEscAndEscapeSequences) {
    Pty pty;
    termios2 before = tty_settings(pty.slave);
    host_events_open();
    host_keyboard_open(pty.slave);
    ASSERT_TRUE(host_keyboard_present());
    termios2 t = tty_settings(pty.slave);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(t.c_lflag & ISIG, 0u) << "Ctrl-C still raises SIGINT";
    EXPECT_EQ(t.c_cc[VSUSP], _POSIX_VDISABLE) << "Ctrl-Z cannot stop the player with notes sounding";

    const struct {
        const char* typed;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"a", {'a'}},
        {"\x1b", {27}},
        {"\x1b\x1b", {27, 27}},
        {"\x1b[15~", {0}},     // a function key
        {"\x1bOP", {0}},       // another function key
        {"\x1bx", {0}},        // Alt-x
        {"\x1b[Eq", {0, 'q'}},  // a key the player has no use for, then a character
        // The playing keys, as the PC gives them.
        {"\x1b[D", {plat_key_left}},
        {"\x1b[C", {plat_key_right}},
        {"\x1b[A", {plat_key_up}},
        {"\x1bOB", {plat_key_down}},
        {"\x1bOD", {plat_key_left}},  // in the terminal's application mode
        {"\x1b[H", {plat_key_home}},
        {"\x1bOH", {plat_key_home}},
        {"\x1b[1~", {plat_key_home}},
        {"\x1b[7~", {plat_key_home}},
        {"\x7f", {8}},                // Backspace
    };
    for (const auto& c : cases) {
        ASSERT_EQ(write(pty.master, c.typed, strlen(c.typed)), ssize_t(strlen(c.typed)));
        pollfd p = {pty.slave, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        usleep(2000);  // the whole sequence is there, as when a key sends it
        std::vector<uint16_t> keys;
        for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(host_key_poll());
        EXPECT_EQ(keys, c.keys) << c.typed + 1;
        EXPECT_EQ(host_key_poll(), 0) << "nothing left of " << c.typed + 1;
    }
    host_keyboard_close();
    EXPECT_TRUE(same_tty_settings(tty_settings(pty.slave), before));
}

TEST(Keyboard, WhatIsNoTerminalIsNoKeyboard) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    write(fds[1], "\x1b", 1);
    for (int fd : {fds[0], -1, 1000}) {  // a pipe, no descriptor, a closed one
        host_keyboard_open(fd);
        EXPECT_FALSE(host_keyboard_present()) << fd;
        EXPECT_EQ(host_key_poll(), 0) << fd;
    }
    close(fds[0]);
    close(fds[1]);
}

TEST(Keyboard, ATerminalThatHangsUpStopsBeingOne) {
    Pty pty;
    host_events_open();
    host_keyboard_open(pty.slave);
    ASSERT_TRUE(host_keyboard_present());
    close(pty.master);
    pty.master = -1;
    host_wait_for_event();  // returns on the hang-up instead of waiting for ever
    EXPECT_FALSE(host_keyboard_present());
    EXPECT_EQ(host_key_poll(), 0);
}

TEST(Alsa, NoSequencerFailsQuietly) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    char reason[128] = "";
    EXPECT_LT(host_alsa_open(nullptr, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "no ALSA sequencer");
    EXPECT_LT(host_alsa_open("128:0", reason, sizeof reason), 0);
    EXPECT_LT(host_alsa_send(0x90), 0);
    EXPECT_FALSE(host_alsa_list(stdout));
    host_alsa_close();
}

TEST(HostClock, CountsBecomeNanosecondsExactlyForAnyLength) {
    EXPECT_EQ(host_counts_to_nanoseconds(6201), 5197036u);  // 5197036.5 truncated
    EXPECT_EQ(host_counts_to_nanoseconds(65536), 54925493u);
    EXPECT_EQ(host_counts_to_nanoseconds(1193180ull * 86400), 86400000000000u);
    // A week of counts: the plain product with 10^9 would have wrapped.
    EXPECT_EQ(host_counts_to_nanoseconds(1193180ull * 604800 + 6201), 604800000000000u + 5197036u);
}

TEST(HostClock, TheThreadRunsTheHandlerUntilTheTimerIsRemoved) {
    host_use_clock(&host_realtime_clock);
    host_events_open();
    reset_player_state();
    player.time_base = 96;
    uint16_t accumulator = clock_accumulator;
    uint32_t ticks = plat_bios_ticks_read();
    timer_install();
    set_tempo(20000);  // asks for 248 counts an interrupt: held at the floor, about 334 us
    ASSERT_EQ(player.timer_divisor, min_tick_counts);
    // Three passed-on clock ticks, each of which wakes the foreground.
    while (plat_bios_ticks_read() - ticks < 3) host_wait_for_event();
    timer_remove();
    uint32_t passes = player.pass_count;
    uint32_t passed_on = plat_bios_ticks_read() - ticks;
    usleep(20000);
    EXPECT_EQ(player.pass_count, passes) << "no pass after timer_remove";
    EXPECT_EQ(plat_bios_ticks_read() - ticks, passed_on);
    // One pass per interrupt here, and one clock tick each time the
    // accumulator borrowed: 65536 counts per tick passed on.
    uint64_t counts = uint64_t(passes) * min_tick_counts;
    uint32_t borrows = counts > accumulator ? uint32_t((counts - accumulator + 65535) / 65536) : 0;
    EXPECT_EQ(passed_on, borrows);
    EXPECT_GE(passed_on, 3u);
}

// The tick thread sleeps through the interrupts in which nothing happens but
// the clock and runs them at once when it wakes: every byte goes out in the
// same pass as when the thread wakes for every interrupt. The song plays in
// real time for about a second. How often each thread wakes is a matter of
// the machine's load: bench/idle_sleeps counts it.
TEST(HostClock, SleepingThroughIdleInterruptsSendsEveryByteOnItsPass) {
    std::string song = idle_sleep_song();
    IdlePlay every = play_idle_sleep_song(song, true), sleeping = play_idle_sleep_song(song, false);
    EXPECT_TRUE(every.played);
    EXPECT_TRUE(sleeping.played);
    EXPECT_EQ(sleeping.passes, every.passes);
    ASSERT_GE(every.passes.size(), 7u);
    EXPECT_EQ(every.passes.substr(every.passes.size() - 7), "122 F9\n");
}

}  // namespace
