// The status screen's field drawers, its refresh and its text cleaning.
#include <gtest/gtest.h>

#include "display/display.h"
#include "display/graphics.h"
#include "display/screen_layout.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "platform/record/record.h"
#include "song/song_file.h"
#include "tests/screen.h"

namespace {

// Draws an empty song's whole screen before each test, then lets the test change the shared state
// and look at two kinds of trace: pixels in the frame and texts in rec.cells. The pixels of that
// first drawing stay in the frame, while its texts are forgotten.
class StatusScreen : public ::testing::Test {
protected:
    // What the screen last showed. The refresh compares the current state with it and draws the
    // differences, so it has to live as long as the screen it describes.
    ScreenCache cache;
    // 500000 microseconds a quarter note are 120 beats a minute. The fields not listed keep their
    // defaults, which the tests rely on as a normal mixer with the cursor on channel 1.
    PlayStatus status = {0, shown_bpm(500000), 0, false};  // what the screen is given
    void SetUp() override {
        // The resets come before the drawing, because it shows the channels and the monitor as
        // they stand.
        record_reset();
        reset_monitor_state();
        reset_channels();
        SongFile song = {};
        screen_draw_all(&cache, &song, status);
        // From here on an empty answer from cells_at means the test itself caused no writing
        // there.
        rec.cells.clear();
    }
    // Sets the time and passes on the rest of status as the test left it, so other fields can be
    // changed beforehand and take effect here.
    void refresh(uint32_t seconds) {
        status.elapsed_seconds = seconds;
        screen_refresh(&cache, status);
    }
    // The text written into text cells at (col, row), "" when nothing was.
    static std::string cells_at(CellPosition at) { return last_cells_at(at); }
    // The cells on the row below a double-byte field: its 8 x 8 fallback.
    static std::string below(CellPosition at) { return last_cells_at(CellPosition{at.col, uint8_t(at.row + 1)}); }
    // Channel c's program and tone name.
    static std::string tone_cells(uint8_t c) {
        return last_cells_at(CellPosition{screen_layout.tone_col, uint8_t(screen_layout.first_channel_row + c)});
    }
    // Lines 2 to 5 of channel c's text row, x0 to x1, as '#' and '.'; the
    // four lines must agree.
    static std::string channel_pixels(int c, int x0, int x1) {
        int y = 50 + 8 * c;
        std::string top = screen_row(y, x0, x1);
        // The messages returned here can never equal a row of '#' and '.', so the caller's
        // comparison fails and prints the reason.
        for (int j = 1; j < 4; ++j)
            if (screen_row(y + j, x0, x1) != top) return "lines differ";
        // Probes one pixel over the left end and one under the right end, which must stay black if
        // the drawing keeps to its four lines.
        if (screen_pixel(x0, y - 1) || screen_pixel(x1, y + 4)) return "lines above or below touched";
        return top;
    }
    // A channel line: the program number in three cells, a blank, the name in twenty.
    static std::string tone_line(const std::string& number, const std::string& name) {
        // The name must have at most twenty characters; a longer one would make the unsigned
        // subtraction wrap round.
        return number + " " + name + std::string(20 - name.size(), ' ');
    }
    // A block four pixels wide that starts at m, from 0 to 31, in a field of 35 pixels: 512 to 546
    // for the bend and 552 to 586 for the pan.
    static std::string marker(int m) { return std::string(m, '.') + "####" + std::string(31 - m, '.'); }
    // A bar of n pixels, 0 to 31, in a field of 31.
    static std::string bar(int n) { return std::string(n, '#') + std::string(31 - n, '.'); }
};

// A bar is a quarter of the value, rounded down: 100 gives 25, 3 gives none and 127 gives 31. The
// full bar comes first and the empty one next, so a drawer that did not wipe the old bar would be
// caught.
TEST_F(StatusScreen, BarsOfVelocityVolumeAndExpression) {
    const struct {
        uint8_t value;
        int pixels;
    } cases[] = {{127, 31}, {0, 0}, {3, 0}, {4, 1}, {64, 16}, {100, 25}, {124, 31}};
    for (const auto& c : cases) {
        channels[3].velocity_level = c.value;
        channels[7].volume = c.value;
        channels[15].expression = c.value;
        draw_velocity(&cache, 3);
        draw_channel_volume(&cache, 7);
        draw_expression(&cache, 15);
        EXPECT_EQ(channel_pixels(3, 394, 424), bar(c.pixels)) << int(c.value);
        EXPECT_EQ(channel_pixels(7, 434, 464), bar(c.pixels)) << int(c.value);
        EXPECT_EQ(channel_pixels(15, 474, 504), bar(c.pixels)) << int(c.value);
        // The rules stand at 389 and every 40 pixels after it. The velocity bar, 394 to 424, lies
        // between those at 389 and 429, and a drawer that wiped whole bytes carelessly could take
        // a rule with it.
        EXPECT_TRUE(screen_pixel(389, 50 + 8 * 3) && screen_pixel(429, 50 + 8 * 7) && screen_pixel(509, 50 + 8 * 15))
            << "the rules beside the bars stay";
    }
}

// The 14-bit bend is divided by 512 and the 7-bit pan by 4, both rounded down, so each has 32
// places and its centre at 16: 8192 / 512 and 64 / 4. The bends 511 and 512 stand on either side
// of a step.
TEST_F(StatusScreen, MarkersOfBendAndPan) {
    const struct {
        uint16_t bend;
        int at;
    } bends[] = {{8192, 16}, {0, 0}, {16383, 31}, {511, 0}, {512, 1}};
    for (const auto& b : bends) {
        channels[0].pitch_bend = b.bend;
        draw_bend(&cache, 0);
        EXPECT_EQ(channel_pixels(0, 512, 546), marker(b.at)) << b.bend;
    }
    const struct {
        uint8_t pan;
        int at;
    } pans[] = {{64, 16}, {0, 0}, {127, 31}, {7, 1}};
    for (const auto& p : pans) {
        channels[9].pan = p.pan;
        draw_pan(&cache, 9);
        EXPECT_EQ(channel_pixels(9, 552, 586), marker(p.at)) << int(p.pan);
    }
}

// The bar shows the count less the history's fifth slot, one pixel for every 5 and at most 64.
// 1320 - 1000 is 320, which just fills it; 5000 would be 1000 pixels and is cut. The difference is
// taken in 16 bits, so it survives a wrap: 21 gives 4 pixels. The text is the whole count in eight
// hexadecimal digits.
TEST_F(StatusScreen, TrafficBarAndCounter) {
    const struct {
        uint32_t count, fifth_slot;
        int pixels;
        const char* text;
    } cases[] = {
        {100, 0, 20, "00000064"},
        {1320, 1000, 64, "00000528"},
        {5000, 0, 64, "00001388"},
        {4, 0, 0, "00000004"},
        {0x12340005, 0xFFF0, 4, "12340005"},  // low 16 bits: 0005h - FFF0h = 21
    };
    for (const auto& c : cases) {
        status.traffic = c.count;
        monitor_state.traffic_history[4] = c.fifth_slot;
        draw_traffic(&cache, status);
        EXPECT_EQ(screen_row(176, 80, 143), std::string(c.pixels, '#') + std::string(64 - c.pixels, '.')) << c.count;
        // The pixels directly beside the field, 80 to 143, stay black even when the bar is full.
        EXPECT_FALSE(screen_pixel(79, 176) || screen_pixel(144, 176));
        EXPECT_EQ(cells_at(screen_layout.traffic), c.text);
    }
}

// Beats a minute are 60000000 divided by the tempo, rounded down, so 600001 shows 99. A tempo of 0
// shows 0 rather than dividing. For a tempo of 1 the low 16 bits of 60000000 are shown, 34560,
// which takes more than the usual three cells.
TEST_F(StatusScreen, TempoVolumeElapsedClockAndToneTexts) {
    const struct {
        uint32_t tempo;
        const char* shown;
    } tempos[] = {{500000, "120"}, {0, "  0"}, {1, "34560"}, {60000000, "  1"}, {600001, " 99"}};
    for (const auto& t : tempos) {
        status.tempo_bpm = shown_bpm(t.tempo);
        draw_tempo(&cache, status);
        EXPECT_EQ(cells_at(screen_layout.tempo), t.shown) << t.tempo;
    }
    monitor_state.master_volume = 5;
    draw_master_volume(&cache);
    EXPECT_EQ(cells_at(screen_layout.volume), "  5");
    // draw_elapsed takes its time from the cache and not from status. 3725 seconds are 1 hour, 2
    // minutes and 5 seconds.
    cache.shown_seconds = 3725;
    draw_elapsed(&cache);
    EXPECT_EQ(cells_at(screen_layout.elapsed), "01:02:05");
    cache.shown_seconds = 400000;  // hours are not cut at 24
    draw_elapsed(&cache);
    EXPECT_EQ(cells_at(screen_layout.elapsed), "111:06:40");
    channels[4].program = 4;
    // The bank holds two 7-bit halves, and this puts 8 in the upper one. Programs count from 0 and
    // are shown from 1, so program 4 appears as 5.
    channels[4].bank = 8 << 7;
    draw_tone(&cache, 4);
    EXPECT_EQ(tone_cells(4), tone_line("  5", "Detuned EP 1"));
    // Index 9 is channel 10, the drum channel, whose names come from the drum sets.
    channels[9].program = 127;
    draw_tone(&cache, 9);
    EXPECT_EQ(tone_cells(9), tone_line("128", "")) << "no drum set there: the name is empty";
}

// The mixer's marks and fields: drawn where they differ from normal, wiped
// where they are normal again.
TEST_F(StatusScreen, TheMixersCursorMarksAndFields) {
    auto mark = [](uint8_t c) {
        return last_cells_at(CellPosition{screen_layout.mark_col, uint8_t(screen_layout.first_channel_row + c)});
    };
    // The cursor: a triangle pointing right, left of the channel's number.
    auto cursor_shown = [](uint8_t c) {
        // The layout counts in cells of 8 x 8 pixels, hence the factor 8. Three lines of the cell
        // identify the triangle: its top, its widest part and the empty last line.
        int x = 8 * screen_layout.cursor_col, y = 8 * (screen_layout.first_channel_row + c);
        return screen_row(y + 3, x, x + 7) == "..####.." && screen_row(y, x, x + 7) == "..#....." &&
               screen_row(y + 7, x, x + 7) == "........";
    };
    // All eight lines must be black, so that no piece of the triangle stays behind when the cursor
    // moves on.
    auto cursor_blank = [](uint8_t c) {
        int x = 8 * screen_layout.cursor_col, y = 8 * (screen_layout.first_channel_row + c);
        for (int j = 0; j < 8; ++j)
            if (screen_row(y + j, x, x + 7) != "........") return false;
        return true;
    };
    EXPECT_TRUE(cursor_shown(0)) << "on channel 1 from the start";
    for (uint8_t c = 1; c < 16; ++c) EXPECT_TRUE(cursor_blank(c)) << c;
    EXPECT_EQ(cells_at(screen_layout.transpose), "") << "nothing of a normal mixer";

    // In the two masks bit n stands for channel n: 0201h has bits 0 and 9, which get an M, and
    // 0004h has bit 2, which gets an S.
    status.mixer = MixerSettings{0x0201, 0x0004, -12, 50};
    status.cursor = 3;
    refresh(0);
    EXPECT_EQ(mark(0), "M");
    EXPECT_EQ(mark(9), "M");
    EXPECT_EQ(mark(2), "S");
    EXPECT_TRUE(cursor_blank(0));
    EXPECT_TRUE(cursor_shown(3));
    EXPECT_EQ(cells_at(screen_layout.transpose_label), "Transpose:");
    EXPECT_EQ(cells_at(screen_layout.transpose), " -12");
    EXPECT_EQ(cells_at(screen_layout.mixer_label), "Mixer:");
    EXPECT_EQ(cells_at(screen_layout.mixer), " 50%");

    // Bit 9 and the S mask are cleared and the level is back at 100, so those marks and the mixer
    // field must be overwritten with blanks. An empty string from cells_at would mean they were
    // never wiped. Channel 0 keeps its M, and the transposition changes without going through 0.
    status.mixer = MixerSettings{0x0001, 0, 2, 100};
    refresh(0);
    EXPECT_EQ(mark(9), " ");
    EXPECT_EQ(mark(2), " ");
    EXPECT_EQ(cells_at(screen_layout.transpose), "  +2");
    EXPECT_EQ(cells_at(screen_layout.mixer_label), "          ");
    EXPECT_EQ(cells_at(screen_layout.mixer), "    ");
    rec.cells.clear();
    refresh(0);
    EXPECT_EQ(rec.cells.size(), 1u) << "only the traffic field, once the mixer is drawn";

    // A whole screen's drawing shows the mixer as it stands.
    SongFile song = {};
    // The cache already matches the mixer here, so this shows that the full drawing does not skip
    // what the refresh would regard as unchanged.
    screen_draw_all(&cache, &song, status);
    EXPECT_EQ(mark(0), "M");
    EXPECT_TRUE(cursor_shown(3));
    EXPECT_EQ(cells_at(screen_layout.transpose), "  +2");
}

// The full drawing leaves the elapsed time and the clock to the refresh, so the first one has to
// draw them even though 0 seconds have passed. After that an unchanged second or date writes
// nothing.
TEST_F(StatusScreen, FirstRefreshDrawsTheClockFieldsThenOnlyWhatChanged) {
    refresh(0);
    EXPECT_EQ(cells_at(screen_layout.elapsed), "00:00:00");
    EXPECT_EQ(cells_at(screen_layout.clock), "26-12-20 12:34:56");  // the recording clock
    EXPECT_EQ(cells_at(screen_layout.traffic), "00000000");
    rec.cells.clear();
    refresh(0);
    ASSERT_EQ(rec.cells.size(), 1u) << "only the traffic field is drawn every time";
    // Row 21 is the traffic text's, which identifies the single write that is left.
    EXPECT_EQ(rec.cells[0].row, 21);
    refresh(1);
    EXPECT_EQ(cells_at(screen_layout.elapsed), "00:00:01");
}

// Goes from a change that shows nothing to one change in each kind of field, all picked up by a
// single refresh. Every channel gets a different field, so a drawer called for the wrong channel
// leaves its expected place unchanged.
TEST_F(StatusScreen, RefreshRedrawsEachChangedChannelField) {
    refresh(0);
    channels[2].modulation = 90;  // modulation alone draws nothing
    // The whole 16 KB frame is compared, both the even and the odd lines, so a stray pixel
    // anywhere would be found.
    std::vector<uint8_t> before(plat_frame(), plat_frame() + 16384);
    rec.cells.clear();
    refresh(0);
    EXPECT_EQ(rec.cells.size(), 1u);
    std::vector<uint8_t> after(plat_frame(), plat_frame() + 16384);
    EXPECT_EQ(before, after);
    // The cache takes over the modulation although nothing is drawn for it.
    EXPECT_EQ(cache.channels[2].modulation, 90);

    channels[9].bank = 3;  // the bank alone redraws the tone line; channel 10 keeps its drum set
    channels[1].bank = 8 << 7;
    channels[1].program = 48;
    channels[5].velocity_level = 127;
    channels[6].pitch_bend = 0;
    channels[7].pan = 0;
    channels[8].volume = 0;
    channels[10].expression = 0;
    monitor_state.master_volume = 100;
    // 60000000 / 400000 is 150.
    status.tempo_bpm = shown_bpm(400000);
    rec.cells.clear();
    refresh(0);
    EXPECT_EQ(tone_cells(9), tone_line("  1", "STANDARD"));
    EXPECT_EQ(tone_cells(1), tone_line(" 49", "Orchestra"));
    EXPECT_EQ(cells_at(screen_layout.volume), "100");
    EXPECT_EQ(cells_at(screen_layout.tempo), "150");
    EXPECT_EQ(channel_pixels(5, 394, 424), bar(31));
    EXPECT_EQ(channel_pixels(6, 512, 546), marker(0));
    EXPECT_EQ(channel_pixels(7, 552, 586), marker(0));
    EXPECT_EQ(channel_pixels(8, 434, 464), bar(0));
    EXPECT_EQ(channel_pixels(10, 474, 504), bar(0));
    rec.cells.clear();
    refresh(0);
    EXPECT_EQ(rec.cells.size(), 1u) << "what was drawn was recorded";
}

// The word is written when the state changes and not on every refresh. On leaving the pause, six
// blanks cover the six letters.
TEST_F(StatusScreen, PausedFieldFollowsTheStatus) {
    refresh(0);
    EXPECT_EQ(cells_at(screen_layout.paused), "") << "the background has the field empty";
    status.paused = true;
    refresh(0);
    EXPECT_EQ(cells_at(screen_layout.paused), "PAUSED");
    rec.cells.clear();
    refresh(0);
    EXPECT_EQ(cells_at(screen_layout.paused), "") << "drawn once";
    status.paused = false;
    refresh(0);
    EXPECT_EQ(cells_at(screen_layout.paused), "      ");
    status.paused = true;
    SongFile song = {};
    screen_draw_all(&cache, &song, status);
    EXPECT_EQ(cells_at(screen_layout.paused), "PAUSED") << "a redraw while paused shows it";
}

TEST_F(StatusScreen, DrawAllShowsLabelsRulesAndTheEmptySong) {
    // SetUp has already drawn a screen, so the binding is emptied again to have this drawing's own
    // texts on record.
    record_reset();
    SongFile song = {};
    screen_draw_all(&cache, &song, status);
    EXPECT_EQ(cells_at(screen_layout.elapsed_label), "Time:");
    EXPECT_EQ(cells_at(screen_layout.traffic_label), "Traffic:");
    EXPECT_EQ(cells_at(screen_layout.tempo_label), "Tempo:");
    EXPECT_EQ(cells_at(screen_layout.volume_label), "Volume:");
    EXPECT_EQ(cells_at(screen_layout.tempo), "120");
    EXPECT_EQ(cells_at(screen_layout.elapsed), "") << "the elapsed time waits for the refresh";
    EXPECT_EQ(below(screen_layout.file_name), "") << "no file name";
    EXPECT_EQ(below(screen_layout.title), "") << "no title";
    for (int i = 0; i < 6; ++i) {
        int x = 389 + 40 * i;
        EXPECT_TRUE(screen_all(x, 32, x, 175, true)) << x;
        EXPECT_FALSE(screen_pixel(x, 176)) << x;
    }
    // After a reset all channels are on program 0, shown as 1; index 9 names a drum set instead of
    // a tone.
    for (uint8_t c = 0; c < 16; ++c) EXPECT_EQ(tone_cells(c), tone_line("  1", c == 9 ? "STANDARD" : "Piano 1"));
}

TEST_F(StatusScreen, FileNameAndTitleGoThroughTheWideRenderer) {
    record_reset();
    // Writable arrays owned by the test, which the song just points to; song_free is therefore not
    // called on it.
    char name[] = "C:\\MUSIC\\SONG.MID";
    char title[] = "  My   song\t ";
    SongFile song = {};
    song.filename = name;
    song.title = title;
    screen_draw_all(&cache, &song, status);
    EXPECT_EQ(below(screen_layout.file_name), "\\SONG.MID");  // the fallback: the lower row
    EXPECT_EQ(below(screen_layout.title), " My song ");
}

// The name is walked from its start, because only then can a lead byte be told from a single one:
// in 95h 5Ch the 5Ch belongs to the character and does not separate. The separator itself is shown
// and counts as one of the twenty, so 19 letters follow it in the long name.
TEST(ShownFileName, FromTheLastSeparatorOnAtMostTwentyCharacters) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"C:\\MUSIC\\SONG.MID", "\\SONG.MID"},
        {"SONG.MID", "SONG.MID"},
        {"A:\\", "\\"},
        {"\\ABCDEFGHIJKLMNOPQRSTUVWXYZ.MID", "\\ABCDEFGHIJKLMNOPQRS"},
        // 955Ch is one character whose second byte is a backslash
        {"DIR\\\x95\\X.MID", "\\\x95\\X.MID"},
        {"\x95\\X.MID", "\x95\\X.MID"},
        // double-byte characters count as one each
        {"\\\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1"
         "\x82\xB3\x82\xB5\x82\xB7\x82\xB9\x82\xBB\x82\xBD\x82\xBF\x82\xC2\x82\xC4\x82\xC6",
         "\\\x82\xA0\x82\xA2\x82\xA4\x82\xA6\x82\xA8\x82\xA9\x82\xAB\x82\xAD\x82\xAF\x82\xB1"
         "\x82\xB3\x82\xB5\x82\xB7\x82\xB9\x82\xBB\x82\xBD\x82\xBF\x82\xC2\x82\xC4"},
        {"\\AB\x82", "\\AB"},  // a lead byte just before the end is dropped
        {"", ""},
    };
    record_reset();
    for (const auto& c : cases) {
        // Twenty characters of two bytes each and the closing zero.
        char shown[41];
        shown_file_name(c.name, shown);
        EXPECT_STREQ(shown, c.shown) << c.name;
    }
}

