// The WAV files of the render mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/host/host_wav.h"
#include "tests/support/files.h"
#include "tests/support/smf.h"

namespace {

TEST(Wav, HeaderOfA441kHzStereo16BitFile) {
    uint8_t header[wav_header_bytes];
    wav_header(header, 0x01020304);
    // 36 + 4 x frames in the RIFF size, 4 x frames in the data size, little-endian.
    EXPECT_EQ(hex_text(Bytes(header, header + sizeof header)),
              "52 49 46 46 34 0C 08 04 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 "
              "44 AC 00 00 10 B1 02 00 04 00 10 00 64 61 74 61 10 0C 08 04");
}

TEST(Wav, FramesAreWrittenBehindTheHeaderWithTheirCount) {
    std::string path = temp_path("three.wav");
    WavFile wav;
    ASSERT_TRUE(wav_open(&wav, path.c_str()));
    const uint8_t frames[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(wav_write(&wav, frames, 2));
    ASSERT_TRUE(wav_write(&wav, frames + 8, 1));
    ASSERT_TRUE(wav_close(&wav));
    std::string text = slurp(path);
    Bytes file(text.begin(), text.end());
    uint8_t header[wav_header_bytes];
    wav_header(header, 3);
    ASSERT_EQ(file.size(), wav_header_bytes + 12u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + wav_header_bytes), Bytes(header, header + sizeof header));
    EXPECT_EQ(Bytes(file.begin() + wav_header_bytes, file.end()), Bytes(frames, frames + 12));
}

TEST(Wav, FailuresAreReported) {
    WavFile wav;
    EXPECT_FALSE(wav_open(&wav, temp_path("no-such-dir/x.wav").c_str()));

    // A full disk: the header may sit in the buffer, the close must fail.
    ASSERT_TRUE(wav_open(&wav, "/dev/full"));
    const uint8_t frame[4] = {};
    wav_write(&wav, frame, 1);
    EXPECT_FALSE(wav_close(&wav));

    // The data may not outgrow the 32-bit sizes of the header.
    ASSERT_TRUE(wav_open(&wav, temp_path("big.wav").c_str()));
    wav.frames = wav_max_frames;
    EXPECT_FALSE(wav_write(&wav, frame, 1));
    EXPECT_EQ(wav.frames, uint32_t(wav_max_frames));
    EXPECT_FALSE(wav_close(&wav));
}

}  // namespace
