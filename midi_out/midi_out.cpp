/*
 * Remembers a failed line check for the foreground and words the results of opening the output. A
 * stored failure takes precedence over the platform's own and outlasts later successful checks,
 * until it is cleared.
 */
#include "midi_out/midi_out.h"

#include "midi_out/shared_value.h"

// Written by a pass, read by the foreground.
static Shared<int8_t> failure;

bool midi_check() {
    MidiOpenResult result = plat_midi_check();
    if (result != midi_open_ok) failure = result;
    return result == midi_open_ok;
}

MidiOpenResult midi_failure() {
    // Read once into a local, so that the value tested is the value returned even if a pass stores
    // a new one in between.
    int8_t found = failure.get();
    return found != midi_open_ok ? MidiOpenResult(found) : plat_midi_failure();
}
void midi_failure_clear() { failure = midi_open_ok; }

const char* midi_open_refusal(MidiOpenResult result) {
    switch (result) {
        case midi_no_serial_port: return "Serial interface not found.\n";
        case midi_no_mpu401: return "MPU-401 not found.\n";
        case midi_mpu401_stopped: return "MPU-401 stopped taking data.\n";
        case midi_timing_too_slow: return "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n";
        case midi_timing_too_fast: return "MIDI timing calibration failed: this PC is too fast for the delay loop.\n";
        case midi_timing_unstable: return "MIDI timing calibration failed: the delay loop measured inconsistently.\n";
        case midi_open_ok:
        case midi_open_reported: break;
    }
    return "";
}
