// The trace mode's screenshot, taken at a moment of virtual time.
#include "platform/host/host_screenshot.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/host_display.h"
#include "platform/host/host_modules.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

namespace {
const char* screenshot_path;
uint64_t screenshot_at;
bool screenshot_owed;
bool screenshot_ok = true;

void take_screenshot() {
    screenshot_owed = false;
    virtual_clock_wake_at(UINT64_MAX);
    virtual_clock_foreground_looks(false);
    // Loaded by host_screenshot_writable, which said so where it could not be.
    screenshot_ok = png_module_loaded() && png_calls.host_png_write(screenshot_path, plat_frame());
}
}  // namespace

bool host_screenshot_write(const char* path) { return png_module_loaded() && png_calls.host_png_write(path, plat_frame()); }

void host_screenshot_arm(const char* path, uint64_t at_microseconds) {
    screenshot_path = path;
    screenshot_at = at_microseconds;
    screenshot_owed = true;
    host_display_frame_seen();
    // The screen at the moment, or at the end when there is none: the
    // foreground sees each clock tick, and the one at the moment for sure.
    virtual_clock_foreground_looks(true);
    virtual_clock_wake_at(at_microseconds);
}

void host_screenshot_idle() {
    if (screenshot_owed && virtual_clock_hooked() && virtual_clock_microseconds() >= screenshot_at) take_screenshot();
}

bool host_screenshot_armed() { return screenshot_owed; }

// Tried by opening it for appending, so that a file already there keeps its
// bytes; one made for the try goes again. The PNG writer is loaded here, before
// the song plays.
bool host_screenshot_writable(const char* path) {
    if (!png_module_loaded()) {
        fprintf(stderr, "tavrik: cannot write screenshot '%s': %s\n", path, png_module_failure());
        return false;
    }
    bool existed = access(path, F_OK) == 0;
    FILE* file = fopen(path, "ab");
    if (!file) {
        fprintf(stderr, "tavrik: cannot write screenshot '%s': %s\n", path, strerror(errno));
        return false;
    }
    fclose(file);
    if (!existed) unlink(path);
    return true;
}

bool host_screenshot_finish() {
    if (screenshot_owed) take_screenshot();
    return screenshot_ok;
}
