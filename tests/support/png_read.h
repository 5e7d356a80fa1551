// Reads the PNG screenshots back for the tests: 1-bit grey, one row of bytes
// per line.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct PngImage {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = -1;
    std::vector<std::vector<uint8_t>> rows;
    bool pixel(int x, int y) const { return rows[size_t(y)][size_t(x) >> 3] & (0x80 >> (x & 7)); }
};

// False when the file is missing or no PNG.
bool png_read(const std::string& path, PngImage* out);
