/*
 * Decodes a PNG file with libpng into rows of bytes, and turns a decoding error into a false
 * return.
 */
#include "tests/support/png_read.h"

#include <png.h>
#include <stdio.h>

bool png_read(const std::string& path, PngImage* out) {
    FILE* in = fopen(path.c_str(), "rb");
    if (!in) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to setjmp; a plain local changed after setjmp would
    // have no dependable value then, hence volatile.
    volatile bool ok = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, in);
        png_read_info(png, info);
        out->width = png_get_image_width(png, info);
        out->height = png_get_image_height(png, info);
        out->bit_depth = png_get_bit_depth(png, info);
        out->colour_type = png_get_color_type(png, info);
        // No conversion is asked for, so pixels stay packed: a 1-bit row 640 wide takes 80 bytes.
        out->rows.assign(out->height, std::vector<uint8_t>(png_get_rowbytes(png, info)));
        for (auto& row : out->rows) png_read_row(png, row.data(), nullptr);
        ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(in);
    return ok;
}
