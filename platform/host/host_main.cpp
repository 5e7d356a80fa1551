// The host program: the player itself, the trace mode that plays a song in
// virtual time and prints every byte sent, and the render mode that plays it
// in virtual time into a WAV file.
//
//   tavrik [-p PORT] FILE    plays FILE in real time; PORT is an ALSA
//                            sequencer port (CLIENT:PORT or a client name)
//                            or a path (holding a '/'): a serial tty, a raw
//                            MIDI device, a FIFO or a file
//   tavrik -l                lists the ALSA sequencer's output ports
//   tavrik --trace [--screenshot PNG [--at SECONDS]] FILE
//   tavrik -o WAV [--screenshot PNG [--at SECONDS]] FILE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "control/control.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_output.h"
#include "platform/host/host_png.h"
#include "platform/host/host_render.h"

static const char virtual_usage[] =
    "usage: tavrik --trace [--screenshot FILE.png [--at SECONDS]] FILE\n"
    "       tavrik -o FILE.wav [--screenshot FILE.png [--at SECONDS]] FILE\n";

static bool parse_seconds(const char* text, uint64_t* microseconds) {
    char* end;
    double seconds = strtod(text, &end);
    if (end == text || *end || !(seconds >= 0) || seconds > 1e12) return false;
    *microseconds = uint64_t(seconds * 1e6 + 0.5);
    return true;
}

// The options after the mode's own (from argv[first] on).
static bool parse_virtual_run(int argc, char** argv, int first, VirtualRun* run) {
    bool at_given = false;
    for (int i = first; i < argc; ++i) {
        if (strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) {
            run->screenshot = argv[++i];
        } else if (strcmp(argv[i], "--at") == 0 && i + 1 < argc) {
            if (!parse_seconds(argv[++i], &run->at_microseconds)) return false;
            at_given = true;
        } else if (!run->song) {
            run->song = argv[i];
        } else {
            return false;
        }
    }
    return run->song && (run->screenshot || !at_given);
}

int play_in_virtual_time(const VirtualRun& run) {
    host_use_virtual_clock();
    if (run.screenshot) host_screenshot_arm(run.screenshot, run.at_microseconds);
    const char* load_error = nullptr;
    int status = tavrik_start(run.song, &load_error);
    bool trace_written = host_flush_line();
    if (load_error) fprintf(stderr, "%s\n", load_error);
    if (run.screenshot && !host_screenshot_finish()) return 1;
    return status != 0 || load_error || !trace_written ? 1 : 0;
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
    bool trace = argc >= 2 && strcmp(argv[1], "--trace") == 0;
    bool render = argc >= 2 && strcmp(argv[1], "-o") == 0;
    if (!trace && !render) return player_main(argc, argv);
    VirtualRun run;
    int first = trace ? 2 : 3;
    if ((render && argc < 3) || !parse_virtual_run(argc, argv, first, &run)) {
        fputs(virtual_usage, stderr);
        return 2;
    }
    if (render) return render_main(argv[2], run);
    host_line_to_trace(stdout);
    return play_in_virtual_time(run);
}
