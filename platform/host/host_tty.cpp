/*
 * Puts a serial tty into raw mode at 31250 bit/s through the kernel's termios2 ioctls, and gives
 * its former settings back. The rate is requested, then read back, because a successful TCSETS2
 * does not prove the port took it. Where the rate is missed, the caller's TtyRate decides between
 * refusal and raw mode at the former rate.
 */
#include "platform/host/host_tty.h"

#include <asm/termbits.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

static const unsigned midi_rate = 31250;

static int fail(int error, char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text ? text : strerror(error));
    return error;
}

static void make_raw(termios2& t) {
    t.c_iflag &= ~tcflag_t(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_iflag |= IGNBRK | IGNPAR;
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // With VMIN and VTIME both 0 a read returns at once, with 0 bytes when none are waiting.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

static void ask_midi_rate(termios2& t) {
    // Input and output rates have separate bit fields; old codes left in either would mix with
    // BOTHER.
    t.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = midi_rate;
    t.c_ospeed = midi_rate;
}

// Raw at the rate the port keeps, where that is allowed.
static int keep_offered_rate(int fd, const termios2& saved, char* reason, size_t size) {
    // Starts from the saved settings, not the attempted ones, so the former rate bits survive.
    termios2 t = saved;
    make_raw(t);
    if (ioctl(fd, TCSETS2, &t) != 0) return fail(errno, reason, size, nullptr);
    return 0;
}

int host_tty_set_midi_rate(int fd, termios2* saved, TtyRate rate, char* reason, size_t reason_size) {
    if (ioctl(fd, TCGETS2, saved) != 0) return fail(errno, reason, reason_size, nullptr);
    termios2 t = *saved;
    make_raw(t);
    ask_midi_rate(t);
    if (ioctl(fd, TCSETS2, &t) != 0) {
        int error = errno;
        if (rate == tty_rate_as_offered) return keep_offered_rate(fd, *saved, reason, reason_size);
        return fail(error, reason, reason_size, nullptr);
    }
    // A port that cannot make the rate reports the one it chose; a sound
    // module would read that as noise.
    termios2 now;
    if (ioctl(fd, TCGETS2, &now) != 0) return fail(errno, reason, reason_size, nullptr);
    unsigned got = now.c_ospeed;
    // One percent either way, in whole numbers: 30937 to 31562 passes, 38400 does not.
    if (got >= midi_rate * 99 / 100 && got <= midi_rate * 101 / 100) return 0;
    if (rate == tty_rate_as_offered) return keep_offered_rate(fd, *saved, reason, reason_size);
    char text[96];
    snprintf(text, sizeof text, "the port cannot run at 31250 bit/s (it offers %u)", got);
    // The port accepted the raw settings, so they are undone before refusing.
    ioctl(fd, TCSETS2, saved);
    return fail(EINVAL, reason, reason_size, text);
}

void host_tty_restore(int fd, const termios2& saved) { ioctl(fd, TCSETS2, &saved); }

// The kernel's pseudo-terminal slaves: the Unix 98 ones (majors 136 to 143)
// and the old BSD ones (major 3).
bool host_tty_is_pseudo_terminal(int fd) {
    struct stat st;
    // st_rdev holds a device number only for device nodes.
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
}
