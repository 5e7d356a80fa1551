// One song from loading to tear-down, and the keys while it plays.
#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "palmtop/palmtop.h"
#include "platform/platform.h"
#include "sequencer/chase.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/track_step.h"
#include "sequencer/transport.h"
#include "song/song_file.h"

PlayOptions play_options = {100, 1, false, false, reset_none, -1, 0};

void all_notes_off() {
    static const uint8_t controllers[] = {0x7B, 0x78};  // All Notes Off, All Sound Off
    for (uint8_t c = 0; c < 16; ++c) {
        for (uint8_t k : controllers) {
            midi_send(uint8_t(0xB0 + c));
            midi_send(k);
            midi_send(0x00);
        }
    }
}

uint32_t elapsed_seconds(uint32_t start_ticks, uint32_t now_ticks) {
    // ticks x 65536 / 1193180, in 32 bits: the shift drops the high bits, so
    // the seconds start again from 0 after 262144 ticks.
    return ((now_ticks - start_ticks) << 14) / 298295u;
}

uint32_t load_error_wait_ticks;

uint16_t show_load_error(const SongLoadResult& result, const char* path) {
    char text[plat_path_size + 24];
    load_result_message(result, path, text, sizeof text);
    // The screen names the file that failed, where it names a song that plays.
    if (plat_screen_seen()) draw_file_name(nullptr, path);
    show_message("%s", text);
    if (load_error_wait_ticks == 0) return plat_key_wait() & 0xFF;
    uint32_t start = plat_bios_ticks_read();
    while (plat_bios_ticks_read() - start < load_error_wait_ticks) {
        if (uint16_t key = plat_key_poll() & 0xFF) return key;
        plat_idle();
    }
    return 0;
}

// How the song plays: what the screen shows, and what a binding that shows
// it elsewhere too is given.
PlayStatus status_now(uint32_t elapsed, uint16_t bpm, bool paused) {
    PlayStatus status;
    status.elapsed_seconds = elapsed;
    status.tempo_bpm = bpm;
    status.traffic = monitor_state.tx_byte_count;
    status.paused = paused;
    status.mixer = mixer_asked();
    status.cursor = mixer_cursor;
    return status;
}

static PlayStatus play_status() {
    return status_now(elapsed_seconds(0, player.song_clock_ticks), shown_bpm(player.current_tempo, player.tempo_percent),
                      transport.paused);
}

// Timer counts of `ms` milliseconds (at most max_wait_ms), without a 64-bit product.
static uint32_t wait_counts(uint32_t ms) { return ms * 1193u + ms * 180u / 1000u; }

static TransportSettings settings_from_options() {
    TransportSettings s;
    s.reset = ResetKind(play_options.reset);
    int32_t reset_wait = play_options.reset_wait_ms;
    if (reset_wait < 0) reset_wait = s.reset != reset_none ? 100 : 0;
    s.reset_hold_counts = wait_counts(uint32_t(reset_wait));
    s.exclusive_hold_counts = wait_counts(play_options.sysex_wait_ms);
    s.loop_points = play_options.loop_points;
    // Loop points loop until stopped unless a number of passes is asked for.
    s.passes = play_options.loop_points && !play_options.repeat_given ? 0 : play_options.passes;
    return s;
}

// What a key asks for while a song plays.
enum KeyAction : uint8_t {
    key_nothing, key_stop, key_next, key_previous, key_pause, key_back, key_forward, key_start, key_slower, key_faster,
};

// Esc ends the run; Enter or N goes on to the next song.
static KeyAction key_action(uint16_t key) {
    switch (key) {
        case 27: return key_stop;
        case '\r': case '\n': case 'n': case 'N': return key_next;
        case 'p': case 'P': case 8: return key_previous;
        case ' ': return key_pause;
        case plat_key_left: return key_back;
        case plat_key_right: return key_forward;
        case plat_key_home: return key_start;
        case '<': return key_slower;
        case '>': return key_faster;
        default: return key_nothing;
    }
}

