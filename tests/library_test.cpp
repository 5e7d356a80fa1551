// The shared libraries that only some modes use, and tavrik's own modules
// that link libasound and libpng: each mode loads those it needs and no
// others, and one that is missing, or present without a function that tavrik
// calls, is named, with the mode's usual failure status.
#include <gtest/gtest.h>
#include <algorithm>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "library_sonames.h"
#include "tests/support/tavrik_run.h"

namespace {

// In the order in which a run's list of them is given.
const char* const optional_libraries[] = {TAVRIK_SDL2_SONAME, TAVRIK_FLUIDSYNTH_SONAME, TAVRIK_SNDFILE_SONAME,
                                          TAVRIK_ALSA_MODULE, TAVRIK_ALSA_SONAME,       TAVRIK_PNG_MODULE,
                                          TAVRIK_PNG_SONAME};

// An environment variable set for the runs of one test, and back as it was after.
struct ScopedEnv {
    std::string name;
    bool had;
    std::string before;
    ScopedEnv(const char* n, const std::string& value) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (had) before = v;
        setenv(n, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had) setenv(name.c_str(), before.c_str(), 1);
        else unsetenv(name.c_str());
    }
};

// Runs the program with the loader shim preloaded, the sonames in `hide`
// (':' between them) made unloadable; `loaded` gets the sonames of the
// optional libraries that the process had loaded when it ended.
TavrikRun run_hiding(const std::vector<std::string>& arguments, const std::string& hide,
                     std::vector<std::string>* loaded = nullptr, std::string* objects = nullptr) {
    std::string log = temp_dir() + "/loaded.txt";
    unlink(log.c_str());
    const char* asan = getenv("ASAN_OPTIONS");
    std::string asan_before = asan ? asan : "";
    setenv("LD_PRELOAD", HIDE_LIBRARIES_SHIM, 1);
    setenv("HIDE_LIBRARIES", hide.c_str(), 1);
    setenv("LOADED_LIBRARIES", log.c_str(), 1);
    // Under AddressSanitizer the shim comes before its runtime, which is fine.
    setenv("ASAN_OPTIONS", (asan_before + (asan ? ":" : "") + "verify_asan_link_order=0").c_str(), 1);
    TavrikRun r = run_tavrik(arguments);
    unsetenv("LD_PRELOAD");
    unsetenv("HIDE_LIBRARIES");
    unsetenv("LOADED_LIBRARIES");
    if (asan) setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
    else unsetenv("ASAN_OPTIONS");
    if (objects) *objects = slurp(log);
    if (loaded) {
        loaded->clear();
        std::string list = slurp(log);
        EXPECT_FALSE(list.empty()) << "the shim wrote no list";
        for (const char* soname : optional_libraries)
            if (list.find(std::string("/") + soname + "\n") != std::string::npos) loaded->push_back(soname);
    }
    return r;
}

std::string song() {
    Smf smf;
    smf.tracks = {track("0: C0 05 | 0: 90 3C 64 | 48: 3C 00 | 0: FF 2F 00")};
    return write_song("library.mid", smf_bytes(smf));
}

using Names = std::vector<std::string>;

TEST(Libraries, EachModeLoadsOnlyWhatItUses) {
    std::string s = song();
    std::string png = temp_dir() + "/library.png", wav = temp_dir() + "/library.wav";
    struct Case {
        std::vector<std::string> arguments;
        Names loaded;
        bool exactly;  // false where FluidSynth brings libraries of its own (SDL2, ALSA)
        int status;
    } cases[] = {
        {{"--trace", s}, {}, true, 0},
        {{"--trace", "--screenshot", png, s}, {TAVRIK_PNG_MODULE, TAVRIK_PNG_SONAME}, true, 0},
        {{"--version"}, {}, true, 0},
        {{"-o", wav, s}, {TAVRIK_FLUIDSYNTH_SONAME, TAVRIK_SNDFILE_SONAME}, false, 0},
        // No such card: the device is tried through the module, and refused.
        {{"-p", "hw:9,0", s}, {TAVRIK_ALSA_MODULE, TAVRIK_ALSA_SONAME}, true, 1},
    };
    for (const Case& c : cases) {
        Names loaded;
        TavrikRun r = run_hiding(c.arguments, "", &loaded);
        EXPECT_EQ(r.status, c.status) << c.arguments[0] << ": " << r.err;
        if (c.exactly) {
            EXPECT_EQ(loaded, c.loaded) << c.arguments[0];
        } else {
            for (const std::string& name : c.loaded)
                EXPECT_NE(std::find(loaded.begin(), loaded.end(), name), loaded.end()) << c.arguments[0] << ": " << name;
        }
    }
}

