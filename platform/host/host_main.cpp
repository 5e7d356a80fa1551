// The host program: the player itself, the trace mode that plays a song in
// virtual time and prints every byte sent, and the render mode that plays it
// in virtual time into a sound file. `tavrik --help` lists the options.
#include <fcntl.h>
#include <getopt.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "control/control.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_display.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_output.h"
#include "platform/host/host_png.h"
#include "platform/host/host_render.h"
#include "platform/host/host_sound_file.h"
#include "platform/host/host_synth.h"
#include "platform/virtual_clock.h"

static const char version_text[] = "tavrik 0.10\n";

// The banner's usage line, as --help gives it.
static const char usage_line[] = "usage: tavrik [OPTION]... SONG...\n";

static const char usage_text[] =
    "Usage: tavrik [OPTION]... SONG...\n"
    "Plays Standard MIDI Files in turn to a MIDI sound module.\n"
    "\n"
    "  -p, --port=PORT       ALSA sequencer port (CLIENT:PORT or a name), raw MIDI device (hw:1,0) or path\n"
    "  -l, --list            list the sequencer ports and raw MIDI devices\n"
    "  -d, --delay=SECONDS   wait this long between songs\n"
    "  -g, --gain=GAIN       gain of the built-in sound module, 0 to 10 (default 0.2)\n"
    "  -o, --output=FILE     render one SONG with the built-in module into FILE (.wav .flac .ogg, - for WAV out)\n"
    "      --trace           print the bytes one SONG sends, one \"PASS MICROSECONDS HEX\" line each\n"
    "      --screenshot=PNG  with --trace or -o: the status screen as a PNG file\n"
    "      --at=SECONDS      with --screenshot: the moment to take it (default: the end of the song)\n"
    "  -q, --quiet           say nothing but errors: no status line, no summary\n"
    "  -v, --verbose         also say the output, the SoundFont and each song's format, tracks and length\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "While playing: Esc ends the run, Enter or n goes on to the next song.\n";

static const char try_help[] = "Try 'tavrik --help' for more.\n";

// How long a load error's message box waits for a key when more songs follow.
static const uint32_t message_wait_ms = 10000;

struct Options {
    const char* port = nullptr;
    int port_count = 0;  // how often -p was given
    bool list = false;
    bool quiet = false;
    bool verbose = false;
    bool trace = false;
    const char* output = nullptr;
    double delay_seconds = 0;
    bool delay_given = false;
    double gain = synth_default_gain;
    bool gain_given = false;
    VirtualRun run;
    bool at_given = false;
    const char* const* songs = nullptr;
    int song_count = 0;
};

static int usage_error(const char* format, const char* what) {
    fputs("tavrik: ", stderr);
    fprintf(stderr, format, what);
    fputc('\n', stderr);
    fputs(try_help, stderr);
    return 2;
}

static bool parse_number(const char* text, double low, double high, double* out) {
    char* end;
    double value = strtod(text, &end);
    if (end == text || *end || !(value >= low && value <= high)) return false;
    *out = value;
    return true;
}

