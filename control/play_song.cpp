// One song from loading to tear-down.
#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "palmtop/palmtop.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "song/song_file.h"

void all_notes_off() {
    for (uint8_t c = 0; c < 16; ++c) {
        midi_send(uint8_t(0xB0 + c));
        midi_send(0x7B);  // All Notes Off
        midi_send(0x00);
        midi_send(uint8_t(0xB0 + c));
        midi_send(0x78);  // All Sound Off
        midi_send(0x00);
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
    show_message("%s", text);
    if (load_error_wait_ticks == 0) return plat_key_wait() & 0xFF;
    uint32_t start = plat_bios_ticks_read();
    while (plat_bios_ticks_read() - start < load_error_wait_ticks) {
        if (uint16_t key = plat_key_poll() & 0xFF) return key;
        plat_idle();
    }
    return 0;
}

// What the screen shows, for a binding that shows it elsewhere too.
static void show_status(const ScreenCache& cache) {
    PlayStatus status;
    status.elapsed_seconds = cache.shown_seconds;
    status.tempo_bpm = shown_bpm(player.current_tempo);
    status.traffic = monitor_state.tx_byte_count;
    plat_show_status(status);
}

int16_t play_song(const char* path, SongLoadResult* result) {
    SongFile song = {};
    ScreenCache cache;
    reset_player_state();
    reset_monitor_state();
    reset_channels();
    screen_draw_all(&cache, &song);

    SongLoadResult loaded = {song_load(&song, path), song.system_error, song.detail};
    if (result) *result = loaded;
    if (loaded.code == song_cannot_open || loaded.code == song_invalid_format || loaded.code == song_no_memory) {
        uint16_t key = show_load_error(loaded, path);
        song_free(&song);
        return key == 27 ? song_run_ended : song_not_loaded;
    }
#if !defined(TAVRIK_DOS)
    uint16_t time_base_in_file = song.time_base;
#endif
    if (song.time_base > 96) {
        show_message("Scaling time base...");
        song_rescale(&song, 96);
    }
    load_track_cursors(song);
#if defined(TAVRIK_DOS)
    plat_song_playing(song.filename, song.title);
#else
    plat_song_playing(song.filename, song.title,
                      SongFacts{song_format(song), uint16_t(song.track_count), time_base_in_file});
#endif
    uint16_t saved_setting = palmtop_setting(0);
    screen_draw_all(&cache, &song);
    timer_install();
    set_bpm(120);
    // The tracks of a format 2 song play one after another.
    bool in_turn = song.format == 2;
    player.later_tracks = in_turn ? 0xFFFFFFFEu : 0;
    player.active_tracks = in_turn ? 1u : 0xFFFFFFFFu;
    uint32_t start = plat_bios_ticks_read();

    int16_t ended = song_played;
    for (;;) {
        // Esc ends the run; Enter or N goes on to the next song.
        uint8_t key = uint8_t(plat_key_poll());
        if (key == 27) ended = song_run_ended;
        if (key == 27 || key == '\r' || key == '\n' || (key | 0x20) == 'n') break;
        if (player.active_tracks == 0) break;
        screen_refresh(&cache, elapsed_seconds(start, plat_bios_ticks_read()));
        show_status(cache);
        plat_idle();
    }

    player.stopping = true;  // a pass still running stops at its next message
    player.active_tracks = 0;
    timer_remove();
    all_notes_off();
    resync_bios_clock();
    palmtop_setting(saved_setting);
    song_free(&song);
    return ended;
}