// Seeks asked for and not yet worked out: back to the start, then so many
// steps of ten seconds (keys that cancel out ask for none). A key while a
// seek is held adds to it; one after the seek is worked out waits for the
// next, which starts once that one is over.
static bool seek_from_start;
static int16_t seek_steps;
static const uint32_t seek_step_counts = 10 * plat_timer_input_hz;

// The message box of a seek without memory stays until this BIOS tick count.
static uint32_t message_until;
static bool message_shown;

// A damaged song says so in a box for a few seconds as it starts playing.
// Out of line, so that the text's buffer is not on the stack while it plays.
__attribute__((noinline)) static void show_damage(const SongLoadResult& loaded) {
    char text[72];
    if (!song_damage_line(loaded, 0, text, sizeof text)) return;
    show_message("%s", text);
    message_until = plat_bios_ticks_read() + 55;  // about three seconds
    message_shown = true;
}

static void ask_seek(const SongFile& song, bool from_start, int16_t steps) {
    if (!chase_open(&song, false)) {
        show_message("Not enough memory");
        message_until = plat_bios_ticks_read() + 37;  // about two seconds
        message_shown = true;
        return;
    }
    if (from_start) {
        seek_from_start = true;
        seek_steps = 0;
    }
    seek_steps = int16_t(seek_steps + steps);
}

// A seek asked for starts once none is under way.
static void start_seek_asked() {
    if ((seek_steps != 0 || seek_from_start) && transport.seek_state == seek_idle) transport.seek_state = seek_wanted;
}

// Once the song's clock is held: the seek worked out and handed over.
static void work_out_seek() {
    if (transport.seek_state.acquire() != seek_holding) return;
    uint64_t from = seek_from_start ? 0 : song_position_counts();
    uint64_t distance = uint64_t(seek_steps < 0 ? -seek_steps : seek_steps) * seek_step_counts;
    uint64_t target = seek_steps >= 0 ? from + distance : (distance < from ? from - distance : 0);
    seek_from_start = false;
    seek_steps = 0;
    transport.seek_target = chase_work_out_seek(target);
    transport.seek_state.publish(seek_ready);
}

// Once paused: the pedals for the resume, from what the song holds where it
// stands. Before any seek is worked out, which takes the same memory.
static void work_out_pedals(const SongFile& song) {
    if (!transport.pedals_due.acquire()) return;
    chase_pedals_now(&song);
    transport.pedals_due.publish(false);
}

// A key while the song plays: false when it ends the song.
static bool take_key(const SongFile& song, KeyAction action) {
    switch (action) {
        case key_stop:
        case key_next:
        case key_previous: return false;
        case key_pause: transport_toggle_pause(); break;
        case key_back: ask_seek(song, false, -1); break;
        case key_forward: ask_seek(song, false, 1); break;
        case key_start: ask_seek(song, true, 0); break;
        case key_slower: transport_step_tempo(-5); break;
        case key_faster: transport_step_tempo(5); break;
        case key_nothing: break;
    }
    return true;
}

// The loop's start worked out once, for every return of a repeat.
static bool prepare_repeat(const SongFile& song, const TransportSettings& settings) {
    if (settings.passes == 1) return true;
    if (!chase_open(&song, true)) return false;
    transport.loop_target = chase_work_out_loop(settings.loop_points, &transport.loop_end_tick);
    return true;
}

