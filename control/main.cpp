// Start-up: the serial port, the display, the calibration, one song.
#include <string.h>

#include "control/control.h"
#include "display/display.h"
#include "display/wide_text.h"
#include "midi_out/midi_out.h"
#include "platform/platform.h"

static const char banner[] =
    "Lorvane, Tavrik version 0.10\n"
    "A Standard MIDI File player for a sound module on the serial port.\n"
    "\n"
    "usage: tavrik <filename.mid>\n";

// Whether the last component of the path holds a '.'. A trail byte of a
// double-byte character may look like a separator, so each is stepped whole.
static bool last_component_has_dot(const char* path) {
    bool dot = false;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(path); *p; ++p) {
        if (plat_name_lead_byte(*p) && p[1]) {
            ++p;
        } else if (plat_ends_directory(char(*p))) {
            dot = false;
        } else if (*p == '.') {
            dot = true;
        }
    }
    return dot;
}

bool complete_path(const char* argument, char* out, size_t size) {
    size_t length = strlen(argument);
    bool has_dot = last_component_has_dot(argument) || plat_open_as_given(argument);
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

// The calibration's target: the timer reading, in half input clocks, that 256
// bit periods at the MIDI rate give (19549).
static const uint16_t calibration_target = uint16_t(int32_t(plat_timer_input_hz * 2u * 256u) / 31250);

int tavrik_main(int argc, char** argv) {
    if (argc < 2 || strcmp(argv[1], "/?") == 0) {
        console_print(banner);
        return 0;
    }
    return tavrik_start(argv + 1, 1, nullptr, nullptr);
}

// One song by the name given: false when it could not be loaded.
static bool play_argument(const char* argument) {
    char path_buffer[plat_path_size];
    if (complete_path(argument, path_buffer, sizeof path_buffer)) return play_song(path_buffer) == 0;
    // A path that cannot be held is reported like one that cannot be opened.
    show_message("Cannot open file '%s'", argument);
    plat_key_wait();
    return false;
}

int tavrik_start(const char* const* arguments, int count, AfterSong after_song, void* context) {
    uint16_t port = serial_open(0, 38400, 8, 1, 0);
    if (port == 0) {
        plat_stderr_write("Serial interface not found.\n");
        return 1;
    }
    uint8_t saved_mode = plat_video_mode_get();
    plat_video_mode_set(6);
    wide_font_probe();
    CalibrationResult timing = tx_calibrate(port, calibration_target);
    if (timing != calibration_ok) {
        // Sending at a wrong rate would play garbage on the sound module.
        plat_video_mode_set(saved_mode);
        plat_stderr_write(calibration_refusal(timing));
        return 1;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        bool loaded = play_argument(arguments[i]);
        if (!loaded) status = 1;  // so that a batch file can tell
        if (after_song && !after_song(arguments[i], loaded ? nullptr : message_box_text(), context)) break;
    }
    plat_video_mode_set(saved_mode);
    return status;
}
