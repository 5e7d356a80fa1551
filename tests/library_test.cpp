// The shared libraries that only some modes use: each mode loads those it
// needs and no others, and one that is missing is named, with the mode's
// usual failure status.
#include <gtest/gtest.h>
#include <algorithm>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/tavrik_run.h"

namespace {

const char* const optional_libraries[] = {"libSDL2-2.0.so.0", "libfluidsynth.so.3", "libsndfile.so.1",
                                          "libpng16.so.16", "libasound.so.2"};

// Runs the program with the loader shim preloaded, the sonames in `hide`
// (':' between them) made unloadable; `loaded` gets the sonames of the
// optional libraries that the process had loaded when it ended.
TavrikRun run_hiding(const std::vector<std::string>& arguments, const std::string& hide,
                     std::vector<std::string>* loaded = nullptr) {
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
    } cases[] = {
        {{"--trace", s}, {}, true},
        {{"--trace", "--screenshot", png, s}, {"libpng16.so.16"}, true},
        {{"--version"}, {}, true},
        {{"-o", wav, s}, {"libfluidsynth.so.3", "libsndfile.so.1"}, false},
    };
    for (const Case& c : cases) {
        Names loaded;
        TavrikRun r = run_hiding(c.arguments, "", &loaded);
        EXPECT_EQ(r.status, 0) << c.arguments[0] << ": " << r.err;
        if (c.exactly) {
            EXPECT_EQ(loaded, c.loaded) << c.arguments[0];
        } else {
            for (const std::string& name : c.loaded)
                EXPECT_NE(std::find(loaded.begin(), loaded.end(), name), loaded.end()) << c.arguments[0] << ": " << name;
        }
    }
}

TEST(Libraries, AMissingOneIsNamedWithTheModesFailureStatus) {
    std::string s = song();
    std::string wav = temp_dir() + "/missing.wav", png = temp_dir() + "/missing.png";
    const std::string absent = ": cannot open shared object file: No such file or directory";
    struct Case {
        std::vector<std::string> arguments;
        std::string hide;
        int status;
        std::string err;
    } cases[] = {
        {{"-o", wav, s}, "libfluidsynth.so.3", 1, "Cannot load the built-in sound module: libfluidsynth.so.3" + absent + "\n"},
        {{"-o", wav, s}, "libsndfile.so.1", 1, "Cannot write sound files: libsndfile.so.1" + absent + "\n"},
        {{"--trace", "--screenshot", png, s}, "libpng16.so.16", 1,
         "Cannot write screenshot '" + png + "': libpng16.so.16" + absent + "\n"},
        // No sequencer without ALSA, and no module to fall back on.
        {{s}, "libasound.so.2:libfluidsynth.so.3", 1,
         "tavrik: no MIDI output: no ALSA sequencer port, and no built-in sound module: libfluidsynth.so.3" + absent +
             "; use -p PORT|PATH\n"},
    };
    for (const Case& c : cases) {
        unlink(wav.c_str());
        TavrikRun r = run_hiding(c.arguments, c.hide);
        EXPECT_EQ(r.status, c.status) << c.hide;
        EXPECT_EQ(r.err, c.err) << c.hide;
        EXPECT_NE(access(wav.c_str(), F_OK), 0) << c.hide << ": a sound file was left";
    }
    // The trace itself does not suffer from the missing screenshot library.
    EXPECT_EQ(run_hiding({"--trace", "--screenshot", png, s}, "libpng16.so.16").out, run_tavrik({"--trace", s}).out);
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
