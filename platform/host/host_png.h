// Screenshots of the frame as 640 x 200 one-bit PNG files.
//
// The program reaches this through its module tavrik-png.so (host_modules.h),
// which alone links libpng; it is the module's entry point, looked up by name.
#pragma once
#include <stdint.h>

extern "C" {
#pragma GCC visibility push(default)

// Writes the frame; false (with the reason on standard error) when it cannot.
bool host_png_write(const char* path, const uint8_t* frame);

#pragma GCC visibility pop
}
