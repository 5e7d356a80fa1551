#include "tests/harness.h"

#include "control/control.h"

void fresh_with_song(const Bytes& bytes) {
    record_reset();
    rec.files["song.mid"] = bytes;
}


Bytes play_bytes(const Bytes& file) {
    fresh_with_song(file);
    play_song("song.mid");
    Bytes sent = record_sent_bytes();
    if (sent.size() >= 96) sent.resize(sent.size() - 96);
    return sent;
}
