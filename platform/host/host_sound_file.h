// The render mode's sound file: 44.1 kHz stereo 16-bit, written front to back
// through libsndfile, its format chosen by the file's extension as
// fluidsynth's file renderer chooses it.
#pragma once
#include <sndfile.h>
#include <stdint.h>

#include "platform/host/host_made_file.h"

enum : uint32_t { sound_rate = 44100, sound_channels = 2 };

enum SoundFormat : uint8_t { sound_unknown, sound_wav, sound_flac, sound_ogg };

// ".wav", ".flac" or ".ogg" (in any case); a name without an extension, and
// "-" (standard output), are WAV; any other extension is unknown.
SoundFormat sound_format_for(const char* path);
const char* sound_format_name(SoundFormat format);
// Frames the format can hold: a WAV file's sizes are 32-bit counts of bytes,
// a FLAC stream counts 36 bits of frames.
uint64_t sound_max_frames(SoundFormat format);

struct SoundFile {
    SNDFILE* file = nullptr;
    SoundFormat format = sound_unknown;
    uint64_t frames = 0;  // frames written so far
    bool failed = false;  // a write failed
    const char* reason = nullptr;  // why the file could not be written: set with every failure
    // Standard output that cannot seek (a pipe) gets the file once it is
    // complete, from a temporary file: WAV sizes are written last.
    int spool_fd = -1;
    char spool_path[4096] = "";
    MadeFile target;  // the named file (none for standard output)
};

// Loads libsndfile, which only the render mode uses, once; false when it
// cannot be loaded, with the reason ("libsndfile.so.1: ...") in
// sound_library_failure().
bool sound_library_ready();
const char* sound_library_failure();

// Creates (or truncates) the file.
bool sound_open(SoundFile* sound, const char* path, SoundFormat format);
// Appends `count` frames, left and right sample interleaved.
bool sound_write(SoundFile* sound, const int16_t* samples, uint32_t count);
// Finishes and closes; false if anything went wrong on the way.
bool sound_close(SoundFile* sound);
