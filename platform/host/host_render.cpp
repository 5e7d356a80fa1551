#include "platform/host/host_render.h"

#include <math.h>
#include <stdio.h>

#include "platform/host/host.h"
#include "platform/host/host_synth.h"
#include "platform/virtual_clock.h"

static const uint32_t render_chunk_frames = 4096;

static struct {
    const char* path;
    WavFile wav;
    bool opened;     // at the first byte sent, so that a song that fails to load leaves no file
    bool too_long;   // the song runs past the largest WAV file
    int32_t peak;    // largest magnitude of a sample written
    double sum_of_squares;
} render;

uint64_t render_frame_at(uint64_t timer_counts) { return timer_counts * wav_rate / 1193180u; }

static int16_t to_sample(float value, int32_t* peak) {
    float scaled = value * 32768.0f;
    int32_t s = scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : int32_t(lrintf(scaled));
    int32_t magnitude = s < 0 ? -s : s;
    if (magnitude > *peak) *peak = magnitude;
    return int16_t(s);
}

// Runs the module up to output frame `end`: what it plays until the bytes of
// the pass at that frame arrive.
static void render_to(uint64_t end) {
    static float left[render_chunk_frames], right[render_chunk_frames];
    static uint8_t out[render_chunk_frames * wav_frame_bytes];
    if (end > wav_max_frames) {
        render.too_long = true;
        end = wav_max_frames;
    }
    while (!render.wav.failed && render.wav.frames < end) {
        uint64_t left_to_do = end - render.wav.frames;
        uint32_t count = left_to_do < render_chunk_frames ? uint32_t(left_to_do) : render_chunk_frames;
        synth_render(left, right, count);
        uint8_t* p = out;
        for (uint32_t i = 0; i < count; ++i) {
            int16_t l = to_sample(left[i], &render.peak), r = to_sample(right[i], &render.peak);
            render.sum_of_squares += double(l) * l + double(r) * r;
            *p++ = uint8_t(l);
            *p++ = uint8_t(uint16_t(l) >> 8);
            *p++ = uint8_t(r);
            *p++ = uint8_t(uint16_t(r) >> 8);
        }
        wav_write(&render.wav, out, count);
    }
}

static void render_line_byte(uint8_t byte) {
    if (!render.opened) {
        render.opened = true;
        if (!wav_open(&render.wav, render.path)) render.wav.failed = true;
    }
    render_to(render_frame_at(virtual_clock_counts()));
    synth_line_byte(byte);
}

static double dbfs(double level) { return 20.0 * log10(level / 32768.0); }

static void print_summary() {
    uint32_t frames = render.wav.frames;
    printf("%s: %.2f s (%u frames at %u Hz, stereo, 16-bit)", render.path, double(frames) / wav_rate, frames,
           unsigned(wav_rate));
    if (render.peak == 0) {
        printf(", silent\n");
        return;
    }
    double rms = sqrt(render.sum_of_squares / (2.0 * frames));
    printf(", peak %.1f dBFS, RMS %.1f dBFS\n", dbfs(render.peak), dbfs(rms));
}

int render_main(const char* wav_path, const VirtualRun& run) {
    render = {};
    render.path = wav_path;
    if (!synth_open()) {
        fprintf(stderr, "No SoundFont found for the built-in sound module\n");
        return 1;
    }
    host_line_to(render_line_byte);
    int status = play_in_virtual_time(run);
    host_line_to(nullptr);
    if (status == 0) render_to(render_frame_at(virtual_clock_counts()) + render_tail_frames);
    synth_close();
    if (!render.opened) return status;
    bool written = wav_close(&render.wav);
    if (render.too_long) {
        fprintf(stderr, "Song too long for a WAV file: '%s' holds its first %u frames\n", wav_path,
                unsigned(render.wav.frames));
        return 1;
    }
    if (!written) {
        fprintf(stderr, "Cannot write file '%s'\n", wav_path);
        return 1;
    }
    print_summary();
    return status;
}
