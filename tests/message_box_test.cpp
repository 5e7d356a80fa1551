// The message box and console output.
#include <gtest/gtest.h>

#include "display/display.h"
#include "display/graphics.h"
#include "platform/record/record.h"
#include "tests/screen.h"

namespace {

// SetUp turns the whole screen on, so the black pixels that expect_box looks for can only come
// from the drawing under test. It also lets go of the box an earlier test left shown, which would
// go on keeping its area from being drawn.
class MessageBox : public ::testing::Test {
protected:
    void SetUp() override {
        record_reset();
        screen_release_box();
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
        // Keeps the column just outside the margin on the screen. The widest box here, 4 to 635,
        // still has columns 1 and 638 to check.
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

// The box is 8 pixels a character plus 64 wide, centred on 640, and the text column is half of
// what 80 columns leave, rounded down. For the 17 characters of "Not enough memory": 8 * 17 + 64 =
// 200, left (640 - 200) / 2 = 220, right 419, column (80 - 17) / 2 = 31.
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

// The channels' bars and texts go on being drawn while a box is shown: none
// of them lands on it, and once a whole screen is drawn they do again.
TEST_F(MessageBox, NothingDrawsOverTheBoxWhileItIsShown) {
    show_message("%s", "Not enough memory");
    size_t cells = rec.cells.size();
    fill_rect(0, 100, 640, 4, 0);    // a bar line beneath the box, across it
    fill_rect(400, 130, 31, 10, 0);  // one that ends inside it
    put_text(20, 14, "Piano 1");
    expect_box(220, 419);
    EXPECT_EQ(rec.cells.size(), cells) << "no text over the box";
    fill_rect(0, 40, 640, 4, 0);  // above it: drawn
    EXPECT_TRUE(screen_all(0, 40, 639, 43, false));
    screen_release_box();
    fill_rect(0, 100, 640, 4, 0);
    EXPECT_TRUE(screen_all(0, 100, 639, 103, false)) << "released";
}

TEST_F(MessageBox, TooLongATextKeepsItsStartAndItsEnd) {
    std::string path = "/music/" + std::string(200, 'd') + "/last song.mid";
    int count = show_message("Cannot open file '%s'", path.c_str());
    std::string whole = "Cannot open file '" + path + "'";
    // The count and message_box_text keep all 240 characters. Only the drawn text is shortened, to
    // 34 + 3 + 34 = 71.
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

// The result counts the formatted characters before carriage returns are added: "42-x\n" gives 5
// while 6 are written. A carriage return already in the text is not taken into account, so "\r\n"
// goes out as "\r\r\n".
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