// An environment variable taken away for the runs of one test, and back as it was after.
struct ScopedUnset {
    std::string name;
    bool had;
    std::string before;
    explicit ScopedUnset(const char* n) : name(n) {
        const char* v = getenv(n);
        had = v != nullptr;
        if (had) before = v;
        unsetenv(n);
    }
    ~ScopedUnset() {
        if (had) setenv(name.c_str(), before.c_str(), 1);
    }
};

// The player with no window and no terminal for its status line (standard
// error a file) shows nothing: it loads no window library where no display
// can be found, and neither reads the font nor converts the title, both of
// which load the Shift JIS converter. With a window (SDL's dummy driver) it
// does all three. The bytes are the same either way.
TEST(Libraries, APlayerThatShowsNothingLoadsNeitherTheWindowNorTheFont) {
    Smf smf;
    smf.tracks = {track("0: FF 03 04 83 65 83 58 | 0: C0 05 | 0: 90 3C 64 | 48: 3C 00 | 0: FF 2F 00")};  // "テス"
    std::string s = write_song("titled.mid", smf_bytes(smf));
    std::string out = temp_dir() + "/shows_nothing.raw";
    const std::string converter = "/CP932.so\n";
    bool screen_findable = access("/dev/dri", F_OK) == 0;  // the console's graphics, which SDL would try
    ScopedUnset display("DISPLAY"), wayland("WAYLAND_DISPLAY"), driver("SDL_VIDEODRIVER");
    struct Case {
        const char* driver;  // SDL_VIDEODRIVER, or null
        bool window;
    } cases[] = {{nullptr, false}, {"dummy", true}};
    for (const Case& c : cases) {
        if (c.driver) setenv("SDL_VIDEODRIVER", c.driver, 1);
        Names loaded;
        std::string objects;
        unlink(out.c_str());
        TavrikRun r = run_hiding({"-p", out, s}, "", &loaded, &objects);
        unsetenv("SDL_VIDEODRIVER");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        bool sdl = std::find(loaded.begin(), loaded.end(), TAVRIK_SDL2_SONAME) != loaded.end();
        if (c.window || !screen_findable) {
            EXPECT_EQ(sdl, c.window) << (c.driver ? c.driver : "no driver");
        }
        EXPECT_EQ(objects.find(converter) != std::string::npos, c.window) << (c.driver ? c.driver : "no driver");
        std::string played = slurp(out);
        EXPECT_EQ(Bytes(played.begin(), played.end()), trace_bytes(s)) << (c.driver ? c.driver : "no driver");
    }
}

TEST(Libraries, AMissingOneIsNamedWithTheModesFailureStatus) {
    std::string s = song();
    std::string wav = temp_dir() + "/missing.wav";
    const std::string absent = ": cannot open shared object file: No such file or directory";
    const std::string fluidsynth = TAVRIK_FLUIDSYNTH_SONAME, sndfile = TAVRIK_SNDFILE_SONAME;
    // No ALSA configuration, so no sequencer, wherever the test runs.
    std::string no_alsa = write_song("no_alsa.conf", {});
    ScopedEnv alsa("ALSA_CONFIG_PATH", no_alsa);
    struct Case {
        std::vector<std::string> arguments;
        std::string hide;
        int status;
        std::string err;
    } cases[] = {
        {{"-o", wav, s}, fluidsynth, 1, "tavrik: cannot load the built-in sound module: " + fluidsynth + absent + "\n"},
        {{"-o", wav, s}, sndfile, 1, "tavrik: cannot write sound files: " + sndfile + absent + "\n"},
        // No sequencer, and no module to fall back on.
        {{s}, fluidsynth, 1,
         "tavrik: no MIDI output: no ALSA sequencer port, and no built-in sound module: " + fluidsynth + absent +
             "; use -p PORT|PATH\n"},
    };
    for (const Case& c : cases) {
        unlink(wav.c_str());
        TavrikRun r = run_hiding(c.arguments, c.hide);
        EXPECT_EQ(r.status, c.status) << c.hide;
        EXPECT_EQ(r.err, c.err) << c.hide;
        EXPECT_NE(access(wav.c_str(), F_OK), 0) << c.hide << ": a sound file was left";
    }
    // The trace and its screenshot need none of them.
    std::string hide_all = std::string(TAVRIK_SDL2_SONAME) + ":" + fluidsynth + ":" + sndfile;
    std::string png = temp_dir() + "/missing.png";
    EXPECT_EQ(run_hiding({"--trace", "--screenshot", png, s}, hide_all).out, run_tavrik({"--trace", s}).out);
}

