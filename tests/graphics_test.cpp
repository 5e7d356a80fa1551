// The screen primitives and the background picture, pixel by pixel.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "display/background_art.h"
#include "display/graphics.h"
#include "platform/record/record.h"
#include "tests/screen.h"

namespace {

// A frame where every byte differs from its neighbours, so that a byte
// changed by mistake shows.
std::vector<uint8_t> patterned_frame() {
    std::vector<uint8_t> frame(16384);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 37 + 11);
    memcpy(plat_frame(), frame.data(), frame.size());
    return frame;
}

// The frame expected after painting the rectangle onto `before`, pixel by pixel.
std::vector<uint8_t> painted(std::vector<uint8_t> frame, int x, int y, int w, int h, uint8_t colour) {
    for (int line = y; line < y + h; ++line) {
        for (int px = x; px < x + w; ++px) {
            uint8_t bit = uint8_t(0x80 >> (px & 7));
            uint8_t& b = frame[screen_line_start(line) + uint32_t(px >> 3)];
            b = uint8_t((b & ~bit) | (colour & bit));
        }
    }
    return frame;
}

std::vector<uint8_t> current_frame() { return std::vector<uint8_t>(plat_frame(), plat_frame() + 16384); }

TEST(FillRect, PaintsExactlyItsRectangle) {
    const struct {
        int x, y, w, h;
        uint8_t colour;
    } cases[] = {
        {389, 32, 1, 144, 255},  // one pixel a line: mask 04h on byte 48
        {394, 50, 4, 4, 255},    // within byte 49: mask 3Ch
        {80, 176, 64, 1, 0},     // whole bytes 10 to 17
        {95, 95, 2, 3, 255},     // two neighbouring bytes, from an odd line
        {3, 0, 13, 1, 0},        // right edge on a byte boundary
        {8, 199, 5, 1, 255},     // left edge on a byte boundary, last line
        {0, 0, 640, 200, 255},   // the whole screen
        {1, 7, 630, 2, 0x5A},    // a pattern colour, aligned to screen bytes
    };
    for (const auto& c : cases) {
        record_reset();
        std::vector<uint8_t> before = patterned_frame();
        fill_rect(uint16_t(c.x), uint16_t(c.y), uint16_t(c.w), uint16_t(c.h), c.colour);
        EXPECT_EQ(current_frame(), painted(before, c.x, c.y, c.w, c.h, c.colour))
            << "fill_rect(" << c.x << ", " << c.y << ", " << c.w << ", " << c.h << ", " << int(c.colour) << ")";
    }
}

TEST(FillRect, NamedMasksAndBanks) {
    record_reset();
    fill_rect(389, 32, 1, 144, 255);
    EXPECT_EQ(screen_byte(32, 48), 0x04);
    EXPECT_EQ(screen_byte(175, 48), 0x04);
    EXPECT_EQ(screen_byte(176, 48), 0x00);
    fill_rect(394, 50, 4, 4, 255);
    EXPECT_EQ(screen_byte(53, 49), 0x3C);
    // From line 95 (odd bank) the next line is 96, at 48 x 80 in the even bank.
    record_reset();
    fill_rect(0, 95, 8, 2, 255);
    EXPECT_EQ(plat_frame()[0x2000 + 47 * 80], 0xFF);
    EXPECT_EQ(plat_frame()[48 * 80], 0xFF);
    EXPECT_EQ(plat_frame()[0x2000 + 48 * 80], 0x00);
}

TEST(FillRect, ZeroSizesChangeNothing) {
    record_reset();
    std::vector<uint8_t> before = patterned_frame();
    fill_rect(100, 50, 0, 10, 255);
    fill_rect(100, 50, 10, 0, 255);
    fill_rect(0, 0, 0, 0, 0);
    EXPECT_EQ(current_frame(), before);
}

// The packed table, stored bottom line first, unpacks onto every line of the
// screen as the artwork paints it, over whatever the frame held.
TEST(Background, StoredBottomLineFirst) {
    static uint8_t art[200][80];
    paint_background_art(art);
    record_reset();
    screen_fill(0x55);
    draw_background();
    for (int k = 0; k < 200; ++k)
        ASSERT_EQ(memcmp(&screen_byte(199 - k, 0), art[199 - k], 80), 0) << "stored line " << k;
}

class BackgroundPicture : public ::testing::Test {
protected:
    void SetUp() override {
        record_reset();
        draw_background();
    }
    // The first and last white pixel of line y within x0 to x1, -1 when none.
    static std::pair<int, int> white_extent(int y, int x0, int x1) {
        int first = -1, last = -1;
        for (int x = x0; x <= x1; ++x) {
            if (!screen_pixel(x, y)) continue;
            if (first < 0) first = x;
            last = x;
        }
        return {first, last};
    }
};