// Reads the command line into `o`: -1 to go on, or the exit status.
static int parse_options(int argc, char** argv, Options* o) {
    enum { opt_trace = 256, opt_screenshot, opt_at };
    static const option longs[] = {
        {"port", required_argument, nullptr, 'p'},   {"list", no_argument, nullptr, 'l'},
        {"delay", required_argument, nullptr, 'd'},  {"gain", required_argument, nullptr, 'g'},
        {"output", required_argument, nullptr, 'o'}, {"trace", no_argument, nullptr, opt_trace},
        {"screenshot", required_argument, nullptr, opt_screenshot},
        {"at", required_argument, nullptr, opt_at},  {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},      {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {nullptr, 0, nullptr, 0},
    };
    int c;
    double seconds;
    while ((c = getopt_long(argc, argv, "p:ld:g:o:qvhV", longs, nullptr)) != -1) {
        switch (c) {
            case 'p':
                o->port = optarg;
                ++o->port_count;
                break;
            case 'q': o->quiet = true; break;
            case 'v': o->verbose = true; break;
            case 'l': o->list = true; break;
            case 'd':
                if (!parse_number(optarg, 0, 1e6, &o->delay_seconds)) return usage_error("bad delay '%s'", optarg);
                o->delay_given = true;
                break;
            case 'g':
                if (!parse_number(optarg, 0, synth_max_gain, &o->gain)) return usage_error("bad gain '%s'", optarg);
                o->gain_given = true;
                break;
            case 'o': o->output = optarg; break;
            case opt_trace: o->trace = true; break;
            case opt_screenshot: o->run.screenshot = optarg; break;
            case opt_at:
                if (!parse_number(optarg, 0, 1e12, &seconds)) return usage_error("bad time '%s' for --at", optarg);
                o->run.at_microseconds = uint64_t(llround(seconds * 1e6));
                o->at_given = true;
                break;
            case 'h': fputs(usage_text, stdout); return 0;
            case 'V': fputs(version_text, stdout); return 0;
            default: fputs(try_help, stderr); return 2;  // getopt has said what was wrong
        }
    }
    o->songs = argv + optind;
    o->song_count = argc - optind;
    return -1;
}

// Options that cannot go together: the message, or null.
static const char* contradiction(const Options& o) {
    bool virtual_time = o.trace || o.output;
    if (o.port_count > 1) return "-p names the one output; it was given more than once";
    if (o.quiet && o.verbose) return "-q and -v cannot go together";
    if (o.trace && o.output) return "--trace and -o cannot go together";
    if (virtual_time && o.song_count != 1) return o.trace ? "--trace takes one song" : "-o takes one song";
    if (virtual_time && o.port) return "-p plays in real time; --trace and -o do not";
    if (virtual_time && o.delay_given) return "-d is for several songs in real time";
    if (o.trace && o.gain_given) return "--trace makes no sound; -g has nothing to set";
    if (o.port && o.gain_given) return "-g sets the built-in sound module's gain; -p names another output";
    if (o.run.screenshot && !virtual_time) return "--screenshot needs --trace or -o";
    if (o.at_given && !o.run.screenshot) return "--at needs --screenshot";
    if (o.output && sound_format_for(o.output) == sound_unknown) return "-o: the file must end in .wav, .flac or .ogg";
    return nullptr;
}

// A load error on standard error, in every mode: the song's name as typed,
// and the machine's reason for a file that could not be opened or read.
static void say_load_error(const char* argument, const SongLoadResult& result) {
    char text[64];
    const char* reason = text;
    if (result.code == song_cannot_open && result.system_error) reason = host_error_text(result.system_error);
    else load_result_message(result, argument, text, sizeof text);
    fprintf(stderr, "tavrik: %s: %s\n", argument, reason);
}

static const MidiRequest chosen_output = {midi_serial_line, 0};

int play_in_virtual_time(const VirtualRun& run) {
    if (run.screenshot && !host_screenshot_writable(run.screenshot)) return 1;
    host_use_virtual_clock();
    if (run.screenshot) host_screenshot_arm(run.screenshot, run.at_microseconds);
    struct Outcome {
        bool failed = false;
    } outcome;
    auto after_song = [](const char* argument, const SongLoadResult& result, void* context) {
        if (result.code != song_loaded) {
            static_cast<Outcome*>(context)->failed = true;
            say_load_error(argument, result);
        }
        return true;
    };
    int status = tavrik_start(chosen_output, &run.song, 1, after_song, &outcome);
    bool trace_written = host_flush_line();
    if (run.screenshot && !host_screenshot_finish()) return 1;
    return status != 0 || outcome.failed || !trace_written ? 1 : 0;
}

static int drop_byte(uint8_t) { return 0; }
static const char* no_error_text(int) { return ""; }
// Nowhere: the song played once for its length.
static const HostOutput measure_output = {"length", nullptr, nullptr, drop_byte, nullptr, nullptr, no_error_text,
                                          nullptr};

int measure_in_virtual_time(const VirtualRun& run, uint64_t* counts) {
    VirtualRun dry = run;
    dry.screenshot = nullptr;
    HostVerbosity said = host_verbosity();
    host_set_verbosity(host_quiet);  // what -v says of the song is said when it plays
    host_output_use(&measure_output);
    int status = play_in_virtual_time(dry);
    host_set_verbosity(said);
    *counts = virtual_clock_counts();
    return status;
}

static int64_t whole_seconds(uint64_t counts) { return int64_t(counts / plat_timer_input_hz); }

// The length of each song, in whole seconds (-1 where it cannot be played),
// found by playing them in virtual time in a process of their own, so that
// nothing of the real run is touched. Each costs what its trace costs.
static std::vector<int64_t> song_lengths(const Options& o) {
    std::vector<int64_t> lengths(size_t(o.song_count), -1);
    int fds[2];
    if (pipe(fds) != 0) return lengths;
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_WRONLY);  // the real run says what is wrong with a song
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        for (int i = 0; i < o.song_count; ++i) {
            VirtualRun run;
            run.song = o.songs[i];
            uint64_t counts;
            int64_t length = measure_in_virtual_time(run, &counts) == 0 ? whole_seconds(counts) : -1;
            if (write(fds[1], &length, sizeof length) != sizeof length) break;
        }
        _exit(0);
    }
    close(fds[1]);
    if (child > 0) {
        for (int i = 0; i < o.song_count; ++i) {
            int64_t length;
            if (read(fds[0], &length, sizeof length) != sizeof length) break;
            lengths[size_t(i)] = length;
        }
        waitpid(child, nullptr, 0);
    }
    close(fds[0]);
    return lengths;
}

