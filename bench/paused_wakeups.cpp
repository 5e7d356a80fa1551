// How often the tick thread wakes while a song is paused in real time,
// against while it plays: paused, it should sleep until a key, at most one
// wake-up a second (beyond a clock tick's each while the screen shows).
// Wake-ups move with the machine's load, so they are measured here and not
// asserted by the tests.
//
//   build/bench/paused_wakeups [SECONDS]
#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "control/control.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "tests/support/files.h"
#include "tests/support/smf.h"

static double per_second(uint64_t before, uint64_t after, double seconds) { return double(after - before) / seconds; }

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    if (!(seconds > 0)) {
        fprintf(stderr, "usage: paused_wakeups [SECONDS]\n");
        return 2;
    }
    // A note every half second, for longer than the measurement lasts.
    std::string events;
    for (int i = 0; i < int(seconds * 4) + 20; ++i) events += "0: 90 3C 40 | 96: 80 3C 00 | ";
    Smf smf;
    smf.tracks = {track(events + "0: FF 2F 00")};
    std::string song = write_song("paused.mid", smf_bytes(smf));

    int keys, keyboard;
    if (openpty(&keys, &keyboard, nullptr, nullptr, nullptr) != 0) {
        perror("paused_wakeups: openpty");
        return 1;
    }
    FILE* out = fopen("/dev/null", "w");
    host_line_to_trace(out);
    host_use_clock(&host_realtime_clock);
    host_events_open();
    host_keyboard_open(keyboard);
    double playing = 0, paused = 0;
    std::thread typist([&] {
        usleep(300000);
        uint64_t before = host_clock_sleeps();
        usleep(useconds_t(seconds * 1e6));
        playing = per_second(before, host_clock_sleeps(), seconds);
        if (write(keys, " ", 1) != 1) return;
        usleep(300000);  // the pause's silence sent
        before = host_clock_sleeps();
        usleep(useconds_t(seconds * 1e6));
        paused = per_second(before, host_clock_sleeps(), seconds);
        if (write(keys, " ", 1) != 1) return;
        usleep(300000);
        if (write(keys, "\x1b", 1) != 1) return;
    });
    int ended = play_song(song.c_str());
    typist.join();
    host_keyboard_close();
    printf("tick thread wake-ups a second over %.1f s: playing %.1f, paused %.1f (aim: at most 1)\n", seconds, playing,
           paused);
    return ended == song_run_ended && paused <= 1.0 ? 0 : 1;
}
