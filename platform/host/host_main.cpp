// The host program: the player itself, the trace mode that plays a song in
// virtual time and prints every byte sent, and the render mode that plays it
// in virtual time into a sound file. `tavrik --help` lists the options.
#include <getopt.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "control/control.h"
#include "control/song_list.h"
#include "platform/host/host.h"
#include "platform/host/host_clock.h"
#include "platform/host/host_display.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_midi_input.h"
#include "platform/host/host_output.h"
#include "platform/host/host_render.h"
#include "platform/host/host_screenshot.h"
#include "platform/host/host_sound_file.h"
#include "platform/host/host_synth.h"
#include "platform/key_script.h"
#include "platform/virtual_clock.h"
#include "sequencer/song_length.h"

static const char version_text[] = "tavrik 0.10\n";

// The banner's usage line, as --help gives it.
static const char usage_line[] = "usage: tavrik [OPTION]... SONG|LIST.m3u...\n";

static const char usage_text[] =
    "Usage: tavrik [OPTION]... SONG|LIST.m3u...\n"
    "  or:  tavrik --monitor[=IN] [-p PORT] [OPTION]...\n"
    "Plays Standard MIDI Files in turn to a MIDI sound module.\n"
    "\n"
    "  -p, --port=PORT       ALSA sequencer port (CLIENT:PORT or a name), raw MIDI\n"
    "                        device (hw:1,0), path (with a '/': ./FILE) or builtin\n"
    "                        (the built-in sound module)\n"
    "      --monitor[=IN]    show what MIDI input IN sends on the status screen,\n"
    "                        and with -p pass it on to PORT: an ALSA sequencer\n"
    "                        port to subscribe to (default: a port \"tavrik\n"
    "                        monitor\" of its own), hw:1,0, a path or - (standard\n"
    "                        input); until Esc or the input's end\n"
    "  -l, --list            list the sequencer ports and raw MIDI devices\n"
    "  -d, --delay=SECONDS   wait this long between songs\n"
    "  -g, --gain=GAIN       gain of the built-in sound module, 0 to 10 (default 0.2)\n"
    "  -s, --soundfont=FILE  SoundFont of the built-in sound module; again to stack\n"
    "                        one over it (default: TAVRIK_SOUNDFONT, or the\n"
    "                        installed GM and GS SoundFonts)\n"
    "  -o, --output=FILE     render one SONG with the built-in module into FILE\n"
    "                        (.wav .flac .ogg, - for WAV on standard output)\n"
    "      --tail=SECONDS    with -o: this long after the song (default: until\n"
    "                        it falls below -90 dBFS, at most 10 s)\n"
    "      --trace           print the bytes one SONG sends, one line each:\n"
    "                        \"PASS MICROSECONDS HEX\"\n"
    "      --screenshot=PNG  with --trace or -o: the status screen as a PNG file\n"
    "      --at=SECONDS      with --screenshot: the moment to take it (default:\n"
    "                        the end of the song)\n"
    "      --key=TIME:KEY    with --trace or -o: KEY typed at TIME (2.1s, 1500ms);\n"
    "                        KEY is space, left, right, up, down, home, enter,\n"
    "                        backspace, esc or a key's character (p < > m s [ ]\n"
    "                        - +); repeatable\n"
    "      --tempo=PERCENT   play at 25 to 400 percent of the song's tempo\n"
    "      --mute=CH[,CH]... mute these channels (1 to 16)\n"
    "      --solo=CH[,CH]... play only these channels\n"
    "      --transpose=N     move the notes N semitones, -24 to 24 (not the drums)\n"
    "      --volume=PERCENT  play the channels at 0 to 200 percent of their volume\n"
    "  -r, --repeat[=N]      play each song N times, without N until stopped\n"
    "      --loop-points     repeat from controller 111 or a loopStart marker to a\n"
    "                        loopEnd marker (until stopped, or as -r N says)\n"
    "      --reset=KIND      send a gm, gs or xg reset before each song (default\n"
    "                        none)\n"
    "      --reset-wait=MS   hold the song MS after every reset message (default\n"
    "                        100 with --reset, else 0)\n"
    "      --sysex-wait=MS   hold the song MS after every exclusive message\n"
    "                        (default 0)\n"
    "      --shuffle[=SEED]  play the songs in a random order (the same again for\n"
    "                        the same SEED)\n"
    "  -q, --quiet           say nothing but errors: no status line, no summary\n"
    "  -v, --verbose         also say the output, the SoundFonts, each song's\n"
    "                        format, tracks and length, and the shuffle's seed\n"
    "  -h, --help            show this help and exit\n"
    "  -V, --version         show the version and exit\n"
    "\n"
    "A SONG that ends in .m3u is a list of songs, one a line ('#' lines skipped,\n"
    "names relative to the list's folder).\n"
    "While playing: Esc ends the run, Enter or n goes on to the next song, p or\n"
    "Backspace back to the previous one; Space pauses and resumes, Left and Right\n"
    "seek 10 seconds back and on, Home goes to the start, < and > play 5 percent\n"
    "slower and faster. Up and Down move the channel cursor, m mutes its channel\n"
    "and s solos it (again to undo), [ and ] transpose a semitone down and up,\n"
    "- and + (or =) turn the volume down and up by 10 percent.\n";

