// Start-up: the serial port, the display, the calibration, one song.
#include <stdio.h>
#include <string.h>

#include "control/control.h"
#include "control/song_list.h"
#include "display/display.h"
#include "display/wide_text.h"
#include "midi_out/midi_out.h"
#include "palmtop/palmtop.h"
#include "sequencer/mixer.h"
#include "sequencer/sequencer.h"
#include "song/song_file.h"
#include "platform/platform.h"

static const char banner[] =
    "Lorvane, Tavrik version 0.10\n"
    "A Standard MIDI File player for a sound module on the serial port.\n"
    "\n";
// The PC's usage line, after the banner.
static const char pc_usage[] =
    "usage: tavrik [/SWITCH]... SONG[.MID]|PATTERN|LIST.M3U...\n"
    "   or: tavrik /MON[=PORT] [/SWITCH]...\n";

// The PC's switches, after the banner: a far table.
FAR_TABLE static const char switches[] =
    "  /MPU[=PORT]      play through an MPU-401 in UART mode at PORT (hex, default\n"
    "                   330) instead of the serial port\n"
    "  /MON[=PORT]      show what the MIDI IN of an MPU-401 at PORT (hex, default\n"
    "                   330) receives, and pass it on to the output, until Esc\n"
    "  /D=SECONDS       pause between songs\n"
    "  /TEMPO=PERCENT   play at 25 to 400 percent of the song's tempo\n"
    "  /REPEAT[=N]      play each song N times, without N until Esc (/R too)\n"
    "  /LOOPPOINTS      repeat from controller 111 or loopStart to loopEnd\n"
    "  /RESET=GM|GS|XG  send that reset before each song\n"
    "  /RESETWAIT=MS    hold the song MS after each reset (100 with /RESET)\n"
    "  /SYSEXWAIT=MS    hold the song MS after every exclusive message\n"
    "  /MUTE=CH[,CH]... mute these channels (1 to 16)\n"
    "  /SOLO=CH[,CH]... play only these channels\n"
    "  /TRANSPOSE=N     move the notes N semitones (-24 to 24; not the drums)\n"
    "  /VOLUME=PERCENT  play the channels at 0 to 200 percent of their volume\n"
    "Keys: Space pause, Left/Right 10 s back/on, Home start, < > tempo,\n"
    "      Up/Down channel, M mute, S solo, [ ] transpose, - + volume,\n"
    "      P previous, Enter or N next, Esc end\n";

// A line at a time: the console's formatting takes less than all of them.
// Out of line, so that the line's buffer is not on the stack while songs play.
__attribute__((noinline)) static void print_switches() {
    const FarTable text = far_table(switches);
    char line[80];
    for (uint16_t at = 0; far_byte(text, at);) {
        uint16_t n = 0;
        for (char c; (c = char(far_byte(text, at++))) != '\n';)
            if (n < sizeof line) line[n++] = c;
        console_print("%.*s\n", int(n), line);
    }
}

void print_banner(const char* usage) {
    console_print(banner);
    console_print(usage);
}

// Whether the last component of the path holds a '.' (no trail byte of a
// double-byte character is one).
static bool last_component_has_dot(const char* path) { return strchr(path + last_component_start(path), '.'); }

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

// "/NAME" or "/NAME=PORT" (NAME of three letters: MPU, MON), in any case:
// the MPU-401's port in *port, the default without one. False for any other
// text.
static bool parse_port_switch(const char* text, const char* name, uint16_t* port) {
    if (text[0] != '/') return false;
    for (int i = 0; i < 3; ++i)
        if ((text[i + 1] & ~0x20) != name[i]) return false;
    *port = midi_mpu401_default_port;
    if (text[4] == 0) return true;
    if (text[4] != '=' || text[5] == 0) return false;
    uint32_t value = 0;
    for (const char* p = text + 5; *p; ++p) {
        char c = char(*p | 0x20);
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0 || (value = value * 16 + uint32_t(digit)) > 0xFFFF) return false;
    }
    *port = uint16_t(value);
    // An add-in card's ports lie from 100h to 3FFh; below them are the
    // machine's own (the DMA and interrupt controllers, the timer).
    return value >= 0x100 && value <= 0x3FE;
}

// "/MPU" or "/MPU=PORT": the output it asks for in *request.
static bool parse_mpu_switch(const char* text, MidiRequest* request) {
    if (!parse_port_switch(text, "MPU", &request->port)) return false;
    request->kind = midi_mpu401;
    return true;
}

