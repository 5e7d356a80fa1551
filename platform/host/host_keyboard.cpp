// Keyboard and signals. Every event the foreground waits for ends up as a
// byte in one pipe (the signal handlers and the tick thread write it), so
// the foreground sleeps in poll() until something it polls may have changed.
#include "platform/host/host_keyboard.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/platform.h"

static int wake_read = -1, wake_write = -1;
static std::atomic<bool> ending;
static volatile sig_atomic_t end_signal;  // the signal that ended the run, 0 for none

static int keyboard_fd = -1;
static bool terminal_changed;
static termios saved_terminal;
static uint8_t pending[64];
static int pending_count;

static void on_end_signal(int signal_number) {
    int saved = errno;
    end_signal = signal_number;
    ending = true;
    if (wake_write >= 0) {
        char b = 0;
        ssize_t ignored = write(wake_write, &b, 1);
        (void)ignored;
    }
    errno = saved;
}

void host_events_open() {
    if (wake_read >= 0) return;
    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
        wake_read = fds[0];
        wake_write = fds[1];
    }
    struct sigaction end = {};
    end.sa_handler = on_end_signal;
    end.sa_flags = SA_RESTART;  // file reads and writes carry on; the pipe wakes the loop
    sigemptyset(&end.sa_mask);
    sigaction(SIGINT, &end, nullptr);
    sigaction(SIGTERM, &end, nullptr);
    sigaction(SIGHUP, &end, nullptr);
    // A closed output, and a file grown to the size limit, fail their writes
    // (EPIPE, EFBIG) as a full disk does, rather than kill the player.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

void host_wake_foreground() {
    if (wake_write < 0) return;
    char b = 0;
    ssize_t ignored = write(wake_write, &b, 1);  // a full pipe already wakes it
    (void)ignored;
}

void host_end_playback() {
    ending = true;
    host_wake_foreground();
}

bool host_run_over() { return ending; }
void host_run_again() {
    if (!end_signal) ending = false;
}
int host_end_signal() { return end_signal; }

static void drain_wake_pipe() {
    char buffer[64];
    while (read(wake_read, buffer, sizeof buffer) > 0) {
    }
}

// ---- Keyboard ----------------------------------------------------------------
static void restore_terminal_at_exit() { host_keyboard_close(); }

void host_keyboard_open(int fd) {
    if (keyboard_fd >= 0 || fd < 0 || !isatty(fd)) return;
    // A background job must not touch the terminal (it would be stopped).
    pid_t foreground = tcgetpgrp(fd);
    if (foreground != -1 && foreground != getpgrp()) return;
    termios t;
    if (tcgetattr(fd, &t) != 0) return;
    saved_terminal = t;
    t.c_lflag &= tcflag_t(~(ICANON | ECHO | ECHONL | IEXTEN));
    t.c_iflag &= tcflag_t(~(IXON | ICRNL | INLCR | IGNCR));
    t.c_cc[VMIN] = 0;  // reads return at once with what is there
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;  // a stopped player would leave notes sounding
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return;
    static bool registered;
    if (!registered) {
        registered = true;
        atexit(restore_terminal_at_exit);
    }
    keyboard_fd = fd;
    terminal_changed = true;
    pending_count = 0;
}

void host_keyboard_close() {
    if (terminal_changed) tcsetattr(keyboard_fd, TCSANOW, &saved_terminal);
    terminal_changed = false;
    keyboard_fd = -1;
    pending_count = 0;
}

bool host_keyboard_present() { return keyboard_fd >= 0; }

// A terminal that hung up is no keyboard any more (and must not be polled).
static void keyboard_gone() {
    host_keyboard_close();
}

static void read_waiting_keys() {
    if (keyboard_fd < 0 || pending_count == int(sizeof pending)) return;
    ssize_t got = read(keyboard_fd, pending + pending_count, sizeof pending - size_t(pending_count));
    if (got > 0) pending_count += int(got);
    else if (got < 0 && errno != EINTR && errno != EAGAIN) keyboard_gone();
}

static uint8_t take_key_byte() {
    uint8_t b = pending[0];
    --pending_count;
    memmove(pending, pending + 1, size_t(pending_count));
    return b;
}

// The key of a terminal's escape sequence (its bytes after ESC [ or ESC O,
// the final one last): the arrows and Home as the PC's keys, others none.
static uint16_t sequence_key(const uint8_t* body, int length) {
    uint8_t last = body[length - 1];
    if (last == 'D') return plat_key_left;
    if (last == 'C') return plat_key_right;
    if (last == 'H') return plat_key_home;
    if (last == 'A') return plat_key_up;
    if (last == 'B') return plat_key_down;
    if (last == '~' && length == 2 && (body[0] == '1' || body[0] == '7')) return plat_key_home;
    return 0;
}

uint16_t host_key_poll() {
    if (ending) return 27;
    read_waiting_keys();
    if (pending_count == 0) return 0;
    uint8_t b = take_key_byte();
    if (b == 0x7F) return 8;  // the terminal's Backspace
    if (b != 27) return b;
    // Esc alone (or followed by another Esc) is Esc. Followed at once by
    // anything else it opens the sequence of a key such as an arrow, which
    // counts as one key.
    if (pending_count == 0 || pending[0] == 27) return 27;
    uint8_t next = take_key_byte();
    if (next != '[' && next != 'O') return 0;
    uint8_t body[16];
    int length = 0;
    while (pending_count) {
        uint8_t c = take_key_byte();
        if (length < int(sizeof body)) body[length++] = c;
        if (next == 'O' || (c >= 0x40 && c <= 0x7E)) break;  // the final byte
    }
    return length ? sequence_key(body, length) : 0;
}

void host_wait_for_event() {
    if (ending || pending_count || wake_read < 0) return;
    pollfd fds[2] = {{wake_read, POLLIN, 0}, {keyboard_fd, POLLIN, 0}};
    int count = keyboard_fd >= 0 ? 2 : 1;
    if (poll(fds, nfds_t(count), -1) > 0) {
        if (count == 2 && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL))) keyboard_gone();
        if (fds[0].revents & POLLIN) drain_wake_pipe();
    }
}

void host_wait_for_wake_up() {
    if (ending) return;
    if (wake_read < 0) {
        usleep(10000);  // no wake-up channel: looked at again soon
        return;
    }
    pollfd fd = {wake_read, POLLIN, 0};
    if (poll(&fd, 1, -1) > 0) drain_wake_pipe();
}

// Esc typed while resting ends the run; other keys are dropped.
bool host_rest(int milliseconds) {
    if (ending) return false;
    if (wake_read < 0) {
        usleep(useconds_t(milliseconds) * 1000u);
        return true;
    }
    pollfd fds[2] = {{wake_read, POLLIN, 0}, {keyboard_fd, POLLIN, 0}};
    nfds_t count = keyboard_fd >= 0 ? 2 : 1;
    if (poll(fds, count, milliseconds) > 0) {
        if (fds[0].revents & POLLIN) drain_wake_pipe();
        if (count == 2 && fds[1].revents) {
            for (uint16_t key; !ending && (key = host_key_poll()) != 0;) {
                if (key == 27) host_end_playback();
            }
        }
    }
    return !ending;
}