// ---- Real time ----------------------------------------------------------------
struct Playlist {
    const Options* options;
    std::vector<int64_t> lengths;  // of each song in seconds, -1 where not known
    int played = 0;  // songs done so far
    bool any_failed = false;
};

// Between two songs: the load error with the song's name, then the pause.
static bool after_real_time_song(const char* argument, const SongLoadResult& result, void* context) {
    Playlist* list = static_cast<Playlist*>(context);
    ++list->played;
    host_display_song_ended();
    if (result.code != song_loaded) {
        list->any_failed = true;
        say_load_error(argument, result);
    }
    bool more = list->played < list->options->song_count;
    if (!more || host_run_over()) return false;
    host_next_song_length(list->lengths[size_t(list->played)]);
    // A load error's box waits at most so long when more songs follow.
    host_display_wait_limit(list->played + 1 < list->options->song_count ? message_wait_ms : 0);
    if (list->options->delay_seconds > 0 && !host_rest(int(list->options->delay_seconds * 1000 + 0.5))) return false;
    return !host_run_over();
}

// A signal ends the process as the signal would have, once the module is
// silenced and the terminal given back, so that the shell sees it.
static void end_by_signal_if_any() {
    if (int sig = host_end_signal()) {
        host_keyboard_close();
        signal(sig, SIG_DFL);
        raise(sig);
    }
}

static int play_in_real_time(const Options& o) {
    // Text meets the desktop as UTF-8: Xlib converts the window's title by the
    // locale's character set. The C library's view of single bytes is the C
    // locale's in this one as well.
    setlocale(LC_CTYPE, "C.UTF-8");
    Playlist list;
    list.options = &o;
    list.lengths.assign(size_t(o.song_count), -1);
    // The lengths for the terminal's line and for -v, before anything of the
    // run starts (a signal meanwhile ends the process at once).
    bool line_shown = isatty(STDERR_FILENO) && host_verbosity() != host_quiet;
    if (line_shown || host_verbosity() == host_verbose) list.lengths = song_lengths(o);
    host_use_clock(&host_realtime_clock);
    if (o.gain_given) synth_set_gain(o.gain);
    host_events_open();
    // The keyboard first: Esc ends a wait for a FIFO's reader, and nothing
    // typed meanwhile is echoed.
    host_keyboard_open(STDIN_FILENO);
    host_output_choose(o.port);
    host_display_wait_limit(o.song_count > 1 ? message_wait_ms : 0);
    host_next_song_length(list.lengths[0]);
    int status = tavrik_start(chosen_output, o.songs, o.song_count, after_real_time_song, &list);
    host_keyboard_close();
    // Esc before the output opened (while a FIFO waited for its reader) ends
    // the run as it does later.
    if (host_output_given_up()) status = 0;
    if (const char* failure = host_output_failure()) {
        fprintf(stderr, "tavrik: MIDI output failed: %s\n", failure);
        status = 1;
    }
    if (const char* lost = host_display_lost()) {
        fprintf(stderr, "tavrik: the window was lost: %s\n", lost);
        status = 1;
    }
    if (list.any_failed) status = 1;
    end_by_signal_if_any();
    return status;
}

int main(int argc, char** argv) {
    static char program_name[] = "tavrik";
    if (argc > 0) argv[0] = program_name;  // getopt names the program by it
    Options o;
    int parsed = parse_options(argc, argv, &o);
    if (parsed >= 0) return parsed;
    if (const char* why = contradiction(o)) return usage_error("%s", why);
    host_set_verbosity(o.quiet ? host_quiet : o.verbose ? host_verbose : host_normal);
    if (o.quiet) host_display_without_status_line();
    if (o.list) return host_output_list();
    if (o.song_count == 0) {
        print_banner(usage_line);
        fputs(try_help, stdout);
        return 0;
    }
    if (o.trace) {
        o.run.song = o.songs[0];
        uint64_t counts;
        if (o.verbose && measure_in_virtual_time(o.run, &counts) == 0) host_next_song_length(whole_seconds(counts));
        host_line_to_trace(stdout);
        return play_in_virtual_time(o.run);
    }
    if (o.output) {
        o.run.song = o.songs[0];
        if (o.gain_given) synth_set_gain(o.gain);
        return render_main(o.output, o.run);
    }
    return play_in_real_time(o);
}