// The limit is in bytes, but a double-byte character is never split. After 59 single bytes a pair
// would need bytes 60 and 61, so it is dropped whole; after 58 it just fits. Runs are shortened
// before the limit counts, and a run at either end leaves one blank as well.
TEST(CleanedTitle, WhiteSpaceRunsBecomeOneBlankWithinSixtyBytes) {
    std::string sixty_one(61, 'x');
    std::string lead_at_sixtieth = std::string(59, 'x') + "\x82\xA0";
    std::string pair_fits = std::string(58, 'x') + "\x82\xA0" "yy";
    const struct {
        std::string title, cleaned;
    } cases[] = {
        {"  two   words\t ", " two words "},
        {"a\r\n\v\fb", "a b"},
        {"plain", "plain"},
        {sixty_one, std::string(60, 'x')},
        {lead_at_sixtieth, std::string(59, 'x')},
        {pair_fits, std::string(58, 'x') + "\x82\xA0"},
        {"end\x82", "end"},  // the title ends right after a lead byte
        {"\x81\x40\x81\x40", "\x81\x40\x81\x40"},  // the double-byte space is no white space
        {std::string(70, ' '), " "},
    };
    for (const auto& c : cases) {
        // Sixty bytes and the closing zero.
        char cleaned[61];
        cleaned_title(c.title.c_str(), cleaned);
        EXPECT_EQ(std::string(cleaned), c.cleaned) << c.title;
    }
}

}  // namespace
