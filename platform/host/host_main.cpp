// The host program: the player itself, and the trace mode that plays a song
// in virtual time and prints every byte sent.
//
//   tavrik [-p PORT] FILE    plays FILE in real time; PORT is an ALSA
//                            sequencer port (CLIENT:PORT or a client name)
//                            or a path (holding a '/'): a serial tty, a raw
//                            MIDI device, a FIFO or a file
//   tavrik -l                lists the ALSA sequencer's output ports
//   tavrik --trace FILE      the trace mode
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "control/control.h"
#include "display/display.h"
#include "display/wide_text.h"
#include "midi_out/midi_out.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_output.h"
#include "platform/host/host_png.h"

static const char trace_usage[] = "usage: tavrik --trace [--screenshot FILE.png [--at SECONDS]] FILE\n";

struct TraceOptions {
    const char* song = nullptr;
    const char* screenshot = nullptr;
    uint64_t at_microseconds = UINT64_MAX;  // the end of the song
};

static bool parse_seconds(const char* text, uint64_t* microseconds) {
    char* end;
    double seconds = strtod(text, &end);
    if (end == text || *end || !(seconds >= 0) || seconds > 1e12) return false;
    *microseconds = uint64_t(seconds * 1e6 + 0.5);
    return true;
}

static bool parse_trace_options(int argc, char** argv, TraceOptions* options) {
    bool at_given = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            options->screenshot = argv[++i];
        } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            if (!parse_seconds(argv[++i], &options->at_microseconds)) return false;
            at_given = true;
        } else if (!options->song) {
            options->song = argv[i];
        } else {
            return false;
        }
    }
    return options->song && (options->screenshot || !at_given);
}

static int trace_main(int argc, char** argv) {
    TraceOptions options;
    if (!parse_trace_options(argc, argv, &options)) {
        fputs(trace_usage, stderr);
        return 2;
    }
    char path[path_buffer_size];
    host_use_virtual_clock();
    host_line_to_trace(stdout);
    if (options.screenshot) {
        host_screenshot_arm(options.screenshot, options.at_microseconds);
        wide_font_probe();  // the screen as DOS/V would draw it, where Unifont is installed
    }
    tx_calibrate(0, uint16_t(610908160 / 31250));
    int16_t result = 1;
    if (complete_path(options.song, path, sizeof path)) {
        result = play_song(path);
    } else {
        show_message("Cannot open file '%s'", options.song);
    }
    host_flush_line();
    if (result != 0) fprintf(stderr, "%s\n", message_box_text());
    if (options.screenshot && !host_screenshot_finish()) return 2;
    return result != 0 ? 1 : 0;
}

static int player_main(int argc, char** argv) {
    const char* port = nullptr;
    bool list = false;
    int first = 1;  // the first argument that is not an option
    for (; first < argc; ++first) {
        if (strcmp(argv[first], "-l") == 0) {
            list = true;
        } else if (strcmp(argv[first], "-p") == 0) {
            if (first + 1 == argc) {
                fputs("-p needs a sequencer port or a path.\n", stderr);
                return 1;
            }
            port = argv[++first];
        } else if (strncmp(argv[first], "-p", 2) == 0) {
            port = argv[first] + 2;
        } else {
            break;
        }
    }
    if (list) return host_output_list();

    host_use_realtime_clock();
    host_events_open();
    host_output_choose(port);
    // The logic sees the program name and what follows the options.
    int logic_argc = argc - first + 1;
    char** logic_argv = argv + first - 1;
    logic_argv[0] = argv[0];
    if (logic_argc >= 2) host_keyboard_open(STDIN_FILENO);
    int status = tavrik_main(logic_argc, logic_argv);
    host_keyboard_close();
    host_output_close();
    if (const char* failure = host_output_failure()) {
        fprintf(stderr, "MIDI output failed: %s\n", failure);
        return 1;
    }
    return status;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--trace") == 0) return trace_main(argc, argv);
    return player_main(argc, argv);
}
