/*
 * Turns the result of opening the MIDI output into a message that ends in its own newline.
 */
#include "midi_out/midi_out.h"

const char* midi_open_refusal(MidiOpenResult result) {
    switch (result) {
        case midi_no_serial_port: return "Serial interface not found.\n";
        case midi_no_mpu401: return "MPU-401 not found.\n";
        case midi_timing_too_slow: return "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n";
        case midi_timing_too_fast: return "MIDI timing calibration failed: this PC is too fast for the delay loop.\n";
        case midi_timing_unstable: return "MIDI timing calibration failed: the delay loop measured inconsistently.\n";
        // Success and a failure already reported both give the empty string, so an empty message
        // does not prove the output open.
        case midi_open_ok:
        case midi_open_reported: break;
    }
    return "";
}
