/*
 * Builds the inputs that emulator tests start from, and reduces a finished run or a screenshot to
 * plain vectors that they can compare.
 */
#include "tests/pcsim/pcsim_test_util.h"

#include "tests/support/png_read.h"

std::vector<LineWrite> frames_to_writes(const std::vector<uint8_t>& bytes, double first_us, double bit_us,
                                        double gap_us) {
    std::vector<LineWrite> writes;
    double t = first_us;
    for (uint8_t b : bytes) {
        // 0x90 gives 0x320: from bit 0 up, a 0, the data lowest bit first, then a 1.
        unsigned frame = (0x100u | b) << 1;  // start bit 0, data, stop bit 1
        // The flag is the inverse of the bit, so a start bit is written as true.
        for (int k = 0; k < 10; k++, t += bit_us) writes.push_back({t, !((frame >> k) & 1)});
        t += gap_us;
    }
    return writes;
}

std::vector<DecodedFrame> mpu401_frames(const PcResult& r) {
    std::vector<DecodedFrame> frames;
    // No bits are measured here, so bit timing checks do not apply to these frames.
    for (const SentByte& b : r.mpu401_bytes) frames.push_back({b.us, b.byte, false, 0, {}});
    return frames;
}

std::string fixture(const std::string& name) { return std::string(PCSIM_FIXTURES) + "/" + name + ".com"; }

PcOptions fixture_options(const std::string& name, double speed) {
    PcOptions o;
    o.program = fixture(name);
    o.speed = speed;
    o.console = nullptr;
    // 20 s of emulated time, so a program that hangs still ends its run.
    o.time_limit_us = 20e6;
    return o;
}

std::vector<uint8_t> read_png_bitmap(const std::string& path) {
    PngImage image;
    std::vector<uint8_t> bitmap;
    // Callers check for 80 x 200 bytes before indexing, which catches the empty result.
    if (!png_read(path, &image) || image.width != 640 || image.height != 200 || image.bit_depth != 1 ||
        image.colour_type != 0)
        return bitmap;
    for (const std::vector<uint8_t>& row : image.rows) bitmap.insert(bitmap.end(), row.begin(), row.end());
    return bitmap;
}

std::vector<uint8_t> decoded_bytes(const std::vector<DecodedFrame>& frames) {
    std::vector<uint8_t> out;
    for (const DecodedFrame& f : frames) out.push_back(f.byte);
    return out;
}

std::vector<uint8_t> mpu401_sent(const PcResult& r) {
    std::vector<uint8_t> out;
    for (const SentByte& b : r.mpu401_bytes) out.push_back(b.byte);
    return out;
}
