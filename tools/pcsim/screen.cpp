// The screen as a picture: CGA mode 6 memory, or a text mode drawn in the
// 8 x 8 font, 640 x 200 pixels either way.
#include <png.h>
#include <stdio.h>

#include "tools/pcsim/pc.h"

// Packs eight pixels to a byte, 80 bytes to a row. Modes other than 2, 3, 6 and 7 come out blank.
std::vector<uint8_t> screen_bitmap(Pc& pc, uint8_t mode) {
    std::vector<uint8_t> frame(0x4000);
    uc_mem_read(pc.uc, video_base, frame.data(), frame.size());
    std::vector<uint8_t> bitmap(80 * 200, 0);
    for (unsigned y = 0; y < 200; y++) {
        for (unsigned x = 0; x < 80; x++) {
            uint8_t bits = 0;
            if (mode == 6) {
                // Even rows lie in the first 0x2000 bytes and odd rows in the second, so row 5
                // starts at 0x2000 + 2 * 80.
                bits = frame[(y & 1) * 0x2000 + (y >> 1) * 80 + x];
            } else if (mode == 2 || mode == 3 || mode == 7) {
                size_t cell = ((y / 8) * 80 + x) * 2;
                // A cell is a character byte, then its attribute. Masking with 0x77 ignores the
                // bright and blink bits, so black on black draws nothing.
                bits = (frame[cell + 1] & 0x77) ? glyph8(frame[cell])[y % 8] : 0;
            }
            bitmap[y * 80 + x] = bits;
        }
    }
    return bitmap;
}

bool write_png(const std::string& path, const std::vector<uint8_t>& bitmap, std::string* error) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) {
        *error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any png call below
    // also ends in this cleanup. The null tests come first because png_jmpbuf needs a valid `png`.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        *error = "cannot encode " + path;
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, 640, 200, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The bitmap must hold at least 200 rows of 80 bytes; at one bit per gray pixel, a set bit is
    // white.
    for (unsigned y = 0; y < 200; y++) png_write_row(png, const_cast<png_bytep>(&bitmap[y * 80]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return true;
}
