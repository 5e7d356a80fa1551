// The trace mode's screenshot (host_screenshot.cpp): taken at the first idle
// moment of playback at or after `at_microseconds` of virtual time, or by
// host_screenshot_finish when playback never got there (the end of the song,
// a load error).
#pragma once
#include <stdint.h>

void host_screenshot_arm(const char* path, uint64_t at_microseconds);
void host_screenshot_idle();
// Takes the screenshot if it is still owed; false when it could not be written.
bool host_screenshot_finish();
// The frame as it is now, in real time (the monitor's end): false when it
// could not be written (said on standard error).
bool host_screenshot_write(const char* path);
// Whether a screenshot is still to be taken.
bool host_screenshot_armed();
// Whether a screenshot could be written at `path`, found out before playing;
// where not, says so with the reason. A PNG writer that cannot be loaded is
// said here too.
bool host_screenshot_writable(const char* path);
