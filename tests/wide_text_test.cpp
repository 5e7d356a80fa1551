// The double-byte text renderer: the DOS/V font path and the 8 x 8 fallback.
#include <gtest/gtest.h>

#include "display/wide_text.h"
#include "platform/record/record.h"
#include "tests/screen.h"

namespace {

// A platform whose DOS/V driver has the given font routines.
void with_fonts(bool device, bool sbcs, bool dbcs) {
    // Starting over empties what was recorded, so a test may call this twice and compare only the
    // later drawing's reads.
    record_reset();
    rec.font_device = device;
    rec.sbcs_font = sbcs;
    rec.dbcs_font = dbcs;
    // Probing comes last because it looks for the routines under the flags just set; one it does
    // not find is left at 0.
    wide_font_probe();
}

// Whether the glyph of `code` sits at byte p of lines top to top + 15.
bool glyph_at(bool double_byte, uint16_t code, int top, int p) {
    uint8_t glyph[32];
    record_font_glyph(double_byte, code, glyph);
    int width = double_byte ? 2 : 1;
    for (int j = 0; j < 16; ++j)
        for (int b = 0; b < width; ++b)
            if (screen_byte(top + j, p + b) != glyph[j * width + b]) return false;
    return true;
}

TEST(WideText, LeadBytes) {
    // Both sides of each edge of the two lead ranges, 81 to 9F and E0 to FC.
    const struct {
        uint8_t c;
        bool lead;
    } cases[] = {{0x00, false}, {0x41, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                 {0xDF, false}, {0xE0, true},  {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const auto& c : cases) EXPECT_EQ(is_lead_byte(c.c), c.lead) << std::hex << int(c.c);
}

TEST(WideText, ProbeFindsTheRoutinesOnlyWithTheDevice) {
    with_fonts(false, true, true);
    EXPECT_EQ(sbcs_font_routine, 0u);
    EXPECT_EQ(dbcs_font_routine, 0u);

    with_fonts(true, false, true);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"font_routine 0 8x16", "font_routine 1 16x16"}))
        << "the double-byte routine is asked for whatever the first answer";
    EXPECT_EQ(sbcs_font_routine, 0u);
    EXPECT_NE(dbcs_font_routine, 0u);
}

TEST(WideText, FontPathDrawsSixteenLinesFromTheRow) {
    with_fonts(true, true, true);
    // All pixels set, so a stray write outside the text shows up as a cleared one.
    screen_fill(0xFF);
    put_text_wide(20, 1, 60, "ABC");
    EXPECT_TRUE(glyph_at(false, 'A', 8, 20));
    EXPECT_TRUE(glyph_at(false, 'B', 8, 21));
    EXPECT_TRUE(glyph_at(false, 'C', 8, 22));
    EXPECT_TRUE(screen_all(0, 7, 639, 7, true));
    EXPECT_TRUE(screen_all(0, 24, 639, 24, true));
    EXPECT_TRUE(screen_all(184, 8, 639, 23, true));
    EXPECT_TRUE(rec.cells.empty());
}

TEST(WideText, DoubleByteCharacterTakesTwoBytes) {
    with_fonts(true, true, true);
    put_text_wide(0, 4, 20, "\x82\xA0Z");
    EXPECT_TRUE(glyph_at(true, 0x82A0, 32, 0));
    EXPECT_TRUE(glyph_at(false, 'Z', 32, 2));
    EXPECT_EQ(rec.font_reads, (std::vector<uint16_t>{0x82A0, 'Z'}));
}

TEST(WideText, MaxlenCountsSingleByteCharactersOnly) {
    with_fonts(true, true, true);
    // The literal is split because C and D are hex digits and would be read into the \x9F escape.
    // A and B count 2, 889F counts nothing, C is the third, and D is left out.
    put_text_wide(0, 1, 3, "AB\x88\x9F" "CD");
    EXPECT_EQ(rec.font_reads, (std::vector<uint16_t>{'A', 'B', 0x889F, 'C'}));
    with_fonts(true, true, true);
    put_text_wide(0, 1, 3, "ABC\x88\x9F");
    EXPECT_EQ(rec.font_reads, (std::vector<uint16_t>{'A', 'B', 'C', 0x889F}))
        << "a double-byte character after the last counted one is still drawn";
}

TEST(WideText, LoneLeadByteAtTheEndIsDropped) {
    with_fonts(true, true, true);
    put_text_wide(0, 1, 60, "A\x82");
    EXPECT_EQ(rec.font_reads, (std::vector<uint16_t>{'A'}));
}

TEST(WideText, WithoutTheDoubleByteRoutineItsColumnsStayAsTheyWere) {
    with_fonts(true, true, false);
    screen_fill(0x00);
    put_text_wide(0, 1, 60, "\x82\xA0Z");
    // The pair is not drawn but still takes its two columns, which puts Z at byte 2.
    EXPECT_TRUE(screen_all(0, 8, 15, 23, false));
    EXPECT_TRUE(glyph_at(false, 'Z', 8, 2));
}

TEST(WideText, FallbackWritesTheLowerRowThroughTheTextCells) {
    const struct {
        // The second case has a double-byte routine and still falls back: the missing single-byte
        // one decides.
        bool device, sbcs, dbcs;
    } fallbacks[] = {{false, false, false}, {true, false, true}};
    for (const auto& f : fallbacks) {
        with_fonts(f.device, f.sbcs, f.dbcs);
        screen_fill(0xFF);
        put_text_wide(20, 1, 60, "ABC");
        ASSERT_EQ(rec.cells.size(), 1u);
        EXPECT_EQ(rec.cells[0].col, 20);
        EXPECT_EQ(rec.cells[0].row, 2);
        EXPECT_EQ(rec.cells[0].text, "ABC");
        EXPECT_TRUE(screen_all(0, 8, 639, 15, true)) << "lines 8 to 15 untouched";
        EXPECT_TRUE(rec.font_reads.empty()) << "the double-byte routine is never called";
    }
    with_fonts(false, false, false);
    // 25 letters with a limit of 20: the cells get one string, cut after T.
    put_text_wide(0, 5, 20, "ABCDEFGHIJKLMNOPQRSTUVWXY");
    ASSERT_EQ(rec.cells.size(), 1u);
    EXPECT_EQ(rec.cells[0].text, "ABCDEFGHIJKLMNOPQRST");
}

}  // namespace
