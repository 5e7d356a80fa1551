#include "tests/harness.h"

#include "control/control.h"
#include "sequencer/sequencer.h"

void fresh_with_song(const Bytes& bytes) {
    record_reset();
    // The program never resets it: as when it starts, whatever ran before.
    clock_accumulator = 0;
    rec.files["song.mid"] = bytes;
}


Bytes play_bytes(const Bytes& file) {
    fresh_with_song(file);
    play_song("song.mid");
    Bytes sent = record_sent_bytes();
    if (sent.size() >= 96) sent.resize(sent.size() - 96);
    return sent;
}
