/*
 * Plays songs held in memory through the recording binding, each from a reset recording, clock and
 * transport.
 */
#include "tests/harness.h"

#include <algorithm>

#include "control/control.h"
#include "sequencer/sequencer.h"
#include "sequencer/transport.h"

void fresh_with_song(const Bytes& bytes) {
    record_reset();
    // The program never resets it: as when it starts, whatever ran before.
    clock_accumulator = 0;
    transport_reset(TransportSettings{});
    rec.files["song.mid"] = bytes;
}


Bytes play_bytes(const Bytes& file) {
    fresh_with_song(file);
    play_song("song.mid");
    Bytes sent = record_sent_bytes();
    // The closing All Notes Off and All Sound Off: 16 channels x 2 messages x 3 bytes. Anything
    // shorter is returned whole.
    if (sent.size() >= 96) sent.resize(sent.size() - 96);
    return sent;
}

Bytes simple_song(uint16_t division) {
    Smf smf;
    smf.division = division;
    // At 96 ticks per quarter the note lasts ten quarters, at 480 two.
    smf.tracks = {track("0: 90 3C 40 | 960: 80 3C 00 | 0: FF 2F 00")};
    return smf_bytes(smf);
}

bool called(const std::string& name) { return std::find(rec.calls.begin(), rec.calls.end(), name) != rec.calls.end(); }
