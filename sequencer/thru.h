// The monitor's pass: the bytes of a MIDI input passed on to the output as
// they came, into the monitor as playback's are, through the mixer where it
// acts. It runs in the timer interrupt in place of the song's tick.
#pragma once
#include <stdint.h>

#include "midi_out/shared_value.h"

// From the foreground while no pass runs: the passes read the input from now.
void thru_start();
void thru_pass();
// The passes read the input no longer (the foreground's tear-down).
void thru_stop();
// Whether the passes take the input (and no song plays).
extern Shared<bool> thru_is_running;
inline bool thru_running() { return thru_is_running; }
