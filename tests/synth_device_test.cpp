// The built-in sound module on the default audio device, with ALSA's default
// device set by a configuration of the test's own (no sound card needed).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/host/host_synth.h"
#include "tests/support/files.h"

namespace {

struct DeviceRun {
    int status;       // the child's exit status: what it found, below
    std::string err;  // what it wrote on standard error
};

enum : int { device_opened = 10, device_failed = 11, renderer_after_failure = 12 };

// In a child process, since ALSA reads its configuration once a process:
// opens the module on the default device defined by `alsa_config`, plays a
// note on it, and after a failure opens the module for rendering.
DeviceRun open_device_with(const std::string& alsa_config) {
    static int n = 0;
    std::string config = temp_dir() + "/alsa" + std::to_string(n) + ".conf";
    std::string err = temp_dir() + "/alsa" + std::to_string(n++) + ".err";
    std::ofstream(config) << alsa_config;
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        if (!freopen(err.c_str(), "w", stderr)) _exit(1);
        int status = device_failed;
        if (synth_open_audio_device()) {
            for (uint8_t b : {0xC0, 0x00, 0x90, 0x3C, 0x64}) synth_line_byte(b);
            usleep(50000);
            synth_ring_out();
            status = device_opened;
        } else if (!synth_is_open() && synth_open()) {
            status = renderer_after_failure;
        }
        synth_close();
        fflush(stderr);
        exit(status);
    }
    int raw = 0;
    waitpid(child, &raw, 0);
    return DeviceRun{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(err)};
}

TEST(SynthDevice, OpensOnTheDefaultAudioDevice) {
    DeviceRun r = open_device_with("pcm.!default { type null }\n");
    EXPECT_EQ(r.status, device_opened);
    EXPECT_EQ(r.err, "");
}

TEST(SynthDevice, NoDeviceFailsQuietlyAndLeavesNothingOpen) {
    for (const char* config : {"pcm.!default { type hw card 31 }\n", "\n"}) {
        DeviceRun r = open_device_with(config);
        EXPECT_EQ(r.status, renderer_after_failure) << config;
        EXPECT_EQ(r.err, "") << config;
    }
}

}  // namespace