// The song loaded into `song` and played; the caller tears down whatever was
// set up on every way out.
static int16_t load_and_play(SongFile& song, const char* path, SongLoadResult* result) {
    ScreenCache cache;
    reset_player_state();
    reset_monitor_state();
    reset_channels();
    TransportSettings settings = settings_from_options();
    transport_reset(settings);
    // Where nothing looks at the screen (a trace, a render), nothing is drawn.
    bool seen = plat_screen_seen();
    if (seen) screen_draw_all(&cache, &song, play_status());

    SongLoadResult loaded = {song_load(&song, path), song.system_error, song.detail, song.damage, song.track_count};
    if (result) *result = loaded;
    if (loaded.code == song_cannot_open || loaded.code == song_invalid_format || loaded.code == song_no_memory) {
        return show_load_error(loaded, path) == 27 ? song_run_ended : song_not_loaded;
    }
    uint16_t time_base_in_file = song.time_base;
    if (song.time_base > 96) {
        if (seen) show_message("Scaling time base...");
        song_rescale(&song, 96);
    }
    load_track_cursors(song);
    if (!prepare_repeat(song, settings)) {
        loaded = SongLoadResult{song_no_memory, 0, song_detail_none, SongDamage{}, 0};
        if (result) *result = loaded;
        return show_load_error(loaded, path) == 27 ? song_run_ended : song_not_loaded;
    }
    // The machine may have changed its speed since the line was last timed.
    if (!midi_check()) return song_run_ended;
    plat_song_playing(song, time_base_in_file);
    uint16_t saved_setting = palmtop_setting(0);
    player.tempo_percent = play_options.tempo_percent;
    if (seen) screen_draw_all(&cache, &song, play_status());
    // Where a key may come, the passes keep what a seek needs as they play.
    bool keys_may_come = plat_keys_may_come();
    if (keys_may_come) chase_start_following(&song);
    // The tracks first: the first interrupt, whenever it comes, plays the
    // song's first tick, and no pass runs before the song's.
    mixer_start(mixer_asked());
    FirstTracks first = first_tracks(song);
    player.later_tracks = first.later;
    player.active_tracks = first.active;
    timer_install();
    set_bpm(120);
    seek_from_start = false;
    seek_steps = 0;
    message_shown = false;
    if (seen) show_damage(loaded);

    int16_t ended = song_played;
    for (;;) {
        uint16_t key = plat_key_poll();
        KeyAction action = take_mixer_key(key) ? key_nothing : key_action(key);
        if (!take_key(song, action)) {
            if (action == key_stop) ended = song_run_ended;
            if (action == key_previous) ended = song_previous;
            break;
        }
        // A stop that the poll cannot show, such as an Esc in the keyboard's
        // buffer while standard input is a file, or a line that can no
        // longer be timed: the sequencer holds every event for it, so it
        // ends the run here too.
        if ((key == 0 && plat_stop_requested()) || midi_failure() != midi_open_ok) {
            ended = song_run_ended;
            break;
        }
        work_out_pedals(song);
        start_seek_asked();
        work_out_seek();
        if (player.active_tracks == 0) break;
        if (keys_may_come && (keys_may_come = plat_keys_may_come())) chase_keep_up();
        // Once no key can come and no seek is under way, nothing needs the
        // passes' record any more.
        if (!keys_may_come && chase_follows && transport.seek_state == seek_idle && seek_steps == 0 && !seek_from_start)
            chase_stop_following();
        if (message_shown && int32_t(plat_bios_ticks_read() - message_until) >= 0) {
            message_shown = false;
            if (seen) screen_draw_all(&cache, &song, play_status());
        }
        if (seen) {
            PlayStatus status = play_status();
            screen_refresh(&cache, status);
            plat_show_status(status);
        }
        plat_idle();
    }

    player.stopping = true;  // a pass still running stops at its next message
    player.active_tracks = 0;
    timer_remove();
    all_notes_off();
    resync_bios_clock();
    palmtop_setting(saved_setting);
    return ended;
}

int16_t play_song(const char* path, SongLoadResult* result) {
    SongFile song = {};
    int16_t ended = load_and_play(song, path, result);
    chase_close();
    transport_reset(TransportSettings{});  // nothing left pointing at the song
    song_free(&song);
    return ended;
}
