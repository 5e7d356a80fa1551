// Arbitrary bytes as a song file: load, title, rescale and a whole playback in
// virtual time, bounded in steps of the virtual clock so that no song can
// hold a run for long; then once more with the playing keys and options. With -step_every_interrupt=1 every interrupt is run on
// its own and the foreground sees every clock tick, as before idle stretches
// were run at once (for comparing speeds).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "control/control.h"
#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "platform/key_script.h"
#include "platform/record/record.h"
#include "platform/virtual_clock.h"
#include "sequencer/transport.h"

static const uint64_t step_budget = 20000;
static bool every_interrupt;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i)
        if (strcmp((*argv)[i], "-step_every_interrupt=1") == 0) every_interrupt = true;
    virtual_clock_step_every_interrupt(every_interrupt);
    return 0;
}

// One playback of the song, bounded; with `control` the song is played with
// a reset and holds, loop points and a repeat, and keys pause it and seek
// back and on through it, so that its chase is walked and sent.
static void play_once(const uint8_t* data, size_t size, bool control) {
    record_reset();
    rec.files["song.mid"] = std::vector<uint8_t>(data, data + size);
    rec.esc_when_budget_spent = true;
    virtual_clock_set_budget(step_budget);
    // Nobody looks at the screen: the foreground comes back at the end (the
    // status screen's refresh is the monitor target's).
    virtual_clock_foreground_looks(every_interrupt);
    if (control) {
        play_options = PlayOptions{150, 2, true, true, reset_gs, 5, 5};
        static const struct {
            uint64_t at;
            uint16_t key;
        } keys[] = {{100000, plat_key_right}, {200000, ' '}, {300000, ' '}, {400000, plat_key_left},
                    {500000, plat_key_right}, {600000, plat_key_home}, {700000, '>'}, {800000, plat_key_right}};
        for (const auto& k : keys) key_script_add(k.at, k.key);
    }
    int16_t result = play_song("song.mid");
    play_options = PlayOptions{100, 1, false, false, reset_none, -1, 0};
    // However the song ends, nothing may be left sounding: a playback closes
    // with All Notes Off and All Sound Off on every channel.
    if (result == 0) {
        size_t n = rec.sent.size();
        if (n < 96 || rec.sent[n - 96].byte != 0xB0 || rec.sent[n - 1].byte != 0x00) abort();
    }
    if (rec.open_handles != 0 || player.active_tracks != 0) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    play_once(data, size, false);
    play_once(data, size, true);
    // The recording goes with the run, so that each run frees what it took:
    // libFuzzer reads anything else as a possible leak and runs it again.
    record_reset();
    return 0;
}
