// The monitor: a MIDI input's bytes shown on the status screen as they come,
// and passed on to the output, until Esc (or the input's end, or a signal).
#include "control/control.h"
#include "display/display.h"
#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/thru.h"
#include "sequencer/transport.h"

// The passes' rate while the monitor runs: a tick of half a millisecond at
// 96 ticks a quarter note, so that a byte waits at most that long.
static const uint16_t pass_time_base = 96;
static const uint32_t pass_tempo = 48000;

// The tempo that MIDI clocks (24 a quarter note) give, over the last second
// or so: 0 without them.
struct ClockTempo {
    uint32_t since_ticks;
    uint32_t clocks_then;
    uint16_t bpm;
};

static void update_clock_tempo(ClockTempo* t, uint32_t now_ticks) {
    uint32_t ticks = now_ticks - t->since_ticks;
    if (ticks < 18) return;
    uint32_t clocks = monitor_state.clocks_received - t->clocks_then;
    // clocks / 24 quarter notes in ticks / 18.2 seconds.
    t->bpm = uint16_t(clocks * 91u * 60u / 24u / 5u / ticks);
    t->since_ticks = now_ticks;
    t->clocks_then = monitor_state.clocks_received;
}

static PlayStatus monitor_status(uint32_t start_ticks, const ClockTempo& tempo) {
    return status_now(elapsed_seconds(start_ticks, plat_bios_ticks_read()), tempo.bpm, false);
}

// Until a key, a signal or the input's end ends it: the status screen kept.
static void watch_input(uint32_t start_ticks, const char* input_name, ScreenCache& cache, ClockTempo& tempo) {
    SongFile shown = {};
    shown.title = const_cast<char*>(input_name);  // only drawn
    bool seen = plat_screen_seen();
    if (seen) screen_draw_all(&cache, &shown, monitor_status(start_ticks, tempo));
    for (;;) {
        uint16_t key = plat_key_poll();
        if (key == 27) break;
        take_mixer_key(key);
        if ((key == 0 && plat_stop_requested()) || midi_failure() != midi_open_ok || plat_midi_input_ended()) break;
        uint32_t now = plat_bios_ticks_read();
        update_clock_tempo(&tempo, now);
        if (seen) {
            PlayStatus status = monitor_status(start_ticks, tempo);
            screen_refresh(&cache, status);
            plat_show_status(status);
        }
        plat_idle();
    }
}

int tavrik_monitor(const MidiRequest& output, uint16_t input_port, const char* input_name) {
    if (!run_open_output(output)) return 1;
    MidiOpenResult input = plat_midi_input_open(input_port);
    if (input != midi_open_ok) {
        plat_midi_close();
        plat_stderr_write(midi_open_refusal(input));
        return 1;
    }
    reset_player_state();
    reset_monitor_state();
    reset_channels();
    transport_reset(TransportSettings{});
    run_open_screen();
    uint32_t start = plat_bios_ticks_read();
    thru_start();
    player.time_base = pass_time_base;
    timer_install();
    set_tempo(pass_tempo);
    ScreenCache cache;
    ClockTempo tempo = {start, 0, 0};
    watch_input(start, input_name, cache, tempo);
    player.stopping = true;  // a pass still running stops after its bytes
    timer_remove();
    thru_stop();
    // As the monitor ends: every byte that came, before the tear-down's.
    if (plat_screen_seen()) screen_refresh(&cache, monitor_status(start, tempo));
    all_notes_off();
    resync_bios_clock();
    plat_midi_input_close();
    return run_close(0);
}
