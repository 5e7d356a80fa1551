/*
 * Plays a small song against the real-time clock with its output traced to a text file, then
 * reduces the trace to the parts that do not depend on real time. The clock's sleep and interrupt
 * counts are read before and after, so the differences belong to this playback. Stepping is a
 * setting of the clock itself, not of the call, and is switched off again afterwards.
 */
#include "tests/support/idle_play.h"

#include <stdio.h>

#include "control/control.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "tests/support/files.h"
#include "tests/support/smf.h"

std::string idle_sleep_song() {
    Smf smf;
    // The tempo event's 03 D0 90 is 250,000 microseconds a quarter note: at 96 ticks a quarter, a
    // tick shrinks from about 5.2 ms to 2.6 ms.
    smf.tracks = {track("0: 90 3C 40 | 20: 80 3C 00 | 0: FF 51 03 03 D0 90 | 100: F8 | 1: F9 | 0: FF 2F 00"),
                  track("7: C1 05 | 50: 91 40 50 | 60: 81 40 00 | 0: FF 2F 00")};
    return write_song("idle-sleep.mid", smf_bytes(smf));
}

IdlePlay play_idle_sleep_song(const std::string& song, bool every_interrupt) {
    IdlePlay result;
    std::string out_path = temp_path(every_interrupt ? "every.txt" : "sleeping.txt");
    FILE* out = fopen(out_path.c_str(), "w");
    if (!out) return result;
    host_line_to_trace(out);
    host_use_clock(&host_realtime_clock);
    host_events_open();
    host_clock_step_every_interrupt(every_interrupt);
    uint64_t slept = host_clock_sleeps(), ran = host_clock_interrupts();
    result.played = play_song(song.c_str()) == song_played;
    result.sleeps = host_clock_sleeps() - slept;
    result.interrupts = host_clock_interrupts() - ran;
    host_flush_line();
    // Closing writes out what stdio still buffers; the file is read back by its path below.
    fclose(out);
    host_clock_step_every_interrupt(false);
    // "PASS MICROSECONDS HEX": the pass and the byte, of the song's bytes.
    // The closing bytes carry the pass last run when the foreground tore
    // down, which is a matter of real time.
    std::string text = slurp(out_path);
    for (int closing = 0; closing < 96 && !text.empty(); ++closing) {
        size_t cut = text.rfind('\n', text.size() - 2);
        text.resize(cut == std::string::npos ? 0 : cut + 1);
    }
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        // Drops the middle field: "12 3456 90" becomes "12 90".
        result.passes += line.substr(0, line.find(' ')) + line.substr(line.rfind(' ')) + "\n";
        at = end + 1;
    }
    return result;
}
