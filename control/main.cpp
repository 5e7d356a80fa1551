// Start-up: the serial port, the display, the calibration, one song.
#include <stdio.h>
#include <string.h>

#include "control/control.h"
#include "display/display.h"
#include "display/wide_text.h"
#include "midi_out/midi_out.h"
#include "palmtop/palmtop.h"
#include "song/song_file.h"
#include "platform/platform.h"

static const char banner[] =
    "Lorvane, Tavrik version 0.10\n"
    "A Standard MIDI File player for a sound module on the serial port.\n"
    "\n"
    "usage: tavrik <filename.mid>\n";

// The PC's switches, after the banner.
static const char switches[] =
    "  /MPU[=PORT]      play through an MPU-401 in UART mode at PORT (hex, default\n"
    "                   330) instead of the serial port\n"
    "  /TEMPO=PERCENT   play at 25 to 400 percent of the song's tempo\n"
    "  /REPEAT[=N]      play the song N times, without N until Esc (/R too)\n"
    "  /LOOPPOINTS      repeat from controller 111 or loopStart to loopEnd\n"
    "  /RESET=GM|GS|XG  send that reset before the song\n"
    "  /RESETWAIT=MS    hold the song MS after each reset (100 with /RESET)\n"
    "  /SYSEXWAIT=MS    hold the song MS after every other exclusive message\n"
    "Keys: Space pause, Left/Right 10 s back/on, Home start, < > tempo,\n"
    "      P previous, Enter next, Esc end\n";

void print_banner() { console_print(banner); }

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

// "/MPU" or "/MPU=PORT", in any case: the output it asks for in *request.
// False for any other text.
static bool parse_mpu_switch(const char* text, MidiRequest* request) {
    static const char name[] = "/MPU";
    for (int i = 0; i < 4; ++i)
        if ((text[i] & ~0x20) != (name[i] & ~0x20) && text[i] != name[i]) return false;
    request->kind = midi_mpu401;
    request->port = midi_mpu401_default_port;
    if (text[4] == 0) return true;
    if (text[4] != '=' || text[5] == 0) return false;
    uint32_t port = 0;
    for (const char* p = text + 5; *p; ++p) {
        char c = char(*p | 0x20);
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || (port = port * 16 + uint32_t(digit)) > 0xFFFF) return false;
    }
    request->port = uint16_t(port);
    return port != 0;
}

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

bool take_play_switch(const char* text) {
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
    MidiRequest output = {midi_serial_line, 0};
    const char* song = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument[0] != '/') {
            if (!song) song = argument;  // further songs are ignored
        } else if (strcmp(argument, "/?") == 0) {
            song = nullptr;
            break;
        } else if (!parse_mpu_switch(argument, &output) && !take_play_switch(argument)) {
            plat_stderr_write("Invalid switch - ");
            plat_stderr_write(argument);
            plat_stderr_write("\n");
            return 2;
        }
    }
    if (!song) {
        console_print(banner);
        // A line at a time: the console's formatting takes less than all of it.
        for (const char* line = switches; *line;) {
            const char* end = strchr(line, '\n');
            console_print("%.*s\n", int(end - line), line);
            line = end + 1;
        }
        return 0;
    }
    return tavrik_start(output, &song, 1, nullptr, nullptr);
}

void load_result_message(const SongLoadResult& result, const char* path, char* out, size_t size) {
    if (result.code == song_cannot_open) snprintf(out, size, "Cannot open file '%s'", path);
    else if (result.code == song_invalid_format) snprintf(out, size, "Invalid file format");
    else if (result.code == song_no_memory) snprintf(out, size, "Not enough memory");
    else if (size) out[0] = 0;
}

// One song by the name given: how it ended, and how its loading ended.
static int16_t play_argument(const char* argument, SongLoadResult* result) {
    char path_buffer[plat_path_size];
    *result = SongLoadResult{song_loaded, 0};
    if (complete_path(argument, path_buffer, sizeof path_buffer)) return play_song(path_buffer, result);
    // A path that cannot be held is reported like one that cannot be opened.
    *result = SongLoadResult{song_cannot_open, plat_error_name_too_long};
    show_load_error(*result, argument);
    return song_not_loaded;
}

int tavrik_start(const MidiRequest& output, const char* const* arguments, int count, AfterSong after_song,
                 void* context) {
    palmtop_prepare_serial();
    MidiOpenResult opened = plat_midi_open(output);
    if (opened != midi_open_ok) {
        plat_stderr_write(midi_open_refusal(opened));
        return 1;
    }
    monitor_clear();
    plat_screen_open();
    wide_font_probe();
    for (int i = 0; i < count;) {
        SongLoadResult result;
        int16_t end = play_argument(arguments[i], &result);
        // Back from the first song is that song again.
        int next = end == song_previous ? (i > 0 ? i - 1 : 0) : i + 1;
        if (after_song && !after_song(arguments[i], result, next, context)) break;
        i = next;
    }
    plat_screen_close();
    plat_midi_close();
    return 0;
}
