#include "platform/host/host_synth.h"

#include <dirent.h>
#include <errno.h>
#include <fluidsynth.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/host_library.h"
#include "platform/host/host_midi_parser.h"
#include "platform/host/host_modules.h"
#include "platform/host/host_sound_file.h"

// FluidSynth, loaded when the module first opens: the trace and the other
// outputs start without it and the audio servers it pulls in.
#define FLUID_CALLS(X)                                                                                 \
    X(fluid_set_log_function) X(new_fluid_settings) X(delete_fluid_settings) X(fluid_settings_setnum) \
    X(fluid_settings_setint) X(fluid_settings_setstr) X(new_fluid_synth) X(delete_fluid_synth)         \
    X(fluid_synth_sfload) X(new_fluid_audio_driver) X(delete_fluid_audio_driver) X(fluid_synth_noteoff) \
    X(fluid_synth_noteon) X(fluid_synth_key_pressure) X(fluid_synth_cc) X(fluid_synth_program_change)  \
    X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) X(fluid_synth_sysex)                      \
    X(fluid_synth_write_float)
struct FluidCalls {
    FLUID_CALLS(HOST_LIBRARY_SLOT)
};
static FluidCalls fluid;
static HostLibrary fluid_library = {TAVRIK_FLUIDSYNTH_SONAME};

static bool fluid_loaded() { return HOST_LIBRARY_LOADED(fluid_library, FLUID_CALLS, fluid); }

// Without a SoundFont named, one is searched for in the user's folder and the
// system's, the freedesktop.org "soundfonts" folders and Debian's
// "sounds/sf2". Debian's fluid-soundfont-gm holds the GM set with the GS
// variation tones of banks 8 and 16 and the GS drum sets; fluid-soundfont-gs
// adds the GS sound effect variations (banks 1 to 8 of programs 120 to 127,
// and the SFX set), loaded over it. The GM names come in the order tried,
// within each folder; default-GM.sf2 is what Debian's alternatives name.
static const char* const gm_names[] = {"FluidR3_GM.sf2", "default-GM.sf2", "default.sf2"};
static const char* const gs_names[] = {"FluidR3_GS.sf2", "default-GS.sf2"};
static const char debian_package[] = "fluid-soundfont-gm";

// The SoundFonts named (-s, in turn) and loaded, the list said, and why none
// could be loaded: made when first used, not at every start of the program.
struct SoundfontState {
    std::vector<std::string> named, loaded;
    std::string failure, list;
};
static SoundfontState& soundfonts() {
    static SoundfontState state;
    return state;
}

void synth_add_soundfont(const char* path) { soundfonts().named.push_back(path); }

// The folders searched, the user's first (as XDG_DATA_HOME and XDG_DATA_DIRS
// give them, or their defaults).
static std::vector<std::string> soundfont_folders() {
    std::vector<std::string> folders;
    const char* home_data = getenv("XDG_DATA_HOME");
    const char* home = getenv("HOME");
    if (home_data && *home_data) folders.push_back(std::string(home_data) + "/soundfonts");
    else if (home && *home) folders.push_back(std::string(home) + "/.local/share/soundfonts");
    const char* dirs = getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    for (size_t at = 0; at <= list.size();) {
        size_t end = list.find(':', at);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(at, end - at);
        if (!dir.empty()) {
            folders.push_back(dir + "/sounds/sf2");
            folders.push_back(dir + "/soundfonts");
        }
        at = end + 1;
    }
    return folders;
}

static bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The first folder that holds one of `names` gives it (the names in order).
template <size_t n>
static std::string first_named(const std::vector<std::string>& folders, const char* const (&names)[n]) {
    for (const std::string& folder : folders)
        for (const char* name : names)
            if (readable(folder + "/" + name)) return folder + "/" + name;
    return "";
}

// A SoundFont is a RIFF file of form "sfbk" (SF3 too). FluidSynth hands any
// other file to a loader of its own, which complains on standard error.
static bool has_soundfont_form(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    char head[12];
    bool is = f && fread(head, 1, sizeof head, f) == sizeof head && memcmp(head, "RIFF", 4) == 0 &&
              memcmp(head + 8, "sfbk", 4) == 0;
    if (f) fclose(f);
    return is;
}

static bool soundfont_file_name(const char* name) {
    size_t length = strlen(name);
    return length > 4 && (strcasecmp(name + length - 4, ".sf2") == 0 || strcasecmp(name + length - 4, ".sf3") == 0);
}

