/*
 * Writes a WAV through stdio, starting with a header for zero frames that wav_close overwrites
 * once the count is known. A failure sticks in the WavFile: later writes are refused and wav_close
 * returns false. After a failed header write in wav_open the file is still open, and wav_close
 * releases it.
 */
#include "platform/host/host_wav.h"

#include <errno.h>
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
    // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36, so one frame gives 40.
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

// The first failure is the one said.
static bool fail_with(WavFile* wav, int error) {
    // A short write may leave errno at 0; EIO keeps the stored error nonzero.
    if (!wav->failed) wav->error = error ? error : EIO;
    wav->failed = true;
    return false;
}

bool wav_open(WavFile* wav, const char* path) {
    wav->frames = 0;
    wav->failed = false;
    wav->error = 0;
    wav->file = fopen(path, "wb");
    if (!wav->file) return fail_with(wav, errno);
    uint8_t header[wav_header_bytes];
    wav_header(header, 0);
    if (fwrite(header, 1, sizeof header, wav->file) != sizeof header) return fail_with(wav, errno);
    return true;
}

bool wav_write(WavFile* wav, const uint8_t* frames, uint32_t count) {
    if (wav->failed) return false;
    // Subtracting cannot wrap, since frames stays within the limit; frames + count could.
    if (count > wav_max_frames - wav->frames) return fail_with(wav, EFBIG);
    if (fwrite(frames, wav_frame_bytes, count, wav->file) != count) return fail_with(wav, errno);
    wav->frames += count;
    return true;
}

bool wav_close(WavFile* wav) {
    if (!wav->file) return false;
    if (!wav->failed) {
        uint8_t header[wav_header_bytes];
        wav_header(header, wav->frames);
        if (fflush(wav->file) != 0 || fseek(wav->file, 0, SEEK_SET) != 0 ||
            fwrite(header, 1, sizeof header, wav->file) != sizeof header)
            fail_with(wav, errno);
    }
    // Closing flushes the rewritten header, so a full disk may show only here.
    if (fclose(wav->file) != 0) fail_with(wav, errno);
    wav->file = nullptr;
    return !wav->failed;
}
