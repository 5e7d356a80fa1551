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
#include <string.h>
#include <unistd.h>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_output.h"

static int trace_main(const char* argument) {
    char path[path_buffer_size];
    host_use_virtual_clock();
    host_line_to_trace(stdout);
    tx_calibrate(0, uint16_t(610908160 / 31250));
    int16_t result = 1;
    if (complete_path(argument, path, sizeof path)) {
        result = play_song(path);
    } else {
        show_message("Cannot open file '%s'", argument);
    }
    host_flush_line();
    if (result != 0) {
        fprintf(stderr, "%s\n", message_box_text());
        return 1;
    }
    return 0;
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
    // A load error never gets as far as the timer; its message box has no
    // screen yet, so its text is said here.
    if (!host_clock_ever_hooked() && *message_box_text()) fprintf(stderr, "%s\n", message_box_text());
    if (const char* failure = host_output_failure()) {
        fprintf(stderr, "MIDI output failed: %s\n", failure);
        return 1;
    }
    return status;
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--trace") == 0) return trace_main(argv[2]);
    return player_main(argc, argv);
}
