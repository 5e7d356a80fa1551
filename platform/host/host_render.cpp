#include "platform/host/host_render.h"

#include <errno.h>
#include <gnu/lib-names.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host.h"
#include "platform/host/host_keyboard.h"
#include "platform/host/host_library.h"
#include "platform/host/host_output.h"
#include "platform/host/host_screenshot.h"
#include "platform/host/host_synth.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

static const uint32_t render_chunk_frames = 4096;
// The ring-out listens in windows this long: the tail ends with the first
// window that stays below -90 dBFS.
static const uint32_t ring_out_window_frames = 1024;
static const float ring_out_floor = 3.1622777e-5f;  // -90 dBFS

static int64_t fixed_tail_frames = -1;  // --tail; -1: ring out
void render_set_tail(uint64_t frames) { fixed_tail_frames = int64_t(frames); }

// Each member has its value before a render, so that the whole is set when
// the program is loaded, not by code run at every start.
static struct {
    const char* path = nullptr;
    SoundFormat format = sound_unknown;
    SoundFile sound;
    bool opened = false;     // at the first byte sent, so that a song that fails to load leaves no file
    bool too_long = false;   // the song runs past what the format can hold
    int32_t peak = 0;        // largest magnitude of a sample written
    uint64_t clipped = 0;    // samples beyond full scale, cut to it
    double sum_of_squares = 0;
    float loudest = 0;       // largest magnitude the module gave in the last render_to
    // The tails rung out so far, ahead of the song's own time: a song that
    // starts again after one (p on the only song) goes on from its end.
    uint64_t frames_ahead = 0;
    uint8_t tear_down[512];  // its bytes, held until the song's end is known
    uint32_t tear_down_length = 0;
    uint64_t tail_frames = 0;
    const char* stopped_by = nullptr;  // the key that ended it, for the summary
    uint64_t stopped_at = 0;           // in frames
} render;

uint64_t render_frame_at(uint64_t timer_counts) { return timer_counts * sound_rate / plat_timer_input_hz; }

static int16_t to_sample(float value) {
    float scaled = value * 32768.0f;
    int32_t s;
    if (scaled > 32767.0f || scaled < -32768.0f) {
        ++render.clipped;
        s = scaled > 0 ? 32767 : -32768;
    } else {
        s = int32_t(lrintf(scaled));
    }
    int32_t magnitude = s < 0 ? -s : s;
    if (magnitude > render.peak) render.peak = magnitude;
    return int16_t(s);
}

// Runs the module up to output frame `end`: what it plays until the bytes of
// the pass at that frame arrive.
static void render_to(uint64_t end) {
    static float left[render_chunk_frames], right[render_chunk_frames];
    static int16_t out[render_chunk_frames * sound_channels];
    uint64_t limit = sound_max_frames(render.format);
    if (end > limit) {
        render.too_long = true;
        end = limit;
    }
    render.loudest = 0;
    while (!render.sound.failed && render.sound.frames < end) {
        uint64_t left_to_do = end - render.sound.frames;
        uint32_t count = left_to_do < render_chunk_frames ? uint32_t(left_to_do) : render_chunk_frames;
        synth_render(left, right, count);
        for (uint32_t i = 0; i < count; ++i) {
            float loudest = fabsf(left[i]) > fabsf(right[i]) ? fabsf(left[i]) : fabsf(right[i]);
            if (loudest > render.loudest) render.loudest = loudest;
            int16_t l = to_sample(left[i]), r = to_sample(right[i]);
            render.sum_of_squares += double(l) * l + double(r) * r;
            out[2 * i] = l;
            out[2 * i + 1] = r;
        }
        sound_write(&render.sound, out, count);
    }
}

// The output frame of this moment of virtual time, the tails before it counted.
static uint64_t frame_now() { return render_frame_at(virtual_clock_counts()) + render.frames_ahead; }

