#include "platform/host/host_wav.h"

#include <string.h>

static void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void wav_header(uint8_t out[wav_header_bytes], uint32_t frames) {
    uint32_t data_bytes = frames * wav_frame_bytes;
    memcpy(out, "RIFF", 4);
    put32(out + 4, 36 + data_bytes);
    memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);  // format chunk length
    put16(out + 20, 1);   // PCM
    put16(out + 22, wav_channels);
    put32(out + 24, wav_rate);
    put32(out + 28, wav_rate * wav_frame_bytes);
    put16(out + 32, wav_frame_bytes);
    put16(out + 34, 16);
    memcpy(out + 36, "data", 4);
    put32(out + 40, data_bytes);
}

bool wav_open(WavFile* wav, const char* path) {
    wav->frames = 0;
    wav->failed = false;
    wav->file = fopen(path, "wb");
    if (!wav->file) return false;
    uint8_t header[wav_header_bytes];
    wav_header(header, 0);
    wav->failed = fwrite(header, 1, sizeof header, wav->file) != sizeof header;
    return !wav->failed;
}

bool wav_write(WavFile* wav, const uint8_t* frames, uint32_t count) {
    if (wav->failed) return false;
    if (count > wav_max_frames - wav->frames) {
        wav->failed = true;
        return false;
    }
    wav->failed = fwrite(frames, wav_frame_bytes, count, wav->file) != count;
    if (!wav->failed) wav->frames += count;
    return !wav->failed;
}

bool wav_close(WavFile* wav) {
    if (!wav->file) return false;
    bool ok = !wav->failed;
    if (ok) {
        uint8_t header[wav_header_bytes];
        wav_header(header, wav->frames);
        ok = fflush(wav->file) == 0 && fseek(wav->file, 0, SEEK_SET) == 0 &&
             fwrite(header, 1, sizeof header, wav->file) == sizeof header;
    }
    ok = fclose(wav->file) == 0 && ok;
    wav->file = nullptr;
    return ok;
}