// "/D=SECONDS", in any case: the pause between songs in clock ticks (18.2 a
// second). False for any other text.
static bool parse_delay_switch(const char* text, uint32_t* ticks) {
    if ((text[1] | 0x20) != 'd' || text[2] != '=' || text[3] == 0) return false;
    uint32_t seconds = 0;
    for (const char* p = text + 3; *p; ++p) {
        if (*p < '0' || *p > '9' || (seconds = seconds * 10 + uint32_t(*p - '0')) > 86400) return false;
    }
    *ticks = seconds * 182 / 10;
    return true;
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

bool parse_channel_list(const char* text, uint16_t* channels) {
    if (!text) return false;
    uint16_t bits = 0;
    for (;;) {
        uint32_t n = 0;
        const char* start = text;
        while (*text >= '0' && *text <= '9' && n <= 16) n = n * 10 + uint32_t(*text++ - '0');
        if (text == start || n < 1 || n > 16) return false;
        bits = uint16_t(bits | 1u << (n - 1));
        if (*text == 0) break;
        if (*text++ != ',') return false;
    }
    *channels = bits;
    return true;
}

bool parse_transpose(const char* text, int8_t* semitones) {
    if (!text) return false;
    bool down = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    uint32_t n;
    if (!number_in(text, 0, uint32_t(mixer_transpose_limit), &n)) return false;
    *semitones = int8_t(down ? -int8_t(n) : int8_t(n));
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
    } else if (switch_is(text, "MUTE", &value)) {
        if (!parse_channel_list(value, &play_options.mixer.muted)) return false;
    } else if (switch_is(text, "SOLO", &value)) {
        if (!parse_channel_list(value, &play_options.mixer.solo)) return false;
    } else if (switch_is(text, "TRANSPOSE", &value)) {
        if (!parse_transpose(value, &play_options.mixer.transpose)) return false;
    } else if (switch_is(text, "VOLUME", &value)) {
        if (!number_in(value, 0, mixer_volume_limit, &n)) return false;
        play_options.mixer.volume = uint8_t(n);
    } else {
        return false;
    }
    return true;
}

// How long a failed song's message waits for a key while more songs follow.
static const uint32_t message_wait_ticks = 182;  // 10 s

int tavrik_main(int argc, char** argv) {
    MidiRequest output = {midi_serial_line, 0};
    RunPace pace = {0, message_wait_ticks};
    uint16_t monitor_port = 0;  // the monitor's MPU-401, 0 for none
    int songs = 0;  // the songs are gathered at the front of argv
    for (int i = 1; i < argc; ++i) {
        char* argument = argv[i];
        if (argument[0] != '/') {
            argv[songs++] = argument;
        } else if (strcmp(argument, "/?") == 0) {
            songs = 0;
            break;
        } else if (!parse_mpu_switch(argument, &output) && !parse_port_switch(argument, "MON", &monitor_port) &&
                   !parse_delay_switch(argument, &pace.pause_ticks) && !take_play_switch(argument)) {
            plat_stderr_write("Invalid switch - ");
            plat_stderr_write(argument);
            plat_stderr_write("\n");
            return 2;
        }
    }
    if (monitor_port) {
        if (songs) {
            plat_stderr_write("/MON plays no song\n");
            return 2;
        }
        char title[32];
        snprintf(title, sizeof title, "MIDI IN: MPU-401 at %X", unsigned(monitor_port));
        return tavrik_monitor(output, monitor_port, title);
    }
    if (songs == 0) {
        print_banner(pc_usage);
        print_switches();
        return 0;
    }
    return tavrik_start(output, argv, songs, nullptr, nullptr, &pace);
}

bool song_damage_line(const SongLoadResult& result, uint8_t which, char* out, size_t size) {
    const SongDamage& d = result.damage;
    unsigned tracks = unsigned(result.track_count);
    if (d.cut_track && which-- == 0) {
        snprintf(out, size, "the file ends inside track %u of %u: played what was there", unsigned(d.cut_track), tracks);
    } else if (d.missing_track && which-- == 0) {
        snprintf(out, size, "the file ends before track %u of %u: played the tracks before it",
                 unsigned(d.missing_track), tracks);
    } else if (d.unended_track && which-- == 0) {
        snprintf(out, size, "track %u of %u does not end with End of Track: played what was there",
                 unsigned(d.unended_track), tracks);
    } else if (d.bytes_after && which-- == 0) {
        snprintf(out, size, "%lu byte%s after the last track: not played", static_cast<unsigned long>(d.bytes_after),
                 d.bytes_after == 1 ? "" : "s");
    } else {
        return false;
    }
    return true;
}

