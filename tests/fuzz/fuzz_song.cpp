// Arbitrary bytes as a song file: load, title, rescale and a whole playback in
// virtual time, bounded in interrupts so that endless silence cannot stall a run.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "control/control.h"
#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "platform/record/record.h"
#include "platform/virtual_clock.h"

static const uint64_t interrupt_budget = 20000;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    record_reset();
    rec.files["song.mid"] = std::vector<uint8_t>(data, data + size);
    rec.esc_when_budget_spent = true;
    virtual_clock_set_budget(interrupt_budget);
    int16_t result = play_song("song.mid");
    // However the song ends, nothing may be left sounding: a playback closes
    // with All Notes Off and All Sound Off on every channel.
    if (result == 0) {
        size_t n = rec.sent.size();
        if (n < 96 || rec.sent[n - 96].byte != 0xB0 || rec.sent[n - 1].byte != 0x00) abort();
    }
    if (rec.open_handles != 0 || player.active_tracks != 0) abort();
    return 0;
}
