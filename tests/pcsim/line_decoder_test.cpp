// The line decoder on level sequences made here: what a MIDI module would
// receive, and how long each bit was.
#include <gtest/gtest.h>

#include "tests/pcsim/pcsim_test_util.h"
#include "tools/pcsim/line_decoder.h"

namespace {

TEST(LineDecoder, DecodesFramesAtTheirStartBits) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        double gap_us;
    };
    const Case cases[] = {
        {"edge bytes", {0x00, 0xFF, 0x90, 0x55, 0xAA, 0x01, 0x80}, 100},
        {"back to back", {0x90, 0x3C, 0x40, 0x00, 0xFF, 0x00}, 0},
        {"one odd gap", {0xF0, 0x41}, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LineWrite> writes = frames_to_writes(c.bytes, 1000, 32, c.gap_us);
        std::vector<DecodedFrame> frames = decode_line(writes);
        EXPECT_EQ(decoded_bytes(frames), c.bytes);
        for (size_t i = 0; i < frames.size(); i++) {
            EXPECT_DOUBLE_EQ(frames[i].start_us, 1000 + double(i) * (320 + c.gap_us));
            EXPECT_FALSE(frames[i].framing_error);
            ASSERT_EQ(frames[i].bits_measured, 9);
            for (double b : frames[i].bit_us) EXPECT_DOUBLE_EQ(b, 32);
        }
    }
}

TEST(LineDecoder, Byte90hIsTheDocumentedLevelSequence) {
    // space x5, mark, space x2, mark x2: start bit, bits 0 to 7, stop bit.
    const bool space[] = {true, true, true, true, true, false, true, true, false, false};
    std::vector<LineWrite> writes;
    for (int k = 0; k < 10; k++) writes.push_back({50.0 + 32 * k, space[k]});
    std::vector<DecodedFrame> frames = decode_line(writes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte, 0x90);
}

TEST(LineDecoder, ToleratesASenderAFewPercentOffRate) {
    for (double bit_us : {30.5, 33.5}) {
        SCOPED_TRACE(bit_us);
        std::vector<uint8_t> bytes = {0x00, 0xFE, 0x7F, 0x81};
        std::vector<DecodedFrame> frames = decode_line(frames_to_writes(bytes, 0, bit_us, 10));
        EXPECT_EQ(decoded_bytes(frames), bytes);
        BitStats s = bit_stats(frames);
        EXPECT_EQ(s.bits, 36);
        EXPECT_DOUBLE_EQ(s.min_us, bit_us);
        EXPECT_DOUBLE_EQ(s.max_us, bit_us);
    }
}

TEST(LineDecoder, ReportsAFramingErrorAndRecoversAfterTheBreak) {
    // A frame whose stop bit is space (the line held in break), then, after
    // the line is back at mark, a good frame.
    std::vector<LineWrite> writes = frames_to_writes({0x00}, 0);
    writes.back().space = true;  // the stop bit
    writes.push_back({600, false});
    std::vector<LineWrite> good = frames_to_writes({0x3C}, 1000);
    writes.insert(writes.end(), good.begin(), good.end());
    std::vector<DecodedFrame> frames = decode_line(writes);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0].framing_error);
    EXPECT_EQ(frames[0].byte, 0x00);
    EXPECT_FALSE(frames[1].framing_error);
    EXPECT_EQ(frames[1].byte, 0x3C);
    EXPECT_DOUBLE_EQ(frames[1].start_us, 1000);
}

TEST(LineDecoder, AFrameCutShortByTheNextIsAFramingError) {
    // The next start bit comes one bit early: the first frame's stop bit is
    // sampled at space.
    std::vector<LineWrite> writes = frames_to_writes({0xFF}, 0, 32);
    writes.resize(9);  // no stop bit write: bit 8 (mark) lasts into the next frame
    std::vector<LineWrite> next = frames_to_writes({0x00}, 9 * 32);
    writes.insert(writes.end(), next.begin(), next.end());
    std::vector<DecodedFrame> frames = decode_line(writes);
    ASSERT_GE(frames.size(), 1u);
    EXPECT_TRUE(frames[0].framing_error);
}

TEST(LineDecoder, IgnoresAGlitchShorterThanHalfABit) {
    std::vector<LineWrite> writes = {{10, true}, {20, false}};
    std::vector<LineWrite> frame = frames_to_writes({0x42}, 500);
    writes.insert(writes.end(), frame.begin(), frame.end());
    std::vector<DecodedFrame> frames = decode_line(writes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte, 0x42);
    EXPECT_DOUBLE_EQ(frames[0].start_us, 500);
}

TEST(LineDecoder, MeasuresEachBitOfAFrame) {
    // Bit 3 (data bit 2) 4 us long and bit 4 4 us short: the byte still decodes,
    // and the lengths show.
    std::vector<LineWrite> writes = frames_to_writes({0x55}, 0);
    writes[4].us += 4;
    std::vector<DecodedFrame> frames = decode_line(writes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte, 0x55);
    EXPECT_DOUBLE_EQ(frames[0].bit_us[3], 36);
    EXPECT_DOUBLE_EQ(frames[0].bit_us[4], 28);
    BitStats s = bit_stats(frames);
    EXPECT_DOUBLE_EQ(s.min_us, 28);
    EXPECT_DOUBLE_EQ(s.max_us, 36);
    EXPECT_DOUBLE_EQ(s.mean_us, 32);
}

TEST(LineDecoder, ASenderThatWritesOnlyOnChangesDecodesUnmeasured) {
    std::vector<LineWrite> all = frames_to_writes({0x0F}, 0), changes;
    for (const LineWrite& w : all)
        if (changes.empty() ? w.space : w.space != changes.back().space) changes.push_back(w);
    std::vector<DecodedFrame> frames = decode_line(changes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].byte, 0x0F);
    EXPECT_EQ(frames[0].bits_measured, 0);
    EXPECT_EQ(bit_stats(frames).unmeasured_frames, 1);
}

TEST(LineDecoder, WritesThatKeepTheLineAtMarkAreNoFrames) {
    // The calibration writes mark 256 times.
    std::vector<LineWrite> writes;
    for (int k = 0; k < 256; k++) writes.push_back({k * 31.0, false});
    EXPECT_TRUE(decode_line(writes).empty());
}

}  // namespace
