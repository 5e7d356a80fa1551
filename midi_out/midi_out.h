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

// The output the command line asked for, opened: on failure the message that
// says why on standard error (empty where the binding has said it already).
const char* midi_open_refusal(MidiOpenResult result);
