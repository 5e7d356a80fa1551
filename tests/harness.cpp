#include "tests/harness.h"

#include "control/control.h"

void fresh_with_song(const Bytes& bytes) {
    record_reset();
    rec.files["song.mid"] = bytes;
}

Bytes closing_bytes() {
    Bytes out;
    for (int c = 0; c < 16; ++c) {
        Bytes b = {uint8_t(0xB0 + c), 0x7B, 0x00, uint8_t(0xB0 + c), 0x78, 0x00};
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

Bytes play_bytes(const Bytes& file) {
    fresh_with_song(file);
    play_song("song.mid");
    Bytes sent = record_sent_bytes();
    if (sent.size() >= 96) sent.resize(sent.size() - 96);
    return sent;
}
