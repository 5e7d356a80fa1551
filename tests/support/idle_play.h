// A short song played in real time through the trace's output, by the tick
// thread that sleeps through idle interrupts or by one that wakes for every
// one: what the host clock test checks (the same bytes on the same passes)
// and what the idle-sleep benchmark counts (the wake-ups).
#pragma once

#include <stdint.h>

#include <string>

struct IdlePlay {
    std::string passes;  // "PASS HEX" of each of the song's bytes, closing bytes left out
    uint64_t sleeps = 0, interrupts = 0;
    bool played = false;
};

// The song: gaps, a tempo change and clock ticks in them, on two tracks,
// about a second long.
std::string idle_sleep_song();
IdlePlay play_idle_sleep_song(const std::string& song, bool every_interrupt);
