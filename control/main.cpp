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

static const char switches[] =
    "       tavrik [switches] <filename.mid>\n"
    "  /TEMPO=PERCENT   play at 25 to 400 percent of the song's tempo\n"
    "  /REPEAT[=N]      play the song N times, without N until Esc (/R too)\n"
    "  /LOOPPOINTS      repeat from controller 111 or loopStart to loopEnd\n"
    "  /RESET=GM|GS|XG  send that reset before the song\n"
    "  /RESETWAIT=MS    hold the song MS after each reset (100 with /RESET)\n"
    "  /SYSEXWAIT=MS    hold the song MS after every other exclusive message\n"
    "Keys: Space pause, Left/Right 10 s back/on, Home start, < > tempo,\n"
    "      P previous, Enter next, Esc end\n";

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

// A switch's name, any case, then its end or '=' or ':' and the value.
static bool switch_is(const char* text, const char* name, const char** value) {
    for (; *name; ++name, ++text)
        if (*text != *name && *text != *name + 32) return false;
    if (*text == 0) {
        *value = nullptr;
        return true;
    }
    *value = text + 1;
    return *text == '=' || *text == ':';
}

static bool number_in(const char* text, uint32_t low, uint32_t high, uint32_t* out) {
    if (!text || !*text) return false;
    uint32_t v = 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || v > high) return false;
        v = v * 10 + uint32_t(*text - '0');
    }
    if (v < low || v > high) return false;
    *out = v;
    return true;
}

bool take_switch(const char* text) {
    const char* value;
    uint32_t n;
    ++text;  // the '/'
    if (switch_is(text, "TEMPO", &value)) {
        if (!number_in(value, 25, 400, &n)) return false;
        play_options.tempo_percent = uint16_t(n);
    } else if (switch_is(text, "REPEAT", &value) || switch_is(text, "R", &value)) {
        if (value && !number_in(value, 1, 65535, &n)) return false;
        play_options.passes = value ? uint16_t(n) : 0;
        play_options.repeat_given = true;
    } else if (switch_is(text, "LOOPPOINTS", &value) && !value) {
        play_options.loop_points = true;
    } else if (switch_is(text, "RESET", &value)) {
        static const char* const kinds[] = {"NONE", "GM", "GS", "XG"};
        const char* unused;
        uint8_t k = 0;
        while (k < 4 && !(value && switch_is(value, kinds[k], &unused) && !unused)) ++k;
        if (k == 4) return false;
        play_options.reset = k;
    } else if (switch_is(text, "RESETWAIT", &value)) {
        if (!number_in(value, 0, max_wait_ms, &n)) return false;
        play_options.reset_wait_ms = int32_t(n);
    } else if (switch_is(text, "SYSEXWAIT", &value)) {
        if (!number_in(value, 0, max_wait_ms, &n)) return false;
        play_options.sysex_wait_ms = uint16_t(n);
    } else {
        return false;
    }
    return true;
}

int tavrik_main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "/?") == 0) {
        console_print("%s%s", banner, switches);
        return 0;
    }
    // The switches, then the song; arguments after it are ignored.
    int song = 1;
    for (; song < argc && argv[song][0] == '/'; ++song) {
        if (!take_switch(argv[song])) {
            plat_stderr_write("Invalid switch - ");
            plat_stderr_write(argv[song]);
            plat_stderr_write("\n");
            return 2;
        }
    }
    if (song >= argc) {
        console_print(banner);
        return 0;
    }
    return tavrik_start(argv + song, 1, nullptr, nullptr);
}

// One song by the name given: how play_song ended.
static int16_t play_argument(const char* argument) {
    char path_buffer[plat_path_size];
    if (complete_path(argument, path_buffer, sizeof path_buffer)) return play_song(path_buffer);
    // A path that cannot be held is reported like one that cannot be opened.
    show_message("Cannot open file '%s'", argument);
    plat_key_wait();
    return song_not_loaded;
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
    for (int i = 0; i < count;) {
        int16_t end = play_argument(arguments[i]);
        // Back from the first song is that song again.
        int next = end == song_previous ? (i > 0 ? i - 1 : 0) : i + 1;
        const char* error = end == song_not_loaded ? message_box_text() : nullptr;
        if (after_song && !after_song(arguments[i], error, next, context)) break;
        i = next;
    }
    plat_video_mode_set(saved_mode);
    return 0;
}
