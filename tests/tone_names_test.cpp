// The GS tone names by channel, bank and program.
#include <gtest/gtest.h>

#include <string>

#include "display/tone_names.h"

namespace {

TEST(ToneNames, Lookup) {
    const struct {
        // Counted from 0, so 9 is the drum channel; the rows for 8 and 10 check that its
        // neighbours still get melodic names.
        uint8_t channel;
        // The MSB sits above the low seven bits: 8 << 7 asks for variation 8, while 127 leaves the
        // MSB at 0. A variation the program lacks gives an empty name, not the base tone's.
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
            // The 3 is '#' and its two tag digits: in "#00Piano 1" the name is 10 - 0 - 3 = 7
            // long. A tag cut short wraps to a huge size_t and fails the upper limit.
            size_t length = (next == std::string::npos ? entry.size() : next) - at - 3;
            EXPECT_GE(length, 1u) << p;
            EXPECT_LE(length, 13u) << p;
        }
        // Adds one for a program with more than one tag, however many it has, so the total counts
        // programs, not variations.
        with_variations += tags > 1;
    }
    EXPECT_EQ(with_variations, 36);
}

// The lookup reads a packed copy of the lists: every name of every entry is
// found there under its own tag, and every drum set under its programs.
TEST(ToneNames, EveryNameOfTheListsIsFound) {
    for (int p = 0; p < 128; ++p) {
        std::string entry = tone_names[p];
        for (size_t at = entry.find('#'); at != std::string::npos; at = entry.find('#', at + 1)) {
            uint16_t msb = uint16_t(std::stoi(entry.substr(at + 1, 2), nullptr, 16));
            std::string name = entry.substr(at + 3, entry.find('#', at + 1) - at - 3);
            EXPECT_EQ(find_tone_name(0, uint16_t(msb << 7), uint8_t(p)), name) << p << " " << msb;
        }
    }
    for (int set = 0; set < 16; ++set)
        for (int p = 8 * set; p < 8 * set + 8; ++p)
            if (p != 25) EXPECT_STREQ(find_tone_name(9, 0, uint8_t(p)), drum_set_names[set]) << p;
    EXPECT_STREQ(find_tone_name(9, 0, 25), drum_set_names[16]);
}

}  // namespace