// Failing every known name, the first SoundFont in name order of the first
// folder that holds one.
static std::string first_of_any_name(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        dirent** entries = nullptr;
        int count = scandir(folder.c_str(), &entries, nullptr, alphasort);
        std::string found;
        for (int i = 0; i < count; ++i) {
            if (found.empty() && soundfont_file_name(entries[i]->d_name) && readable(folder + "/" + entries[i]->d_name))
                found = folder + "/" + entries[i]->d_name;
            free(entries[i]);
        }
        free(entries);
        if (!found.empty()) return found;
    }
    return "";
}

// The SoundFonts to load, the later over the earlier: those named with -s,
// else those in TAVRIK_SOUNDFONT (':' between them), else what the search
// finds. Empty, with the failure said, when the search finds nothing.
static std::vector<std::string> soundfonts_to_load() {
    if (!soundfonts().named.empty()) return soundfonts().named;
    std::vector<std::string> files;
    const char* from_environment = getenv("TAVRIK_SOUNDFONT");
    if (from_environment && *from_environment) {
        std::string list = from_environment;
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(':', at);
            if (end == std::string::npos) end = list.size();
            if (end > at) files.push_back(list.substr(at, end - at));
            at = end + 1;
        }
        return files;
    }
    std::vector<std::string> folders = soundfont_folders();
    std::string gm = first_named(folders, gm_names), gs = first_named(folders, gs_names);
    if (!gm.empty()) files.push_back(gm);
    if (!gs.empty()) files.push_back(gs);
    if (files.empty()) {
        std::string any = first_of_any_name(folders);
        if (!any.empty()) files.push_back(any);
    }
    if (files.empty()) {
        std::string& failure = soundfonts().failure;
        failure = "no SoundFont found for the built-in sound module in ";
        for (size_t i = 0; i < folders.size(); ++i)
            failure += (i == 0 ? "" : i + 1 == folders.size() ? " or " : ", ") + folders[i];
        failure += std::string("; install one (Debian: ") + debian_package +
                   "), or name one with -s FILE or TAVRIK_SOUNDFONT";
    }
    return files;
}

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
    SoundfontState& state = soundfonts();
    state.failure.clear();
    state.loaded.clear();
    for (const std::string& path : soundfonts_to_load()) {
        if (!readable(path)) {
            state.failure = "cannot read SoundFont '" + path + "': " + strerror(errno);
            return false;
        }
        if (!has_soundfont_form(path) || fluid.fluid_synth_sfload(synth, path.c_str(), 1) == FLUID_FAILED) {
            state.failure = "cannot load SoundFont '" + path + "': not a SoundFont that FluidSynth reads";
            return false;
        }
        state.loaded.push_back(path);
    }
    state.list.clear();
    for (const std::string& path : state.loaded) state.list += (state.list.empty() ? "" : " + ") + path;
    return !state.loaded.empty();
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

static bool say_soundfonts;
void synth_say_soundfonts(bool say) { say_soundfonts = say; }

bool synth_open_audio_device() {
    // Playing in real time, every sample is read at the start: reading one
    // at a program change would hold up the bytes of the line.
    if (!open_synth(false)) return false;
    // ALSA's default device, which a desktop routes to its sound server.
    fluid.fluid_settings_setstr(settings, "audio.driver", "alsa");
    fluid.fluid_settings_setstr(settings, "audio.alsa.device", "default");
    // Without a sound card ALSA explains its configuration on standard error;
    // the caller decides what to tell the user. The ALSA module sets that for
    // the libasound that FluidSynth's driver uses, the one in the process.
    bool alsa_quiet = alsa_module_loaded();
    if (alsa_quiet) alsa_calls.host_alsa_quiet(true);
    audio_driver = fluid.new_fluid_audio_driver(settings, synth);
    if (alsa_quiet) alsa_calls.host_alsa_quiet(false);
    if (!audio_driver) {
        synth_close();
        return false;
    }
    if (say_soundfonts) fprintf(stderr, "tavrik: the built-in sound module, SoundFont %s\n", synth_soundfonts());
    return true;
}

void synth_ring_out() {
    if (audio_driver) usleep(500000);
}

const char* synth_library_failure() { return fluid_library.state == -1 ? fluid_library.failure : nullptr; }
const char* synth_soundfont_failure() {
    const std::string& failure = soundfonts().failure;
    return failure.empty() ? nullptr : failure.c_str();
}
const char* synth_soundfonts() { return soundfonts().list.c_str(); }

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
