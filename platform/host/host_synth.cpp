#include "platform/host/host_synth.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>
#include <unistd.h>

#include "platform/host/host_midi_parser.h"
#include "platform/host/host_sound_file.h"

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

void synth_set_gain(double gain) { synth_gain = gain; }

static fluid_settings_t* settings;
static fluid_synth_t* synth;
static fluid_audio_driver_t* audio_driver;
static MidiParser parser;

static void quiet_synth_log() {
    // The player reports its own failures; FluidSynth's notes about
    // substituted presets and missing devices are not for the user.
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level) fluid_set_log_function(level, nullptr, nullptr);
}

static bool load_soundfonts() {
    bool base = false;
    for (const char* path : base_soundfonts) {
        if (access(path, R_OK) == 0 && fluid_synth_sfload(synth, path, 1) != FLUID_FAILED) {
            base = true;
            break;
        }
    }
    if (!base) return false;
    if (access(gs_effects_soundfont, R_OK) == 0) fluid_synth_sfload(synth, gs_effects_soundfont, 1);
    return true;
}

static bool open_synth(bool samples_when_asked_for) {
    if (synth) return true;
    quiet_synth_log();
    settings = new_fluid_settings();
    if (!settings) return false;
    fluid_settings_setnum(settings, "synth.sample-rate", sound_rate);
    fluid_settings_setnum(settings, "synth.gain", synth_gain);
    fluid_settings_setint(settings, "synth.device-id", gs_device_id);
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", samples_when_asked_for ? 1 : 0);
    fluid_settings_setint(settings, "synth.lock-memory", 0);
    fluid_settings_setstr(settings, "synth.midi-bank-select", "gs");
    synth = new_fluid_synth(settings);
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

static void quiet_alsa_error(const char*, int, const char*, int, const char*, ...) {}

bool synth_open_audio_device() {
    // Playing in real time, every sample is read at the start: reading one
    // at a program change would hold up the bytes of the line.
    if (!open_synth(false)) return false;
    // ALSA's default device, which a desktop routes to its sound server.
    fluid_settings_setstr(settings, "audio.driver", "alsa");
    fluid_settings_setstr(settings, "audio.alsa.device", "default");
    // Without a sound card ALSA explains its configuration on standard error;
    // the caller decides what to tell the user.
    snd_lib_error_set_handler(quiet_alsa_error);
    audio_driver = new_fluid_audio_driver(settings, synth);
    snd_lib_error_set_handler(nullptr);
    if (!audio_driver) {
        synth_close();
        return false;
    }
    return true;
}

void synth_ring_out() {
    if (audio_driver) usleep(500000);
}

void synth_close() {
    if (audio_driver) delete_fluid_audio_driver(audio_driver);
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
    audio_driver = nullptr;
    synth = nullptr;
    settings = nullptr;
}

bool synth_is_open() { return synth != nullptr; }

static void apply_channel_message(const MidiMessage& m) {
    int channel = m.status & 0x0F;
    switch (m.status >> 4) {
        case 0x8: fluid_synth_noteoff(synth, channel, m.data1); break;
        case 0x9: fluid_synth_noteon(synth, channel, m.data1, m.data2); break;  // velocity 0 is a note off
        case 0xA: fluid_synth_key_pressure(synth, channel, m.data1, m.data2); break;
        case 0xB: fluid_synth_cc(synth, channel, m.data1, m.data2); break;
        case 0xC: fluid_synth_program_change(synth, channel, m.data1); break;
        case 0xD: fluid_synth_channel_pressure(synth, channel, m.data1); break;
        case 0xE: fluid_synth_pitch_bend(synth, channel, m.data2 << 7 | m.data1); break;
        default: break;
    }
}

void synth_line_byte(uint8_t byte) {
    MidiMessage m;
    if (!synth || !midi_parse_byte(&parser, byte, &m)) return;
    if (m.kind == midi_channel_message) {
        apply_channel_message(m);
    } else {
        fluid_synth_sysex(synth, reinterpret_cast<const char*>(m.sysex), m.sysex_length, nullptr, nullptr, nullptr, 0);
    }
}

void synth_render(float* left, float* right, uint32_t count) {
    fluid_synth_write_float(synth, int(count), left, 0, 1, right, 0, 1);
}
