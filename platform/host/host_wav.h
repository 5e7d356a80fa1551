// 44.1 kHz stereo 16-bit PCM WAV files, written front to back; the sizes in
// the header are filled in when the file is closed.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum : uint32_t {
    wav_rate = 44100,
    wav_channels = 2,
    wav_frame_bytes = 4,
    wav_header_bytes = 44,
    // The RIFF size field (36 + data bytes) must fit in 32 bits.
    wav_max_frames = (0xFFFFFFFFu - 36) / wav_frame_bytes,
};

struct WavFile {
    FILE* file;
    uint32_t frames;  // frames written so far
    bool failed;      // a write failed, or the data would not fit the header
    int error;        // the errno of the first failure, EFBIG for data that would not fit
};

void wav_header(uint8_t out[wav_header_bytes], uint32_t frames);
// Creates (or truncates) the file with a header for no data yet.
bool wav_open(WavFile* wav, const char* path);
// Appends `count` frames, each the left and the right sample as 16-bit
// little-endian values.
bool wav_write(WavFile* wav, const uint8_t* frames, uint32_t count);
// Writes the final sizes and closes; false if anything went wrong on the way.
bool wav_close(WavFile* wav);