// A library of the right soname without a function that tavrik calls, as an
// incompatible version of it would be (tests/stub_library.cpp): the mode
// that needs it says which function is missing; the window is done without.
TEST(Libraries, OnePresentButLackingAFunctionIsNamedWithIt) {
    std::string s = song();
    std::string wav = temp_dir() + "/lacking.wav", out = temp_dir() + "/lacking.raw";
    const std::string fluidsynth = TAVRIK_FLUIDSYNTH_SONAME, sndfile = TAVRIK_SNDFILE_SONAME;
    struct Case {
        std::string stub;  // the folder that holds the library
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {STUB_LIBRARIES "/sndfile", {"-o", wav, s}, 1, "tavrik: cannot write sound files: " + sndfile + ": no function sf_close\n"},
        {STUB_LIBRARIES "/fluidsynth", {"-o", wav, s}, 1,
         "tavrik: cannot load the built-in sound module: " + fluidsynth + ": no function new_fluid_settings\n"},
        {STUB_LIBRARIES "/sdl2", {"-p", out, s}, 0, ""},
    };
    ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    for (const Case& c : cases) {
        unlink(wav.c_str());
        ScopedEnv path("LD_LIBRARY_PATH", c.stub);
        TavrikRun r = run_tavrik(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.stub;
        EXPECT_EQ(r.err, c.err) << c.stub;
        EXPECT_NE(access(wav.c_str(), F_OK), 0) << c.stub << ": a sound file was left";
    }
    std::string played = slurp(out);
    EXPECT_EQ(Bytes(played.begin(), played.end()), trace_bytes(s)) << "headless, the song played whole";
}

// A copy of the program in a folder of its own (PLACE/bin/tavrik), with
// whatever the test puts beside it or in PLACE's module folder.
struct ProgramCopy {
    std::string program, program_folder, module_folder;
};

void copy_file(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << std::ifstream(from, std::ios::binary).rdbuf();
    chmod(to.c_str(), 0755);
}

ProgramCopy program_copy(const std::string& place) {
    char real[PATH_MAX];
    std::string folder = temp_path(place);
    mkdir(folder.c_str(), 0755);
    if (!realpath(folder.c_str(), real)) ADD_FAILURE() << folder;
    ProgramCopy copy;
    copy.program_folder = std::string(real) + "/bin";
    std::string relative = TAVRIK_MODULE_FOLDER;  // from the program's folder
    EXPECT_EQ(relative.rfind("../", 0), 0u) << relative;
    copy.module_folder = std::string(real) + "/" + relative.substr(3);
    mkdir(copy.program_folder.c_str(), 0755);
    copy.program = copy.program_folder + "/tavrik";
    copy_file(tavrik_binary(), copy.program);
    return copy;
}

void make_folders(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

// Without its modules the program says which one the mode needs and where it
// looked, before it plays; the trace needs none.
TEST(Libraries, AMissingModuleIsNamedWithWhereItWasLookedFor) {
    std::string s = song();
    ProgramCopy copy = program_copy("alone");
    auto missing = [&](const std::string& module) {
        return module + ": no such file in " + copy.program_folder + " or " + copy.module_folder;
    };
    std::string png = temp_path("alone.png");
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    } cases[] = {
        {{"--trace", "--screenshot", png, s}, 1,
         "tavrik: cannot write screenshot '" + png + "': " + missing(TAVRIK_PNG_MODULE) + "\n"},
        {{"-o", temp_path("alone.wav"), "--screenshot", png, s}, 1,
         "tavrik: cannot write screenshot '" + png + "': " + missing(TAVRIK_PNG_MODULE) + "\n"},
        {{"-l"}, 1, "tavrik: cannot list the outputs: " + missing(TAVRIK_ALSA_MODULE) + "\n"},
        {{"-p", "128:0", s}, 1, "tavrik: cannot open MIDI output '128:0': " + missing(TAVRIK_ALSA_MODULE) + "\n"},
        {{"-p", "hw:1,0", s}, 1, "tavrik: cannot open MIDI output 'hw:1,0': " + missing(TAVRIK_ALSA_MODULE) + "\n"},
    };
    for (const Case& c : cases) {
        TavrikRun r = run_tavrik_at(copy.program, c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments[0];
        EXPECT_EQ(r.err, c.err) << c.arguments[0];
        EXPECT_EQ(r.out, "") << c.arguments[0] << ": it played";
        EXPECT_NE(access(png.c_str(), F_OK), 0) << c.arguments[0] << ": a screenshot was left";
    }
    TavrikRun trace = run_tavrik_at(copy.program, {"--trace", s});
    EXPECT_EQ(trace.status, 0) << trace.err;
    EXPECT_EQ(trace.out, run_tavrik({"--trace", s}).out);
}

// Installed, the modules lie in the private folder found from the program's
// place; a module there of another version, lacking a function, is named with it.
TEST(Libraries, ModulesAreFoundWhereTheInstallPutsThem) {
    std::string s = song();
    ProgramCopy copy = program_copy("installed");
    make_folders(copy.module_folder);
    std::string png = temp_path("installed.png");
    auto put_modules = [&](const std::string& alsa, const std::string& png_module) {
        copy_file(alsa, copy.module_folder + "/" TAVRIK_ALSA_MODULE);
        copy_file(png_module, copy.module_folder + "/" TAVRIK_PNG_MODULE);
    };
    put_modules(STUB_LIBRARIES "/modules/" TAVRIK_ALSA_MODULE, STUB_LIBRARIES "/modules/" TAVRIK_PNG_MODULE);
    TavrikRun shot = run_tavrik_at(copy.program, {"--trace", "--screenshot", png, s});
    EXPECT_EQ(shot.status, 1);
    EXPECT_EQ(shot.err, "tavrik: cannot write screenshot '" + png + "': " TAVRIK_PNG_MODULE ": no function host_png_write\n");
    TavrikRun port = run_tavrik_at(copy.program, {"-p", "128:0", s});
    EXPECT_EQ(port.status, 1);
    EXPECT_EQ(port.err, "tavrik: cannot open MIDI output '128:0': " TAVRIK_ALSA_MODULE ": no function host_alsa_send\n");

    put_modules(ALSA_MODULE_FILE, PNG_MODULE_FILE);
    shot = run_tavrik_at(copy.program, {"--trace", "--screenshot", png, s});
    EXPECT_EQ(shot.status, 0) << shot.err;
    EXPECT_EQ(shot.out, run_tavrik({"--trace", s}).out);
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
    TavrikRun device = run_tavrik_at(copy.program, {"-p", "hw:9,0", s});
    EXPECT_EQ(device.status, 1);
    EXPECT_EQ(device.err, "tavrik: cannot open MIDI output 'hw:9,0': No such file or directory; 'tavrik -l' lists the "
                          "outputs\n");
}

TEST(Libraries, WithoutSdlThePlayerPlaysHeadless) {
    std::string s = song();
    std::string out = temp_dir() + "/headless.raw";
    // A window would open on SDL's dummy driver; without SDL there is none.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    TavrikRun windowed = run_hiding({"-p", out, s}, "");
    std::string with_window = slurp(out);
    TavrikRun headless = run_hiding({"-p", out, s}, "libSDL2-2.0.so.0");
    unsetenv("SDL_VIDEODRIVER");
    EXPECT_EQ(windowed.status, 0) << windowed.err;
    EXPECT_EQ(headless.status, 0) << headless.err;
    EXPECT_EQ(headless.err, "");
    EXPECT_EQ(slurp(out), with_window);
    EXPECT_FALSE(with_window.empty());
}

}  // namespace