static const char try_help[] = "Try 'tavrik --help' for more.\n";

// How long a load error's message box waits for a key when more songs follow.
static const uint32_t message_wait_ms = 10000;

struct Options {
    const char* port = nullptr;
    int port_count = 0;  // how often -p was given
    bool list = false;
    bool quiet = false;
    bool trace = false;
    const char* output = nullptr;
    double delay_seconds = 0;
    bool delay_given = false;
    double gain = synth_default_gain;
    bool gain_given = false;
    bool soundfont_given = false;
    bool shuffle = false;
    uint32_t shuffle_seed = 0;
    bool seed_given = false;
    bool verbose = false;
    VirtualRun run;
    bool at_given = false;
    bool keys_given = false;
    bool tail_given = false;
    const char* const* songs = nullptr;
    int song_count = 0;
    bool monitor = false;
    const char* monitor_input = nullptr;  // null: a sequencer port of its own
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

// Whether a number that parse_number took (none is negative or beyond 2^64)
// is whole. The program does without the maths library, so that it starts
// without loading it.
static bool is_whole(double value) { return value == double(uint64_t(value)); }

// Reads the command line into `o`: -1 to go on, or the exit status.
static int parse_options(int argc, char** argv, Options* o) {
    enum { opt_trace = 256, opt_screenshot, opt_at, opt_shuffle, opt_key, opt_tempo, opt_loop_points, opt_reset,
           opt_reset_wait, opt_sysex_wait, opt_tail, opt_mute, opt_solo, opt_transpose, opt_volume, opt_monitor };
    static const option longs[] = {
        {"port", required_argument, nullptr, 'p'},   {"list", no_argument, nullptr, 'l'},
        {"delay", required_argument, nullptr, 'd'},  {"gain", required_argument, nullptr, 'g'},
        {"output", required_argument, nullptr, 'o'}, {"trace", no_argument, nullptr, opt_trace},
        {"soundfont", required_argument, nullptr, 's'}, {"verbose", no_argument, nullptr, 'v'},
        {"shuffle", optional_argument, nullptr, opt_shuffle}, {"quiet", no_argument, nullptr, 'q'},
        {"screenshot", required_argument, nullptr, opt_screenshot},
        {"at", required_argument, nullptr, opt_at},  {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},      {"key", required_argument, nullptr, opt_key},
        {"tempo", required_argument, nullptr, opt_tempo},
        {"repeat", optional_argument, nullptr, 'r'},
        {"loop-points", no_argument, nullptr, opt_loop_points},
        {"reset", required_argument, nullptr, opt_reset},
        {"reset-wait", required_argument, nullptr, opt_reset_wait},
        {"sysex-wait", required_argument, nullptr, opt_sysex_wait},
        {"tail", required_argument, nullptr, opt_tail},
        {"mute", required_argument, nullptr, opt_mute},
        {"solo", required_argument, nullptr, opt_solo},
        {"transpose", required_argument, nullptr, opt_transpose},
        {"volume", required_argument, nullptr, opt_volume},
        {"monitor", optional_argument, nullptr, opt_monitor},
        {nullptr, 0, nullptr, 0},
    };
    int c;
    double seconds, number;
    uint64_t key_at;
    uint16_t key;
    while ((c = getopt_long(argc, argv, "p:ld:g:o:s:qvr::hV", longs, nullptr)) != -1) {
        switch (c) {
            case 'p':
                o->port = optarg;
                ++o->port_count;
                break;
            case 'q': o->quiet = true; break;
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
            case 's':
                synth_add_soundfont(optarg);
                o->soundfont_given = true;
                break;
            case 'v':
                synth_say_soundfonts(true);
                o->verbose = true;
                break;
            case opt_shuffle:
                o->shuffle = true;
                if (optarg) {
                    if (!parse_number(optarg, 0, 4294967295.0, &seconds) || !is_whole(seconds))
                        return usage_error("bad seed '%s' for --shuffle", optarg);
                    o->shuffle_seed = uint32_t(seconds);
                    o->seed_given = true;
                }
                break;
            case opt_trace: o->trace = true; break;
            case opt_monitor:
                o->monitor = true;
                o->monitor_input = optarg;
                break;
            case opt_screenshot: o->run.screenshot = optarg; break;
            case opt_at:
                if (!parse_number(optarg, 0, 1e12, &seconds)) return usage_error("bad time '%s' for --at", optarg);
                o->run.at_microseconds = uint64_t(seconds * 1e6 + 0.5);  // to the nearest
                o->at_given = true;
                break;
            case opt_key:
                if (!key_script_parse(optarg, &key_at, &key)) return usage_error("bad key '%s' for --key", optarg);
                if (!key_script_add(key_at, key)) {
                    char most[16];
                    snprintf(most, sizeof most, "%d", int(key_script_most));
                    return usage_error("more than %s --key options", most);
                }
                o->keys_given = true;
                break;
            case opt_tempo:
                if (!parse_number(optarg, 25, 400, &number) || !is_whole(number))
                    return usage_error("bad tempo '%s' (25 to 400 percent)", optarg);
                play_options.tempo_percent = uint16_t(number);
                break;
            case 'r':
                if (optarg && (!parse_number(optarg, 1, 65535, &number) || !is_whole(number)))
                    return usage_error("bad repeat count '%s'", optarg);
                play_options.passes = optarg ? uint16_t(number) : 0;
                play_options.repeat_given = true;
                break;
            case opt_loop_points: play_options.loop_points = true; break;
            case opt_mute:
            case opt_solo:
                if (!parse_channel_list(optarg, c == opt_mute ? &play_options.mixer.muted : &play_options.mixer.solo))
                    return usage_error(c == opt_mute ? "bad channels '%s' for --mute (1 to 16, comma-separated)"
                                                     : "bad channels '%s' for --solo (1 to 16, comma-separated)",
                                       optarg);
                break;
            case opt_transpose:
                if (!parse_transpose(optarg, &play_options.mixer.transpose))
                    return usage_error("bad transposition '%s' (-24 to 24 semitones)", optarg);
                break;
            case opt_volume:
                if (!parse_number(optarg, 0, mixer_volume_limit, &number) || !is_whole(number))
                    return usage_error("bad volume '%s' (0 to 200 percent)", optarg);
                play_options.mixer.volume = uint8_t(number);
                break;
            case opt_tail:
                if (!parse_number(optarg, 0, 3600, &seconds)) return usage_error("bad tail '%s' (0 to 3600 seconds)", optarg);
                render_set_tail(uint64_t(seconds * sound_rate + 0.5));
                o->tail_given = true;
                break;
            case opt_reset: {
                static const char* const kinds[] = {"none", "gm", "gs", "xg"};
                uint8_t k = 0;
                while (k < 4 && strcasecmp(optarg, kinds[k]) != 0) ++k;
                if (k == 4) return usage_error("bad reset '%s' (gm, gs, xg or none)", optarg);
                play_options.reset = k;
                break;
            }
            case opt_reset_wait:
            case opt_sysex_wait:
                if (!parse_number(optarg, 0, max_wait_ms, &number) || !is_whole(number))
                    return usage_error("bad wait '%s' (0 to 60000 milliseconds)", optarg);
                if (c == opt_reset_wait) play_options.reset_wait_ms = int32_t(number);
                else play_options.sysex_wait_ms = uint16_t(number);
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
// What the monitor cannot go with: the message, or null.
static const char* monitor_contradiction(const Options& o) {
    if (o.trace || o.output) return "--monitor runs in real time; --trace and -o play a song";
    if (o.song_count) return "--monitor plays no song";
    if (o.at_given) return "--at is for --trace and -o";
    if (o.keys_given) return "--key is for --trace and -o; in real time keys are typed";
    if (o.tail_given) return "--tail is for -o";
    if (o.delay_given || o.shuffle) return "-d and --shuffle are for songs; --monitor plays none";
    if (play_options.tempo_percent != 100 || play_options.repeat_given || play_options.loop_points)
        return "--tempo, -r and --loop-points are for songs; --monitor plays none";
    if (play_options.reset != 0 || play_options.reset_wait_ms >= 0 || play_options.sysex_wait_ms)
        return "--reset, --reset-wait and --sysex-wait are for songs; --monitor plays none";
    if (o.port && o.gain_given && strcmp(o.port, host_builtin_module_name) != 0)
        return "-g sets the built-in sound module's gain; -p names another output";
    if (!o.port && (o.gain_given || o.soundfont_given)) return "-g and -s are for -p builtin";
    return nullptr;
}

static const char* contradiction(const Options& o) {
    bool virtual_time = o.trace || o.output;
    if (o.port_count > 1) return "-p names the one output; it was given more than once";
    if (o.quiet && o.verbose) return "-q and -v cannot go together";
    if (o.monitor) return monitor_contradiction(o);
    if (o.port_count > 1) return "-p names the one output; it was given more than once";
    if (o.quiet && o.verbose) return "-q and -v cannot go together";
    if (o.trace && o.output) return "--trace and -o cannot go together";
    if (virtual_time && o.song_count != 1) return o.trace ? "--trace takes one song" : "-o takes one song";
    if (virtual_time && o.port) return "-p plays in real time; --trace and -o do not";
    if (virtual_time && o.delay_given) return "-d is for several songs in real time";
    if (virtual_time && o.shuffle) return "--shuffle is for several songs in real time";
    if (virtual_time && o.song_count == 1 && is_list_name(o.songs[0]))
        return o.trace ? "--trace takes one song, not a list" : "-o takes one song, not a list";
    if (o.trace && o.gain_given) return "--trace makes no sound; -g has nothing to set";
    if (o.port && o.gain_given && strcmp(o.port, host_builtin_module_name) != 0)
        return "-g sets the built-in sound module's gain; -p names another output";
    if (o.trace && o.soundfont_given) return "--trace makes no sound; -s has nothing to load";
    if (o.run.screenshot && !virtual_time) return "--screenshot needs --trace or -o";
    if (o.at_given && !o.run.screenshot) return "--at needs --screenshot";
    if (o.keys_given && !virtual_time) return "--key is for --trace and -o; in real time keys are typed";
    if (o.tail_given && !o.output) return "--tail is for -o";
    // Played in virtual time as fast as the machine goes, an endless song
    // would never end at all.
    if (virtual_time && play_options.repeat_given && play_options.passes == 0)
        return o.trace ? "--trace with -r repeats for ever; give -r N" : "-o with -r repeats for ever; give -r N";
    if (virtual_time && play_options.loop_points && !play_options.repeat_given)
        return o.trace ? "--trace with --loop-points loops for ever; give -r N"
                       : "-o with --loop-points loops for ever; give -r N";
    if (o.output && sound_format_for(o.output) == sound_unknown) return "-o: the file must end in .wav, .flac or .ogg";
    return nullptr;
}

// A song's name as the terminal should show it: a control byte (a line of
// junk in a list, say) as \xHH, never sent to the terminal as it is.
static void put_name(const char* name, FILE* out) {
    for (const char* p = name; *p; ++p) {
        uint8_t c = uint8_t(*p);
        if (c < 0x20 || c == 0x7F) fprintf(out, "\\x%02X", unsigned(c));
        else fputc(c, out);
    }
}

// What the loader found wrong beyond its code, as the message says it.
static const char* detail_text(int16_t detail) {
    switch (detail) {
        case song_no_header: return "no MIDI header at offset 0 or 128";
        case song_riff_without_midi: return "a RIFF file that holds no MIDI data";
        case song_header_cut: return "the file ends inside its MIDI header";
        case song_unknown_format: return "a MIDI file format other than 0, 1 and 2";
        case song_tracks_left_out: return "more than 32 tracks: the first 32 play";
    }
    return nullptr;
}

// A load error on standard error, in every mode: the song's name as typed,
// the machine's reason for a file that could not be opened or read, and why
// a file is no song after the screen's message. A song that loaded is named
// only when part of it is left out (with `notices`).
static void say_load_result(const char* argument, const SongLoadResult& result, bool notices = true) {
    const char* detail = detail_text(result.detail);
    if (result.code == song_loaded && notices) {
        // What of the song is damaged, a line for each kind: it played what was there.
        char line[96];
        for (uint8_t k = 0; song_damage_line(result, k, line, sizeof line); ++k) {
            fputs("tavrik: ", stderr);
            put_name(argument, stderr);
            fprintf(stderr, ": %s\n", line);
        }
    }
    if (result.code == song_loaded && !(detail && notices)) return;
    fputs("tavrik: ", stderr);
    put_name(argument, stderr);
    if (result.code == song_loaded) {
        fprintf(stderr, ": %s\n", detail);
        return;
    }
    char text[64];
    const char* reason = text;
    if (result.code == song_cannot_open && result.system_error) reason = host_error_text(result.system_error);
    else if (result.code == song_list_names_itself) reason = "a list that names itself, or lists nested too deep";
    else load_result_message(result, argument, text, sizeof text);
    if (detail) fprintf(stderr, ": %s: %s\n", reason, detail);
    else fprintf(stderr, ": %s\n", reason);
}

static const MidiRequest chosen_output = {midi_serial_line, 0};

int play_in_virtual_time(const VirtualRun& run) {
    if (run.screenshot && !host_screenshot_writable(run.screenshot)) return 1;
    host_use_virtual_clock();
    host_run_again();
    key_script_rewind();  // a render plays the song twice: to measure it, then into the file
    if (run.screenshot) host_screenshot_arm(run.screenshot, run.at_microseconds);
    struct Outcome {
        bool notices;
        bool failed = false;
    } outcome = {run.notices};
    auto after_song = [](const char* argument, const SongLoadResult& result, int, void* context) {
        Outcome* outcome = static_cast<Outcome*>(context);
        if (result.code != song_loaded) outcome->failed = true;
        say_load_result(argument, result, outcome->notices);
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
    dry.notices = false;  // said once, when the song plays
    HostVerbosity said = host_verbosity();
    host_set_verbosity(host_quiet);  // what -v says of the song is said when it plays
    host_output_use(&measure_output);
    int status = play_in_virtual_time(dry);
    host_set_verbosity(said);
    *counts = virtual_clock_counts();
    return status;
}

static int64_t whole_seconds(uint64_t counts) { return int64_t(counts / plat_timer_input_hz); }

// The length of the song named `argument` in whole seconds, -1 where it does
// not load or when `stop` is set meanwhile: one pass at its own tempo, as
// the elapsed time counts it, without the run's keys, holds, repeats and
// loops. The song is loaded into an image of its own and walked in this
// process without touching the song that plays.
static int64_t measured_length(const char* argument, const std::atomic<bool>* stop) {
    char path[plat_path_size];
    if (!complete_path(argument, path, sizeof path)) return -1;
    SongFile song = {};
    int64_t seconds = -1;
    if (song_load_to_measure(&song, path) == song_loaded) {
        SongLengthWalk walk;
        song_length_start(&walk, song);
        bool ended;
        // A few milliseconds of walking at a time, between looks at `stop`.
        while (!(ended = song_length_walk(&walk, 65536)) && !(stop && *stop)) {
        }
        if (ended) seconds = whole_seconds(walk.counts);
    }
    song_free(&song);
    return seconds;
}

// The lengths of the run's songs, measured in their order by a thread of
// their own while the run plays: a song waits at most for its own length,
// and a signal ends that wait at once.
struct SongLengths {
    std::vector<const char*> songs;
    pthread_t measurer;
    bool started = false;
    std::atomic<bool> stop{false};
    std::mutex guard;  // over known and finished
    std::vector<int64_t> known;  // in the order of the songs
    // Every song measured, the measuring stopped, or none started: no more to come.
    bool finished = true;
};

static void* measure_songs(void* context) {
    SongLengths* lengths = static_cast<SongLengths*>(context);
    for (const char* song : lengths->songs) {
        int64_t length = measured_length(song, &lengths->stop);
        if (lengths->stop) break;
        {
            std::lock_guard<std::mutex> hold(lengths->guard);
            lengths->known.push_back(length);
        }
        host_wake_foreground();
    }
    {
        std::lock_guard<std::mutex> hold(lengths->guard);
        lengths->finished = true;
    }
    host_wake_foreground();
    return nullptr;
}

static void start_measuring(SongLengths* lengths, const std::vector<const char*>& songs) {
    lengths->songs = songs;
    lengths->finished = false;
    // Signals are for the foreground, which ends the run on them.
    sigset_t block, old;
    sigfillset(&block);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    lengths->started = pthread_create(&lengths->measurer, nullptr, measure_songs, lengths) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!lengths->started) lengths->finished = true;  // no lengths: the songs play all the same
}

static void stop_measuring(SongLengths* lengths) {
    if (!lengths->started) return;
    lengths->stop = true;
    pthread_join(lengths->measurer, nullptr);  // within a few milliseconds of walking
    lengths->started = false;
}

// The length of song `i`, once it is measured; -1 where it is not known, or
// when the run ends meanwhile.
static int64_t song_length(SongLengths* lengths, size_t i) {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lengths->guard);
            if (i < lengths->known.size()) return lengths->known[i];
            if (lengths->finished) return -1;
        }
        if (host_run_over()) return -1;
        host_wait_for_wake_up();
    }
}

// ---- Real time ----------------------------------------------------------------
struct Playlist {
    const Options* options;
    SongLengths lengths;  // none are measured unless shown
    int count = 0;  // songs of the run
    bool any_failed = false;
};

// The songs of the run, every list walked: a list that cannot be read or
// names itself is said at once, as a song that failed.
// A list that names no song at all is said too, as one that failed.
static std::vector<std::string> songs_of_the_run(const Options& o, bool* any_failed) {
    std::vector<std::string> songs;
    std::vector<char> buffer(plat_path_size);
    for (int i = 0; i < o.song_count; ++i) {
        SongList walk;
        song_list_start(&walk, o.songs + i, 1);
        const char* name;
        SongLoadResult failure;
        size_t before = songs.size();
        bool failed = false;
        for (SongListEntry e; (e = song_list_next(&walk, buffer.data(), buffer.size(), &name, &failure)) != list_end;) {
            if (e != list_failed) {
                songs.push_back(name);
                continue;
            }
            failed = true;
            say_load_result(name, failure);
        }
        if (!failed && songs.size() == before) {
            fputs("tavrik: ", stderr);
            put_name(o.songs[i], stderr);
            fputs(": a list that names no song\n", stderr);
            failed = true;
        }
        if (failed) *any_failed = true;
    }
    return songs;
}

// The same order for the same seed, on any machine: the generator's output is
// fixed by the C++ standard, and the shuffle is written here.
static void shuffle_songs(std::vector<std::string>* songs, uint32_t seed) {
    std::mt19937 random(seed);
    for (size_t i = songs->size(); i > 1; --i) std::swap((*songs)[i - 1], (*songs)[random() % i]);
}

// Between two songs: the load error with the song's name, then the pause.
static bool after_real_time_song(const char* argument, const SongLoadResult& result, int next, void* context) {
    Playlist* list = static_cast<Playlist*>(context);
    host_display_song_ended();
    if (result.code != song_loaded) list->any_failed = true;
    say_load_result(argument, result);
    bool more = next < list->count;
    if (!more || host_run_over()) return false;
    host_next_song_length(song_length(&list->lengths, size_t(next)));
    // A load error's box waits at most so long when more songs follow.
    host_display_wait_limit(next + 1 < list->count ? message_wait_ms : 0);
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

// A real-time run's status, from the logic's, once what went wrong outside
// it is said: Esc before the output opened (while a FIFO waited for its
// reader) ends the run as it does later; an output that failed, a window
// lost.
static int real_time_status(int status) {
    if (host_output_given_up()) status = 0;
    if (const char* failure = host_output_failure()) {
        fprintf(stderr, "tavrik: MIDI output failed: %s\n", failure);
        status = 1;
    }
    if (const char* lost = host_display_lost()) {
        fprintf(stderr, "tavrik: the window was lost: %s\n", lost);
        status = 1;
    }
    return status;
}

static int play_in_real_time(const Options& o) {
    // Text meets the desktop as UTF-8: Xlib converts the window's title by the
    // locale's character set. The C library's view of single bytes is the C
    // locale's in this one as well.
    setlocale(LC_CTYPE, "C.UTF-8");
    host_use_clock(&host_realtime_clock);
    if (o.gain_given) synth_set_gain(o.gain);
    host_events_open();
    host_output_choose(o.port);
    Playlist list;
    list.options = &o;
    std::vector<std::string> songs = songs_of_the_run(o, &list.any_failed);
    if (o.shuffle) {
        uint32_t seed = o.seed_given ? o.shuffle_seed : uint32_t(time(nullptr)) ^ uint32_t(getpid()) << 16;
        if (o.verbose) fprintf(stderr, "tavrik: shuffled with --shuffle=%u\n", unsigned(seed));
        shuffle_songs(&songs, seed);
    }
    if (songs.empty()) return 1;
    std::vector<const char*> names;
    for (const std::string& s : songs) names.push_back(s.c_str());
    list.count = int(names.size());
    // The lengths for the terminal's line and for -v.
    bool line_shown = isatty(STDERR_FILENO) && host_verbosity() != host_quiet;
    if (line_shown || host_verbosity() == host_verbose) start_measuring(&list.lengths, names);
    host_next_song_length(song_length(&list.lengths, 0));
    // The keyboard before the output opens: Esc ends a wait for a FIFO's
    // reader, and nothing typed meanwhile is echoed.
    host_keyboard_open(STDIN_FILENO);
    host_display_wait_limit(list.count > 1 ? message_wait_ms : 0);
    int status = tavrik_start(chosen_output, names.data(), list.count, after_real_time_song, &list);
    stop_measuring(&list.lengths);
    host_keyboard_close();
    status = real_time_status(status);
    if (list.any_failed) status = 1;
    end_by_signal_if_any();
    return status;
}

// Nowhere: the monitor without -p shows what comes and passes nothing on.
static const HostOutput no_output = {"no output", nullptr, nullptr, drop_byte, nullptr, nullptr, no_error_text,
                                     nullptr};

static int monitor_in_real_time(const Options& o) {
    setlocale(LC_CTYPE, "C.UTF-8");
    host_use_clock(&host_realtime_clock);
    if (o.gain_given) synth_set_gain(o.gain);
    if (o.run.screenshot) {
        if (!host_screenshot_writable(o.run.screenshot)) return 1;
        host_display_screenshot_owed();
    }
    host_events_open();
    char reason[512];
    if (!host_midi_input_open(o.monitor_input, reason, sizeof reason)) {
        if (o.monitor_input)
            fprintf(stderr, "tavrik: cannot open MIDI input '%s': %s\n", o.monitor_input, reason);
        else
            fprintf(stderr, "tavrik: cannot make the monitor's sequencer port: %s; --monitor=IN reads a raw MIDI "
                    "device, a path or standard input\n", reason);
        return 1;
    }
    host_midi_input_on_arrival(host_clock_wake);
    char name[256];
    host_midi_input_describe(name, sizeof name);
    if (o.verbose) fprintf(stderr, "tavrik: monitoring %s\n", name);
    if (o.port) host_output_choose(o.port);
    else host_output_use(&no_output);
    char title[sizeof name + 16];
    snprintf(title, sizeof title, "MIDI IN: %s", name);
    host_display_song("", title, -1);
    // Standard input as the input is no keyboard: Esc comes from the window
    // or a signal.
    bool keyboard = o.monitor_input == nullptr || strcmp(o.monitor_input, "-") != 0;
    if (keyboard) host_keyboard_open(STDIN_FILENO);
    int status = tavrik_monitor(chosen_output, 0, title);
    host_keyboard_close();
    host_midi_input_on_arrival(nullptr);
    if (o.run.screenshot && !host_screenshot_write(o.run.screenshot)) status = 1;
    status = real_time_status(status);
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
    if (o.monitor) return monitor_in_real_time(o);
    if (o.song_count == 0) {
        print_banner(usage_line);
        fputs(try_help, stdout);
        return 0;
    }
    // Before the signals are taken: until then one ends the process at once.
    if (o.verbose && (o.trace || o.output)) host_next_song_length(measured_length(o.songs[0], nullptr));
    if (o.trace || o.output) {
        // A signal ends the song as Esc does, so that what was written is whole.
        host_events_open();
        o.run.song = o.songs[0];
        int status;
        if (o.trace) {
            host_line_to_trace(stdout);
            status = play_in_virtual_time(o.run);
        } else {
            if (o.gain_given) synth_set_gain(o.gain);
            status = render_main(o.output, o.run);
        }
        end_by_signal_if_any();
        return status;
    }
    return play_in_real_time(o);
}
