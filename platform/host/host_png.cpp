#include "platform/host/host_png.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host_library.h"
#include "platform/host/host_made_file.h"
#include "platform/platform.h"

// libpng, loaded with the first screenshot: the modes without one start
// without it.
#define PNG_CALLS(X)                                                                                   \
    X(png_create_write_struct) X(png_create_info_struct) X(png_destroy_write_struct)                  \
    X(png_set_longjmp_fn) X(png_init_io) X(png_set_IHDR) X(png_write_info) X(png_write_row)          \
    X(png_write_end)
struct PngCalls {
    PNG_CALLS(HOST_LIBRARY_SLOT)
};
static PngCalls png_calls;
static HostLibrary png_library = {"libpng16.so.16"};

static bool png_loaded() { return HOST_LIBRARY_LOADED(png_library, PNG_CALLS, png_calls); }

bool host_png_write(const char* path, const uint8_t* frame) {
    if (!png_loaded()) {
        fprintf(stderr, "Cannot write screenshot '%s': %s\n", path, png_library.failure);
        return false;
    }
    MadeFile target = made_file_before_open(path);
    FILE* out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "Cannot write screenshot '%s': %s\n", path, strerror(errno));
        return false;
    }
    const PngCalls& p = png_calls;
    png_structp png = p.png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? p.png_create_info_struct(png) : nullptr;
    volatile bool ok = false;
    // png_jmpbuf(png), spelt out: the macro calls the library by name.
    if (info && !setjmp(*p.png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
        p.png_init_io(png, out);
        // One bit a pixel, 1 white, leftmost pixel in the high bit: the
        // frame's own lines go out unchanged.
        p.png_set_IHDR(png, info, screen_width, screen_height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                       PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        p.png_write_info(png, info);
        for (uint16_t y = 0; y < screen_height; ++y) p.png_write_row(png, frame + frame_line_offset(y));
        p.png_write_end(png, nullptr);
        ok = true;
    }
    int error = ok ? 0 : errno;  // what the failed write of the image said
    p.png_destroy_write_struct(&png, &info);
    if (fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        fprintf(stderr, "Cannot write screenshot '%s': %s%s\n", path, strerror(error ? error : EIO),
                made_file_after_failure(target));
    return ok;
}
