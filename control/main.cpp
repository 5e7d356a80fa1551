// Start-up: the serial port, the display, the calibration, one song.
#include <string.h>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "platform/platform.h"

static const char banner[] =
    "Lorvane, Tavrik version 0.10\n"
    "A Standard MIDI File player for a sound module on the serial port.\n"
    "\n"
    "usage: tavrik <filename.mid>\n";

bool complete_path(const char* argument, char* out, size_t size) {
    size_t length = strlen(argument);
    bool has_dot = strchr(argument, '.') != nullptr;
    size_t needed = length + (has_dot ? 0 : 4) + 1;
    if (needed > size) {
        if (size) out[0] = 0;
        return false;
    }
    memcpy(out, argument, length + 1);
    if (!has_dot) memcpy(out + length, ".mid", 5);
    return true;
}

// The message with which start-up refuses to play when the transmitter cannot be
// calibrated.
static const char* calibration_refusal(CalibrationResult result) {
    switch (result) {
        case calibration_too_slow:
        case calibration_too_long: return "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\n";
        case calibration_too_fast: return "MIDI timing calibration failed: this PC is too fast for the delay loop.\n";
        case calibration_unstable: return "MIDI timing calibration failed: the delay loop measured inconsistently.\n";
        case calibration_ok: break;
    }
    return "";
}

int tavrik_main(int argc, char** argv) {
    if (argc < 2) {
        console_print(banner);
        return 0;
    }
    uint16_t port = serial_open(0, 38400, 8, 1, 0);
    if (port == 0) {
        plat_stderr_write("Serial interface not found.\n");
        return 1;
    }
    uint8_t saved_mode = plat_video_mode_get();
    plat_video_mode_set(6);
    // wide_font_probe joins here with the double-byte renderer.
    CalibrationResult timing = tx_calibrate(port, uint16_t(610908160 / 31250));
    if (timing != calibration_ok) {
        // Sending at a wrong rate would play garbage on the sound module.
        plat_video_mode_set(saved_mode);
        plat_stderr_write(calibration_refusal(timing));
        return 1;
    }
    char path_buffer[path_buffer_size];
    if (complete_path(argv[1], path_buffer, sizeof path_buffer)) {
        play_song(path_buffer);
    } else {
        // A path that cannot be held is reported like one that cannot be opened.
        show_message("Cannot open file '%s'", argv[1]);
        plat_key_wait();
    }
    plat_video_mode_set(saved_mode);
    return 0;
}