// The module rings on: until its output falls below -90 dBFS (at most
// render_tail_most_frames), or for --tail.
static void ring_out() {
    uint64_t start = render.sound.frames;
    if (fixed_tail_frames >= 0) {
        render_to(start + uint64_t(fixed_tail_frames));
    } else {
        uint64_t end = start + render_tail_most_frames;
        for (uint64_t at = start; at < end && !render.sound.failed && !render.too_long;) {
            at = at + ring_out_window_frames < end ? at + ring_out_window_frames : end;
            render_to(at);
            if (render.loudest < ring_out_floor) break;
        }
    }
    render.tail_frames = render.sound.frames - start;
    render.frames_ahead += render.tail_frames;
}

static bool is_sound_off(const uint8_t* message, uint32_t length) {
    return length >= 2 && (message[0] & 0xF0) == 0xB0 && message[1] == 0x78;
}

// Gives the module the held tear-down's messages that are not All Sound Off
// (`sound_off` false: its All Notes Off release what a stop left sounding), or
// those that are.
static void send_tear_down(bool sound_off) {
    const uint8_t* bytes = render.tear_down;
    uint32_t length = render.tear_down_length;
    for (uint32_t start = 0, end; start < length; start = end) {
        end = start + 1;
        while (end < length && bytes[end] < 0x80) ++end;
        if (is_sound_off(bytes + start, end - start) != sound_off) continue;
        for (uint32_t i = start; i < end; ++i) synth_line_byte(bytes[i]);
    }
}

// The tear-down, once it has all come: its notes released, the tail rung
// out, and only then its All Sound Off, so that the releases and the reverb
// are heard.
static void finish_tear_down() {
    if (render.tear_down_length == 0) return;
    send_tear_down(false);
    ring_out();
    send_tear_down(true);
    render.tear_down_length = 0;
}

// The song's bytes reach the module at their pass's frame. The tear-down is
// what comes once the timer is unhooked; it is held until it is whole.
static int render_line_byte(uint8_t byte) {
    if (!render.opened) {
        render.opened = true;
        if (!sound_open(&render.sound, render.path, render.format)) render.sound.failed = true;
    }
    if (virtual_clock_hooked()) {
        finish_tear_down();  // a song that starts again after it
        render_to(frame_now());
        synth_line_byte(byte);
        return 0;
    }
    if (render.tear_down_length == 0) {
        render_to(frame_now());
        render.stopped_by = host_end_signal() ? "a signal" : host_scripted_stop_at(virtual_clock_counts());
        render.stopped_at = render.sound.frames;
    }
    if (render.tear_down_length == sizeof render.tear_down) finish_tear_down();
    render.tear_down[render.tear_down_length++] = byte;
    return 0;
}

static const char* no_error_text(int) { return ""; }

// The render's output: the module at each byte's moment.
static const HostOutput render_output = {"render", nullptr, nullptr, render_line_byte, nullptr, nullptr,
                                         no_error_text, nullptr};

// "5 days 01:02:03" or "01:02:03" for a number of frames.
static void put_duration(char* out, size_t size, uint64_t frames) {
    uint64_t s = frames / sound_rate;
    uint64_t days = s / 86400;
    if (days) {
        snprintf(out, size, "%llu day%s %02u:%02u:%02u", static_cast<unsigned long long>(days), days == 1 ? "" : "s",
                 unsigned(s / 3600 % 24), unsigned(s / 60 % 60), unsigned(s % 60));
    } else {
        snprintf(out, size, "%02u:%02u:%02u", unsigned(s / 3600), unsigned(s / 60 % 60), unsigned(s % 60));
    }
}

// Plays the song once in virtual time with the line going nowhere, for its
// length: 0 when the render fits the file's format, else 1 with the reason
// said (a load error, or the length against the format's limit).
static int measure_song(const VirtualRun& run) {
    uint64_t counts;
    int status = measure_in_virtual_time(run, &counts);
    if (status != 0) return status;
    uint64_t tail = fixed_tail_frames >= 0 ? uint64_t(fixed_tail_frames) : uint64_t(render_tail_most_frames);
    uint64_t frames = render_frame_at(counts) + tail;
    uint64_t limit = sound_max_frames(render.format);
    if (frames <= limit) return 0;
    char length[48], most[48];
    put_duration(length, sizeof length, frames);
    put_duration(most, sizeof most, limit);
    const char* kind = render.format == sound_flac ? "FLAC" : "WAV";  // Ogg has no limit
    fprintf(stderr, "tavrik: song too long for a %s file: '%s' would last %s (%llu frames at %u Hz), a %s file holds at most %s "
            "(%llu frames)\n",
            kind, render.path, length, static_cast<unsigned long long>(frames), unsigned(sound_rate), kind, most,
            static_cast<unsigned long long>(limit));
    return 1;
}