TEST_F(BackgroundPicture, HeaderBandWithSlantedEnds) {
    const int starts[6] = {160, 161, 162, 162, 161, 160};
    const int ends[6] = {630, 631, 632, 632, 631, 630};
    for (int i = 0; i < 6; ++i) {
        int y = 25 + i;
        EXPECT_TRUE(screen_all(147, y, starts[i] - 1, y, false)) << "line " << y;
        EXPECT_TRUE(screen_all(ends[i] + 1, y, 639, y, false)) << "line " << y;
        std::pair<int, int> extent = white_extent(y, 147, 639);
        if (i < 3) {
            EXPECT_EQ(extent, std::make_pair(starts[i], ends[i])) << "line " << y;
            EXPECT_TRUE(screen_all(starts[i], y, ends[i], y, true)) << "line " << y;
            continue;
        }
        EXPECT_LE(extent.first, starts[i] + 1) << "line " << y;
        EXPECT_GE(extent.second, ends[i] - 1) << "line " << y;
        for (int x = starts[i]; x < ends[i]; ++x) ASSERT_NE(screen_pixel(x, y), screen_pixel(x + 1, y)) << x << ", " << y;
        if (i > 3) {
            EXPECT_NE(screen_pixel(300, y), screen_pixel(300, y - 1)) << "a checkerboard, not stripes";
        }
    }
    EXPECT_TRUE(screen_all(147, 24, 639, 24, false));
    EXPECT_TRUE(screen_all(147, 31, 191, 31, false));
}

TEST_F(BackgroundPicture, TabsWithBevelledCorners) {
    const struct {
        int left, right;
    } tabs[] = {{192, 387}, {389, 427}, {429, 467}, {469, 507}, {509, 547}, {549, 587}};
    for (const auto& t : tabs) {
        for (int y = 32; y <= 45; ++y) {
            int right = y < 40 ? t.right : t.right - 2 * (y - 39);
            EXPECT_TRUE(screen_pixel(t.left, y)) << t.left << ", " << y;
            EXPECT_TRUE(screen_pixel(right, y)) << right << ", " << y;
            EXPECT_FALSE(screen_pixel(right + 1, y)) << right + 1 << ", " << y;
            EXPECT_FALSE(screen_pixel(t.left - 1, y)) << t.left - 1 << ", " << y;
        }
        EXPECT_TRUE(screen_all(t.left, 31, t.right, 31, false));
        EXPECT_TRUE(screen_all(t.left, 46, t.right, 46, false));
        // The label is black inside the tab, on its middle lines.
        int black = 0;
        for (int y = 33; y <= 44; ++y)
            for (int x = t.left + 1; x < t.right - 12; ++x) black += !screen_pixel(x, y);
        EXPECT_GT(black, 8) << "label of the tab at " << t.left;
        EXPECT_TRUE(screen_all(t.left, 32, t.right, 33, true)) << "the label keeps off the tab's top";
    }
}

TEST_F(BackgroundPicture, ChannelStripZigzagsAndCarriesItsNumbers) {
    const int shift[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int y = 47; y <= 175; ++y) {
        int s = shift[(y - 47) % 8];
        EXPECT_TRUE(screen_pixel(160 + s, y)) << y;
        EXPECT_FALSE(screen_pixel(159 + s, y)) << y;
        EXPECT_TRUE(screen_pixel(181 + s, y)) << y;
        EXPECT_FALSE(screen_pixel(182 + s, y)) << y;
    }
    for (int k = 0; k <= 16; ++k) EXPECT_TRUE(screen_all(160, 47 + 8 * k, 181, 47 + 8 * k, true)) << "line " << 47 + 8 * k;
    EXPECT_TRUE(screen_all(150, 46, 190, 46, false));
    EXPECT_TRUE(screen_all(150, 176, 190, 176, false));
    // Number n in black on lines 8n + 40 to 8n + 46; two digits from 10 on.
    for (int n = 1; n <= 16; ++n) {
        int y0 = 8 * n + 40;
        EXPECT_FALSE(screen_all(164, y0, 181, y0 + 6, true)) << "number " << n;
        EXPECT_EQ(screen_all(164, y0, 172, y0 + 6, true), n < 10) << "tens digit of " << n;
    }
}

TEST_F(BackgroundPicture, BottomRule) {
    EXPECT_TRUE(screen_all(4, 179, 635, 181, true));
    EXPECT_TRUE(screen_all(0, 179, 3, 181, false));
    EXPECT_TRUE(screen_all(636, 179, 639, 181, false));
    EXPECT_TRUE(screen_all(0, 177, 639, 178, false));
    EXPECT_TRUE(screen_all(0, 182, 639, 199, false));
}

TEST_F(BackgroundPicture, NothingOutsideItsElements) {
    struct Box {
        int x0, y0, x1, y1;
    };
    const Box elements[] = {
        {0, 0, 146, 31},     // the logo
        {160, 25, 632, 30},  // the header band
        {192, 32, 587, 45},  // the tabs
        {160, 47, 185, 175}, // the channel strip
        {4, 179, 635, 181},  // the bottom rule
    };
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 640; ++x) {
            bool inside = false;
            for (const Box& b : elements) inside |= x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1;
            if (!inside) {
                ASSERT_FALSE(screen_pixel(x, y)) << x << ", " << y;
            }
        }
    }
    EXPECT_FALSE(screen_all(0, 0, 146, 31, false)) << "the logo is drawn";
}

TEST(PutText, ReplacesWholeCellsAndNothingElse) {
    record_reset();
    screen_fill(0xFF);
    put_text(0, 19, "Time:");
    ASSERT_EQ(rec.cells.size(), 1u);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(screen_byte(152 + j, i), record_cell_glyph_line(uint8_t("Time:"[i]), j)) << i << ", " << j;
    EXPECT_TRUE(screen_all(40, 152, 639, 159, true));
    EXPECT_TRUE(screen_all(0, 151, 639, 151, true));
    EXPECT_TRUE(screen_all(0, 160, 639, 160, true));
    put_text(3, 3, "");
    EXPECT_EQ(rec.cells.size(), 1u) << "an empty string writes nothing";
}

}  // namespace
