#include "platform/host/host_render.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host.h"
#include "platform/host/host_synth.h"
#include "platform/virtual_clock.h"

static const uint32_t render_chunk_frames = 4096;

static struct {
    const char* path;
    WavFile wav;
    bool opened;     // at the first byte sent, so that a song that fails to load leaves no file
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

static void drop_byte(uint8_t) {}

// "5 days 01:02:03" or "01:02:03" for a number of frames.
static void put_duration(char* out, size_t size, uint64_t frames) {
    uint64_t s = frames / wav_rate;
    uint64_t days = s / 86400;
    if (days) {
        snprintf(out, size, "%llu day%s %02u:%02u:%02u", static_cast<unsigned long long>(days), days == 1 ? "" : "s",
                 unsigned(s / 3600 % 24), unsigned(s / 60 % 60), unsigned(s % 60));
    } else {
        snprintf(out, size, "%02u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60));
    }
}

// Plays the song once in virtual time with the line going nowhere, for its
// length: 0 when the render fits a WAV file, else 1 with the reason said (a
// load error, or the length against the format's limit).
static int measure_song(const VirtualRun& run) {
    VirtualRun dry = run;
    dry.screenshot = nullptr;
    host_line_to(drop_byte);
    int status = play_in_virtual_time(dry);
    host_line_to(nullptr);
    if (status != 0) return status;
    uint64_t frames = render_frame_at(virtual_clock_counts()) + render_tail_frames;
    if (frames <= wav_max_frames) return 0;
    char length[48], limit[48];
    put_duration(length, sizeof length, frames);
    put_duration(limit, sizeof limit, wav_max_frames);
    fprintf(stderr,
            "Song too long for a WAV file: '%s' would last %s (%llu frames at %u Hz), a WAV file holds at most %s "
            "(%u frames)\n",
            render.path, length, static_cast<unsigned long long>(frames), unsigned(wav_rate), limit,
            unsigned(wav_max_frames));
    return 1;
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
    // Nothing is written for a song that cannot be loaded or is too long.
    int status = measure_song(run);
    if (status == 0) {
        host_line_to(render_line_byte);
        status = play_in_virtual_time(run);
        host_line_to(nullptr);
    }
    if (status == 0) render_to(render_frame_at(virtual_clock_counts()) + render_tail_frames);
    synth_close();
    if (!render.opened) return status;
    if (!wav_close(&render.wav)) {
        fprintf(stderr, "Cannot write file '%s': %s\n", wav_path, strerror(render.wav.error));
        return 1;
    }
    print_summary();
    if (fflush(stdout) != 0) {
        fprintf(stderr, "Cannot write the summary: %s\n", strerror(errno));
        return 1;
    }
    return status;
}
