// The host program: the player itself, the trace mode that plays a song in
// virtual time and prints every byte sent, and the render mode that plays it
// in virtual time into a WAV file.
#include <stdio.h>
#include <string.h>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "platform/host/host.h"
#include "platform/host/host_render.h"

int play_in_virtual_time(const char* argument) {
    char path[path_buffer_size];
    host_use_virtual_clock();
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

static int trace_main(const char* argument) {
    host_line_to_trace(stdout);
    return play_in_virtual_time(argument);
}

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--trace") == 0) return trace_main(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "-o") == 0) return render_main(argv[2], argv[3]);
    host_use_virtual_clock();
    return tavrik_main(argc, argv);
}
