// The tone name lookup, the message box and console output.
#include <gtest/gtest.h>

#include "display/display.h"
#include "display/tone_names.h"
#include "platform/record/record.h"
#include "tests/screen.h"

namespace {

TEST(ToneNames, Lookup) {
    const struct {
        uint8_t channel;
        uint16_t bank;
        uint8_t program;
        const char* name;
    } cases[] = {
        {0, 0, 0, "Piano 1"},
        {0, 8 << 7, 4, "Detuned EP 1"},
        {0, 0, 4, "E.Piano 1"},
        {0, 16 << 7, 25, "Mandolin"},
        {0, 8 << 7, 25, "12-str.Gt."},
        {0, 8 << 7, 0, ""},
        {0, 1 << 7, 125, "Car-Engine"},
        {0, 9 << 7, 125, "Burst Noise"},
        {0, 8 << 7, 125, "SStarship"},
        {0, 10 << 7, 125, ""},  // tag #0A, which no entry holds
        {0, 127, 0, "Piano 1"},  // the LSB plays no part
        {15, 5 << 7, 127, ""},
        {3, 0, 127, "Gun Shot"},
        {9, 0, 25, "TR-808"},
        {9, 0, 26, "ELECTRONIC"},
        {9, 0, 24, "ELECTRONIC"},
        {9, 0, 7, "STANDARD"},
        {9, 0, 8, "ROOM"},
        {9, 0, 48, "ORCHESTRA"},
        {9, 0, 56, ""},
        {9, 0, 127, ""},
        {9, 8 << 7, 0, "STANDARD"},  // the bank is ignored for the drums
        {8, 0, 25, "Steel-str.Gt"},
        {10, 0, 25, "Steel-str.Gt"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(find_tone_name(c.channel, c.bank, c.program), c.name)
            << "channel " << int(c.channel) << ", bank " << c.bank << ", program " << int(c.program);
}

TEST(ToneNames, EveryEntryIsWellFormed) {
    int with_variations = 0;
    for (int p = 0; p < 128; ++p) {
        std::string entry = tone_names[p];
        ASSERT_EQ(entry.rfind("#00", 0), 0u) << p;
        size_t tags = 0;
        for (size_t at = entry.find('#'); at != std::string::npos; at = entry.find('#', at + 1)) {
            ++tags;
            size_t next = entry.find('#', at + 1);
            size_t length = (next == std::string::npos ? entry.size() : next) - at - 3;
            EXPECT_GE(length, 1u) << p;
            EXPECT_LE(length, 13u) << p;
        }
        with_variations += tags > 1;
    }
    EXPECT_EQ(with_variations, 36);
}

class MessageBox : public ::testing::Test {
protected:
    void SetUp() override {
        record_reset();
        screen_fill(0xFF);
    }
    // The frame: 2-pixel white sides from `left` to `right`, lines 96 to 135,
    // black inside and in the 2-pixel margin around it.
    static void expect_box(int left, int right) {
        EXPECT_TRUE(screen_all(left, 96, right, 97, true));
        EXPECT_TRUE(screen_all(left, 134, right, 135, true));
        EXPECT_TRUE(screen_all(left, 96, left + 1, 135, true));
        EXPECT_TRUE(screen_all(right - 1, 96, right, 135, true));
        EXPECT_TRUE(screen_all(left + 2, 98, right - 2, 111, false));
        EXPECT_TRUE(screen_all(left + 2, 120, right - 2, 133, false));
        EXPECT_TRUE(screen_all(left - 2, 94, right + 2, 95, false));
        EXPECT_TRUE(screen_all(left - 2, 136, right + 2, 137, false));
        EXPECT_TRUE(screen_all(left - 2, 94, left - 1, 137, false));
        EXPECT_TRUE(screen_all(right + 1, 94, right + 2, 137, false));
        if (left >= 3) {
            EXPECT_TRUE(screen_all(left - 3, 93, left - 3, 138, true));
        }
        if (right <= 636) {
            EXPECT_TRUE(screen_all(right + 3, 93, right + 3, 138, true));
        }
        EXPECT_TRUE(screen_all(0, 93, 639, 93, true));
        EXPECT_TRUE(screen_all(0, 138, 639, 138, true));
    }
};

TEST_F(MessageBox, GeometryFollowsTheTextLength) {
    const std::string path30(30, 'p');
    const struct {
        std::string text;
        int left, right, column;
    } cases[] = {
        {"Not enough memory", 220, 419, 31},
        {"Invalid file format", 212, 427, 30},
        {"Scaling time base...", 208, 431, 30},
        {"Cannot open file '" + path30 + "'", 92, 547, 15},
        {std::string(71, 'm'), 4, 635, 4},
    };
    for (const auto& c : cases) {
        SetUp();
        EXPECT_EQ(show_message("%s", c.text.c_str()), int(c.text.size()));
        expect_box(c.left, c.right);
        ASSERT_EQ(rec.cells.size(), 1u);
        EXPECT_EQ(rec.cells[0].row, 14);
        EXPECT_EQ(rec.cells[0].col, c.column) << c.text;
        EXPECT_EQ(rec.cells[0].text, c.text);
        EXPECT_STREQ(message_box_text(), c.text.c_str());
    }
}

TEST_F(MessageBox, TooLongATextKeepsItsStartAndItsEnd) {
    std::string path = "/music/" + std::string(200, 'd') + "/last song.mid";
    int count = show_message("Cannot open file '%s'", path.c_str());
    std::string whole = "Cannot open file '" + path + "'";
    EXPECT_EQ(count, int(whole.size()));
    EXPECT_EQ(message_box_text(), whole);
    ASSERT_EQ(rec.cells.size(), 1u);
    // The first 34 characters, "...", the last 34.
    EXPECT_EQ(rec.cells[0].text, "Cannot open file '/music/" + std::string(9, 'd') + "..." + std::string(19, 'd') +
                                     "/last song.mid'");
    EXPECT_EQ(rec.cells[0].text.size(), 71u);
    EXPECT_EQ(rec.cells[0].col, 4);
    expect_box(4, 635);
}

TEST(ConsolePrint, EachLineFeedGetsACarriageReturn) {
    const struct {
        const char* text;
        std::string written;
    } cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\r\nb", "a\r\r\nb"},
        {"no line feed", "no line feed"},
        {"\n\n", "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        record_reset();
        EXPECT_EQ(console_print("%s", c.text), int(strlen(c.text)));
        EXPECT_EQ(rec.console, c.written);
    }
    record_reset();
    EXPECT_EQ(console_print("%d-%s\n", 42, "x"), 5);
    EXPECT_EQ(rec.console, "42-x\r\n");
}

}  // namespace
