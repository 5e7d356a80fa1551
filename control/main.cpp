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
    "\n";
// The PC's usage line, after the banner.
static const char pc_usage[] = "usage: tavrik <filename.mid>\n";

// The PC's switches, after the banner.
static const char switches[] =
    "  /MPU[=PORT]  play through an MPU-401 in UART mode at PORT (hex, default 330)\n"
    "               instead of the serial port\n";

void print_banner(const char* usage) {
    console_print(banner);
    console_print(usage);
}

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
    // An add-in card's ports lie from 100h to 3FFh; below them are the
    // machine's own (the DMA and interrupt controllers, the timer).
    return port >= 0x100 && port <= 0x3FE;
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
        } else if (!parse_mpu_switch(argument, &output)) {
            plat_stderr_write("Invalid switch - ");
            plat_stderr_write(argument);
            plat_stderr_write("\n");
            return 2;
        }
    }
    if (!song) {
        print_banner(pc_usage);
        console_print(switches);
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

// One song by the name given, and how its loading ended.
static SongLoadResult play_argument(const char* argument) {
    char path_buffer[plat_path_size];
    SongLoadResult result = {song_loaded, 0};
    if (complete_path(argument, path_buffer, sizeof path_buffer)) {
        play_song(path_buffer, &result);
        return result;
    }
    // A path that cannot be held is reported like one that cannot be opened.
    result = SongLoadResult{song_cannot_open, plat_error_name_too_long};
    show_load_error(result, argument);
    return result;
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
    for (int i = 0; i < count; ++i) {
        SongLoadResult result = play_argument(arguments[i]);
        if (after_song && !after_song(arguments[i], result, context)) break;
    }
    plat_screen_close();
    plat_midi_close();
    return 0;
}
