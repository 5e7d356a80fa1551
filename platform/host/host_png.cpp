/*
 * Writes the frame to a PNG file through libpng, line by line. Errors from libpng and from closing
 * the file meet in one flag and one errno value, reported at the end.
 */
#include "platform/host/host_png.h"

#include <errno.h>
#include <png.h>
#include <stdio.h>
#include <string.h>

#include "platform/host/host_made_file.h"
#include "platform/platform.h"

bool host_png_write(const char* path, const uint8_t* frame) {
    // Comes before fopen, which creates or empties the file.
    MadeFile target = made_file_before_open(path);
    FILE* out = fopen(path, "wb");
    if (!out) {
        fprintf(stderr, "tavrik: cannot write screenshot '%s': %s\n", path, strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // volatile, since a jump back to setjmp may lose a plain local's later value.
    volatile bool ok = false;
    // A libpng error jumps back here with a nonzero result: the block is skipped and ok stays
    // false.
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, out);
        // One bit a pixel, 1 white, leftmost pixel in the high bit: the
        // frame's own lines go out unchanged.
        png_set_IHDR(png, info, screen_width, screen_height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint16_t y = 0; y < screen_height; ++y) png_write_row(png, frame + frame_line_offset(y));
        png_write_end(png, nullptr);
        ok = true;
    }
    int error = ok ? 0 : errno;  // what the failed write of the image said
    png_destroy_write_struct(&png, &info);
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        fprintf(stderr, "tavrik: cannot write screenshot '%s': %s%s\n", path, strerror(error ? error : EIO),
                made_file_after_failure(target));
    return ok;
}
