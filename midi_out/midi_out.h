// The MIDI output as the logic uses it: every byte goes out, then into the
// monitor.
#pragma once
#include <stdint.h>

#include "midi_out/monitor.h"
#include "platform/platform.h"

// One byte out, then into the monitor. Inline: it runs once per byte inside
// the timer interrupt.
__attribute__((always_inline)) inline void midi_send(uint8_t byte) {
    plat_midi_send(byte);
    monitor_byte(byte);
}

// A channel message's `count` bytes (1 to 3, the status first, in the low
// byte) out at once, then into the monitor.
__attribute__((always_inline)) inline void midi_send_message(uint32_t bytes, uint8_t count) {
    plat_midi_send_message(bytes, count);
    monitor_message(bytes, count);
}

// The output the command line asked for, opened: on failure the message that
// says why on standard error (empty where the binding has said it already).
const char* midi_open_refusal(MidiOpenResult result);

// The line's timing checked while it is idle (plat_midi_check): false when
// it can no longer be timed, which midi_failure() then tells until the next
// midi_failure_clear(); midi_failure() also tells an output that failed while
// it sent (plat_midi_failure). The sequencer asks from within a pass, the
// foreground before each song.
bool midi_check();
MidiOpenResult midi_failure();
void midi_failure_clear();