// The maths library, for the summary's levels alone: the program starts
// without it, and the sound module has loaded it by then.
#define MATHS_CALLS(X) X(log10)
static struct {
    double (*log10)(double);  // by hand: <math.h> gives C++ more than one
} maths;
static HostLibrary maths_library = {LIBM_SO};

static bool maths_loaded() { return HOST_LIBRARY_LOADED(maths_library, MATHS_CALLS, maths); }

static double dbfs(double level) { return 20.0 * maths.log10(level / 32768.0); }

// One line: the file, its length and levels, clipping, the screenshot. It goes
// to standard error when the sound itself is on standard output.
static void print_summary(const char* screenshot) {
    FILE* out = strcmp(render.path, "-") == 0 ? stderr : stdout;
    uint64_t frames = render.sound.frames;
    fprintf(out, "%s: %.2f s (%llu frames at %u Hz, stereo, %s)", render.path, double(frames) / sound_rate,
            static_cast<unsigned long long>(frames), unsigned(sound_rate), sound_format_name(render.format));
    if (render.peak == 0) {
        fprintf(out, ", silent");
    } else if (maths_loaded()) {
        double rms = sqrt(render.sum_of_squares / (2.0 * double(frames)));
        fprintf(out, ", peak %.1f dBFS, RMS %.1f dBFS", dbfs(render.peak), dbfs(rms));
    }
    if (render.clipped)
        fprintf(out, ", %llu samples clipped (lower the gain with -g)", static_cast<unsigned long long>(render.clipped));
    fprintf(out, "; tail %.2f s", double(render.tail_frames) / sound_rate);
    if (render.stopped_by)
        fprintf(out, "; ended by %s at %.2f s", render.stopped_by, double(render.stopped_at) / sound_rate);
    fprintf(out, "; SoundFont %s", synth_soundfonts());
    if (screenshot) fprintf(out, "; screenshot %s", screenshot);
    fputc('\n', out);
}

int render_main(const char* path, const VirtualRun& run) {
    render = {};
    render.path = path;
    render.format = sound_format_for(path);
    // Found out before hours of rendering, not after.
    if (run.screenshot && !host_screenshot_writable(run.screenshot)) return 1;
    // The libraries only this mode loads: a missing one is named at once.
    if (!sound_library_ready()) {
        fprintf(stderr, "tavrik: cannot write sound files: %s\n", sound_library_failure());
        return 1;
    }
    if (!synth_open()) {
        if (const char* why = synth_library_failure())
            fprintf(stderr, "tavrik: cannot load the built-in sound module: %s\n", why);
        else if (const char* failure = synth_soundfont_failure()) fprintf(stderr, "tavrik: %s\n", failure);
        else fprintf(stderr, "tavrik: cannot start the built-in sound module\n");
        return 1;
    }
    // Nothing is written for a song that cannot be loaded or is too long.
    int status = measure_song(run);
    if (status == 0) {
        host_output_use(&render_output);
        status = play_in_virtual_time(run);
    }
    if (render.opened) {
        render_to(frame_now());
        finish_tear_down();
    }
    synth_close();
    if (!render.opened) return status;
    bool written = sound_close(&render.sound);
    if (render.too_long) {
        fprintf(stderr, "tavrik: song too long for the file: '%s' holds its first %llu frames\n", path,
                static_cast<unsigned long long>(render.sound.frames));
        return 1;
    }
    if (!written) {
        fprintf(stderr, "tavrik: cannot write file '%s': %s%s\n", path, render.sound.reason,
                made_file_after_failure(render.sound.target));
        return 1;
    }
    if (host_verbosity() != host_quiet) print_summary(status == 0 ? run.screenshot : nullptr);
    if (fflush(stdout) != 0) {
        fprintf(stderr, "tavrik: cannot write the summary: %s\n", strerror(errno));
        return 1;
    }
    return status;
}
