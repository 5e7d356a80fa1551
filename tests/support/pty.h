// A pseudo-terminal for the tests: its slave stands for a serial port or a
// terminal, its master for the far side.
#pragma once
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

struct Pty {
    int master = -1, slave = -1;
    std::string slave_name;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        grantpt(master);
        unlockpt(master);
        slave_name = ptsname(master);
        slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

inline termios2 tty_settings(int fd) {
    termios2 t{};
    ioctl(fd, TCGETS2, &t);
    return t;
}

inline bool same_tty_settings(const termios2& a, const termios2& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}
