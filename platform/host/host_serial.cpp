// Outputs named by a path. Every byte is written on its own as it is sent, so
// nothing holds a pass's bytes back. A tty is set to the MIDI rate through
// termios2 (host_tty.h), which is why this file uses the kernel's terminal
// structures instead of <termios.h>.
#include "platform/host/host_serial.h"

#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/host.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_made_file.h"
#include "platform/host/host_tty.h"

static int out_fd = -1;
static bool is_tty;
static const char* path_kind = "";
// A file is emptied only when its first byte is written, once a song plays,
// and one that was made for the output and never written is removed again:
// a song that cannot be loaded costs no file its contents. One that cannot be
// written to the end is removed too, where it was made here.
static bool empty_at_first_byte;
static MadeFile target;
static bool written;           // a byte has gone to it
static const char* failed_words = "";  // what became of the file, once a write failed
static struct termios2 saved_tty;

static const int stall_limit_ms = 1000;  // no room for a byte this long: the reader is gone
static const int progress_check_ms = 50;  // how often a full pipe is looked at for its reader's progress
static const int drain_limit_ms = 2000;  // a full 4 KB tty buffer leaves in 1.3 s

static int fail(int error, char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text ? text : strerror(error));
    return error;
}

// A FIFO without a reader cannot be opened for writing; wait for one, as
// writing into a FIFO from the shell does, until Esc or a signal ends the
// wait. A terminal is told what the player waits for.
static int open_fifo(const char* path) {
    for (bool told = false;; told = true) {
        int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || errno != ENXIO) return fd;
        if (!told && isatty(STDERR_FILENO) && host_verbosity() != host_quiet)
            fprintf(stderr, "tavrik: waiting for a reader on %s\n", path);
        if (!host_rest(20)) {
            errno = EINTR;
            return -1;
        }
    }
}

int host_serial_open(const char* path, char* reason, size_t reason_size) {
    host_serial_close();
    struct stat st;
    bool exists = stat(path, &st) == 0;
    int fd;
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR, reason, reason_size, nullptr);
    if (exists && S_ISFIFO(st.st_mode)) {
        fd = open_fifo(path);
        if (fd < 0 && errno == EINTR) return fail(EINTR, reason, reason_size, "ended while waiting for a reader");
    } else {
        // Non-blocking, so that opening a serial port does not wait for its
        // carrier and a full device never holds the tick thread for long.
        int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
        if (!exists) flags |= O_CREAT | O_EXCL;
        fd = open(path, flags, 0666);
        empty_at_first_byte = fd >= 0 && exists && S_ISREG(st.st_mode);
    }
    if (fd < 0) return fail(errno, reason, reason_size, nullptr);
    target = MadeFile{path, !exists};
    written = false;
    failed_words = "";
    is_tty = isatty(fd);
    if (is_tty) {
        int error = host_tty_set_midi_rate(fd, &saved_tty, tty_rate_required, reason, reason_size);
        if (error) {
            close(fd);
            is_tty = false;
            return error;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    out_fd = fd;
    struct stat opened;
    bool known = fstat(fd, &opened) == 0;
    path_kind = is_tty                             ? "a serial port at 31250 bit/s"
                : known && S_ISFIFO(opened.st_mode) ? "a FIFO"
                : known && S_ISREG(opened.st_mode)  ? "a file"
                                                    : "a device";
    return 0;
}

const char* host_serial_kind() { return path_kind; }

// The failure of a write, with the file removed where it was made here.
static int write_failed(int error) {
    failed_words = made_file_after_failure(target);
    target = MadeFile{};
    return error;
}

// The bytes a FIFO or pipe holds for its reader; -1 for other outputs.
static int unread_bytes() {
    int unread;
    return ioctl(out_fd, FIONREAD, &unread) == 0 ? unread : -1;
}

// A full pipe reports room only once its reader has emptied a whole page
// (4 KB, 1.3 s at the MIDI rate), so a reader that keeps reading is told
// from one that has gone by what it takes meanwhile: the wait fails only
// after the stall limit without a byte taken.
static int send_byte(uint8_t byte) {
    written = true;
    if (empty_at_first_byte) {
        empty_at_first_byte = false;
        if (ftruncate(out_fd, 0) != 0) return errno;
    }
    int stalled_ms = 0, unread = -1;
    for (;;) {
        ssize_t n = write(out_fd, &byte, 1);
        if (n == 1) return 0;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return errno;
        if (stalled_ms == 0) unread = unread_bytes();
        pollfd room = {out_fd, POLLOUT, 0};
        int ready = poll(&room, 1, unread < 0 ? stall_limit_ms : progress_check_ms);
        if (ready < 0 && errno != EINTR) return errno;
        if (ready != 0) continue;  // room, or an error condition that the next write reports
        if (unread < 0) return ETIMEDOUT;
        int now = unread_bytes();
        stalled_ms = now >= 0 && now < unread ? 0 : stalled_ms + progress_check_ms;
        if (now >= 0) unread = now;
        if (stalled_ms >= stall_limit_ms) return ETIMEDOUT;
    }
}

int host_serial_send(uint8_t byte) {
    if (out_fd < 0) return EBADF;
    int error = send_byte(byte);
    return error ? write_failed(error) : 0;
}

const char* host_serial_error_text(int error) {
    static char text[160];
    snprintf(text, sizeof text, "%s%s", error == ETIMEDOUT ? "it takes no more bytes" : strerror(error), failed_words);
    return text;
}

// Lets what is queued leave at the MIDI rate before the port gets its
// settings back (at another rate the rest would be noise) and is closed. An
// empty queue is no proof that the bytes have left: a pseudo-terminal, and
// some USB serial drivers, report one while the far side has yet to take
// them, so once it is empty the driver is asked to finish what it holds.
// Only a port that has stopped taking bytes for the whole drain limit
// (tcdrain would wait for it for ever) has the rest discarded, so that
// closing does not wait for it either.
static void drain_tty() {
    for (int waited = 0;; waited += 5) {
        int queued = 0;
        if (ioctl(out_fd, TIOCOUTQ, &queued) != 0) return;  // a port gone: nothing is leaving
        if (queued == 0) {
            ioctl(out_fd, TCSBRK, 1);  // tcdrain: the driver's own buffer, once the queue is empty
            return;
        }
        if (waited >= drain_limit_ms) break;
        usleep(5000);
    }
    ioctl(out_fd, TCFLSH, TCOFLUSH);
}

void host_serial_drain() {
    if (out_fd >= 0 && is_tty) drain_tty();
}

void host_serial_close() {
    if (out_fd < 0) return;
    if (is_tty) host_tty_restore(out_fd, saved_tty);
    close(out_fd);
    if (target.made && !written) unlink(target.path);
    target = MadeFile{};
    empty_at_first_byte = false;
    out_fd = -1;
    is_tty = false;
}
