#include "tests/pcsim/pcsim_test_util.h"

#include <png.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

std::vector<LineWrite> frames_to_writes(const std::vector<uint8_t>& bytes, double first_us, double bit_us,
                                        double gap_us) {
    std::vector<LineWrite> writes;
    double t = first_us;
    for (uint8_t b : bytes) {
        unsigned frame = (0x100u | b) << 1;  // start bit 0, data, stop bit 1
        for (int k = 0; k < 10; k++, t += bit_us) writes.push_back({t, !((frame >> k) & 1)});
        t += gap_us;
    }
    return writes;
}

std::string fixture(const std::string& name) { return std::string(PCSIM_FIXTURES) + "/" + name + ".com"; }

PcOptions fixture_options(const std::string& name, double speed) {
    PcOptions o;
    o.program = fixture(name);
    o.speed = speed;
    o.console = nullptr;
    o.time_limit_us = 20e6;
    return o;
}

std::vector<uint8_t> read_png_bitmap(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> bitmap;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return bitmap;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> gray(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, gray.data(), 0, nullptr) || image.width != 640 || image.height != 200)
        return bitmap;
    bitmap.assign(80 * 200, 0);
    for (size_t i = 0; i < gray.size(); i++)
        if (gray[i] > 127) bitmap[i / 8] |= uint8_t(0x80 >> (i % 8));
    return bitmap;
}