void load_result_message(const SongLoadResult& result, const char* path, char* out, size_t size) {
    if (result.code == song_cannot_open) snprintf(out, size, "Cannot open file '%s'", path);
    else if (result.code == song_invalid_format) snprintf(out, size, "Invalid file format");
    else if (result.code == song_no_memory) snprintf(out, size, "Not enough memory");
    else if (result.code == song_list_names_itself) snprintf(out, size, "List '%s' names itself", path);
    else if (size) out[0] = 0;
}

// One entry of the run: a song by the name given (completed), a file that a
// pattern matched, or a list's failure. What play_song gives; *result says
// how the loading ended.
static int16_t play_entry(SongListEntry entry, const char* name, SongLoadResult* result) {
    char path_buffer[plat_path_size];
    if (entry == list_match) return play_song(name, result);
    if (entry == list_song) {
        if (complete_path(name, path_buffer, sizeof path_buffer)) return play_song(path_buffer, result);
        // A path that cannot be held is reported like one that cannot be opened.
        *result = SongLoadResult{song_cannot_open, plat_error_name_too_long, song_detail_none, SongDamage{}, 0};
    }
    return show_load_error(*result, name) == 27 ? song_run_ended : song_not_loaded;
}

// The pause between two songs, cut short by a key: false when it is Esc.
static bool pause_between_songs(uint32_t ticks) {
    uint32_t start = plat_bios_ticks_read();
    while (plat_bios_ticks_read() - start < ticks) {
        uint16_t key = plat_key_poll() & 0xFF;
        if (key) return key != 27;
        plat_idle();
    }
    return true;
}

bool run_open_output(const MidiRequest& output) {
    palmtop_prepare_serial();
    MidiOpenResult opened = plat_midi_open(output);
    if (opened == midi_open_ok) return true;
    plat_stderr_write(midi_open_refusal(opened));
    return false;
}

void run_open_screen() {
    monitor_clear();
    mixer_start(play_options.mixer);
    plat_screen_open();
    wide_font_probe();
}

int run_close(int status) {
    plat_screen_close();
    plat_midi_close();
    // An output that failed during the run (a line that could no longer be
    // timed) ends it as at start-up.
    if (midi_failure() == midi_open_ok) return status;
    plat_stderr_write(midi_open_refusal(midi_failure()));
    return 1;
}

int tavrik_start(const MidiRequest& output, const char* const* arguments, int count, AfterSong after_song,
                 void* context, const RunPace* pace) {
    if (!run_open_output(output)) return 1;
    run_open_screen();
    // Each entry is found before the one ahead of it plays: whether more
    // songs follow is known while it plays.
    static SongList list;
    song_list_start(&list, arguments, count);
    char buffers[2][plat_path_size];
    const char* names[2];
    SongLoadResult results[2];
    int current = 0;
    SongListEntry entry = song_list_next(&list, buffers[0], plat_path_size, &names[0], &results[0]);
    bool any_failed = false;
    midi_failure_clear();
    int place = 0;  // the entry's place in the run, from 0
    bios_clock_resync_deferred = true;  // the clock is set once, after the last song
    while (entry != list_end) {
        int ahead = 1 - current;
        SongListEntry following = song_list_next(&list, buffers[ahead], plat_path_size, &names[ahead], &results[ahead]);
        bool more = following != list_end;
        load_error_wait_ticks = pace && more ? pace->message_ticks : 0;
        int16_t played = play_entry(entry, names[current], &results[current]);
        any_failed |= results[current].code != song_loaded;
        if (midi_failure() != midi_open_ok) break;  // the line can no longer be timed
        // Back from the first song is that song again.
        int next = played == song_previous ? (place > 0 ? place - 1 : 0) : place + 1;
        if (after_song && !after_song(names[current], results[current], next, context)) break;
        if (played == song_run_ended) break;
        if (played == song_previous) {
            // The walk keeps nothing behind it: it starts again and steps to
            // the song before.
            song_list_start(&list, arguments, count);
            entry = song_list_next(&list, buffers[current], plat_path_size, &names[current], &results[current]);
            for (int i = 0; i < next && entry != list_end; ++i)
                entry = song_list_next(&list, buffers[current], plat_path_size, &names[current], &results[current]);
            place = next;
            continue;
        }
        if (more && pace && pace->pause_ticks && !pause_between_songs(pace->pause_ticks)) break;
        entry = following;
        current = ahead;
        place = next;
    }
    resync_owed_bios_clock();
    return run_close(any_failed ? 1 : 0);
}
