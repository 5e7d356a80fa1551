#include "platform/host/host_synth.h"

#include <fluidsynth.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/host/host_alsa.h"
#include "platform/host/host_library.h"
#include "platform/host/host_midi_parser.h"
#include "platform/host/host_sound_file.h"

// FluidSynth, loaded when the module first opens: the trace and the other
// outputs start without it and the audio servers it pulls in.
#define FLUID_CALLS(X)                                                                                 \
    X(fluid_set_log_function) X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum) \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth)         \
    X(fluid_synth_sfload) X(new_fluid_audio_driver) X(delete_fluid_audio_driver) X(fluid_synth_noteoff) \
    X(fluid_synth_noteon) X(fluid_synth_key_pressure) X(fluid_synth_cc) X(fluid_synth_program_change)  \
    X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_sysex)                      \
    X(fluid_synth_write_float) X(fluid_version_str)
struct FluidCalls {
    FLUID_CALLS(HOST_LIBRARY_SLOT)
};
static FluidCalls fluid;
static HostLibrary fluid_library = {TAVRIK_FLUIDSYNTH_SONAME};

static bool fluid_loaded() { return HOST_LIBRARY_LOADED(fluid_library, FLUID_CALLS, fluid); }

// Debian's fluid-soundfont-gm holds the GM set with the GS variation tones of
// banks 8 and 16 and the GS drum sets; fluid-soundfont-gs adds the GS sound
// effect variations (banks 1 to 8 of programs 120 to 127, and the SFX set),
// loaded over it. Whatever GM SoundFont Debian's alternatives name is the
// fall-back base.
static const char* const base_soundfonts[] = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
};
static const char gs_effects_soundfont[] = "/usr/share/sounds/sf2/FluidR3_GS.sf2";

// FluidSynth's own level: dense songs stay clear of clipping.
static double synth_gain = synth_default_gain;
// A GS module answers system exclusive messages for device 17 (10h on the line).
static const int gs_device_id = 0x10;

static bool gain_set;
void synth_set_gain(double gain) {
    synth_gain = gain;
    gain_set = true;
}
bool synth_gain_set() { return gain_set; }

static const char* base_loaded;  // the base SoundFont, once loaded
static bool effects_loaded;
static fluid_settings_t* settings;
static fluid_synth_t* synth;
static fluid_audio_driver_t* audio_driver;
static MidiParser parser;

static void quiet_synth_log() {
    // The player reports its own failures; FluidSynth's notes about
    // substituted presets and missing devices are not for the user.
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid.fluid_set_log_function(level, nullptr, nullptr);
}

static bool load_soundfonts() {
    base_loaded = nullptr;
    for (const char* path : base_soundfonts) {
        if (access(path, R_OK) == 0 && fluid.fluid_synth_sfload(synth, path, 1) != FLUID_FAILED) {
            base_loaded = path;
            break;
        }
    }
    if (!base_loaded) return false;
    effects_loaded =
        access(gs_effects_soundfont, R_OK) == 0 && fluid.fluid_synth_sfload(synth, gs_effects_soundfont, 1) != FLUID_FAILED;
    return true;
}

static bool open_synth(bool samples_when_asked_for) {
    if (synth) return true;
    if (!fluid_loaded()) return false;
    quiet_synth_log();
    settings = fluid.new_fluid_settings();
    if (!settings) return false;
    fluid.fluid_settings_setnum(settings, "synth.sample-rate", sound_rate);
    fluid.fluid_settings_setnum(settings, "synth.gain", synth_gain);
    fluid.fluid_settings_setint(settings, "synth.device-id", gs_device_id);
    fluid.fluid_settings_setint(settings, "synth.dynamic-sample-loading", samples_when_asked_for ? 1 : 0);
    fluid.fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid.fluid_settings_setstr(settings, "synth.midi-bank-select", "gs");
    synth = fluid.new_fluid_synth(settings);
    if (!synth || !load_soundfonts()) {
        synth_close();
        return false;
    }
    midi_parser_reset(&parser);
    return true;
}

// Rendering reads samples when a program first asks for them, so that a
// song starts without reading the whole 140 MB set; it waits for nothing.
bool synth_open() { return open_synth(true); }

bool synth_open_audio_device() {
    // Playing in real time, every sample is read at the start: reading one
    // at a program change would hold up the bytes of the line.
    if (!open_synth(false)) return false;
    // ALSA's default device, which a desktop routes to its sound server.
    fluid.fluid_settings_setstr(settings, "audio.driver", "alsa");
    fluid.fluid_settings_setstr(settings, "audio.alsa.device", "default");
    // Without a sound card ALSA explains its configuration on standard error;
    // the caller decides what to tell the user.
    host_alsa_quiet(true);
    audio_driver = fluid.new_fluid_audio_driver(settings, synth);
    host_alsa_quiet(false);
    if (!audio_driver) {
        synth_close();
        return false;
    }
    return true;
}

void synth_ring_out() {
    if (audio_driver) usleep(500000);
}

void synth_describe(char* out, size_t size) {
    if (!synth) {
        snprintf(out, size, "FluidSynth, no SoundFont");
        return;
    }
    snprintf(out, size, "FluidSynth %s, SoundFont %s%s%s", fluid.fluid_version_str(), base_loaded,
             effects_loaded ? " with " : "", effects_loaded ? gs_effects_soundfont : "");
}

const char* synth_library_failure() { return fluid_library.state == -1 ? fluid_library.failure : nullptr; }

void synth_close() {
    if (fluid_library.state != 1) return;  // nothing was ever opened
    if (audio_driver) fluid.delete_fluid_audio_driver(audio_driver);
    if (synth) fluid.delete_fluid_synth(synth);
    if (settings) fluid.delete_fluid_settings(settings);
    audio_driver = nullptr;
    synth = nullptr;
    settings = nullptr;
}

bool synth_is_open() { return synth != nullptr; }

static void apply_channel_message(const MidiMessage& m) {
    int channel = m.status & 0x0F;
    switch (m.status >> 4) {
        case 0x8: fluid.fluid_synth_noteoff(synth, channel, m.data1); break;
        case 0x9: fluid.fluid_synth_noteon(synth, channel, m.data1, m.data2); break;  // velocity 0 is a note off
        case 0xA: fluid.fluid_synth_key_pressure(synth, channel, m.data1, m.data2); break;
        case 0xB: fluid.fluid_synth_cc(synth, channel, m.data1, m.data2); break;
        case 0xC: fluid.fluid_synth_program_change(synth, channel, m.data1); break;
        case 0xD: fluid.fluid_synth_channel_pressure(synth, channel, m.data1); break;
        case 0xE: fluid.fluid_synth_pitch_bend(synth, channel, m.data2 << 7 | m.data1); break;
        default: break;
    }
}

void synth_line_byte(uint8_t byte) {
    MidiMessage m;
    if (!synth || !midi_parse_byte(&parser, byte, &m)) return;
    if (m.kind == midi_channel_message) {
        apply_channel_message(m);
    } else {
        fluid.fluid_synth_sysex(synth, reinterpret_cast<const char*>(m.sysex), m.sysex_length, nullptr, nullptr, nullptr, 0);
    }
}

void synth_render(float* left, float* right, uint32_t count) {
    fluid.fluid_synth_write_float(synth, int(count), left, 0, 1, right, 0, 1);
}
