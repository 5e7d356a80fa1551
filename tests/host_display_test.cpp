// The host's window, headless status line, PNG screenshots and fonts, run
// with SDL's dummy video driver so that no display is needed.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/host_display.h"
#include "platform/host/host_font.h"
#include "platform/host/host_png.h"
#include "platform/host/host_window.h"
#include "platform/platform.h"
#include "tests/screen.h"
#include "tests/support/files.h"
#include "tests/support/png_read.h"
#include "tests/support/unifont_hex.h"

namespace {

void pattern_frame(uint8_t* frame) {
    for (int y = 0; y < 200; ++y)
        for (int b = 0; b < 80; ++b) frame[screen_line_start(y) + uint32_t(b)] = uint8_t(y * 7 + b * 13);
}

// Gives each test a newly opened window on the dummy driver and a frame of zeros, which is an
// all-black screen.
class HostWindow : public ::testing::Test {
protected:
    uint8_t frame[16384] = {};
    void SetUp() override {
        // SDL reads the variable when its video starts, so it has to be set before the window
        // opens.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        // A fatal failure here makes gtest skip the test's body, so no test runs without a window.
        ASSERT_TRUE(host_window_open());
    }
    void TearDown() override { host_window_close(); }
    // Only queues the event; nothing is translated until host_window_poll_key takes it. SDL copies
    // the event into its queue, so the local one may go out of scope.
    static void push_key(SDL_Keycode sym, SDL_Scancode code, Uint16 mod = 0) {
        SDL_Event e = {};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = code;
        e.key.keysym.mod = mod;
        SDL_PushEvent(&e);
    }
};

// The playing keys as the PC gives them: the cursor keys as their scan code
// in the high byte, < and > as typed with Shift on a keyboard that has them
// on the comma and the full stop.
TEST_F(HostWindow, ThePlayingKeys) {
    // The key column is what the poll must return: both Enter keys give '\r', and '<' comes from a
    // shifted comma as well as from a key of its own that needs no Shift.
    const struct {
        SDL_Keycode sym;
        SDL_Scancode code;
        Uint16 mod;
        uint16_t key;
    } cases[] = {
        {SDLK_LEFT, SDL_SCANCODE_LEFT, 0, plat_key_left},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, 0, plat_key_right},
        {SDLK_HOME, SDL_SCANCODE_HOME, 0, plat_key_home},
        {SDLK_SPACE, SDL_SCANCODE_SPACE, 0, ' '},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0, 8},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, 0, '\r'},
        {SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER, 0, '\r'},
        {SDLK_COMMA, SDL_SCANCODE_COMMA, KMOD_LSHIFT, '<'},
        {SDLK_PERIOD, SDL_SCANCODE_PERIOD, KMOD_RSHIFT, '>'},
        {SDLK_LESS, SDL_SCANCODE_NONUSBACKSLASH, 0, '<'},
        {SDLK_p, SDL_SCANCODE_P, 0, 'p'},
    };
    // One key is pushed and one polled in each round, so a key that gave nothing, or gave two
    // results, would also upset the rows after it.
    for (const auto& c : cases) {
        push_key(c.sym, c.code, c.mod);
        EXPECT_EQ(host_window_poll_key(), c.key) << c.sym;
    }
}

TEST_F(HostWindow, ShowsTheFrameWhiteOnBlackWithEachLineDoubled) {
    pattern_frame(frame);
    host_window_show(frame);
    SDL_Window* window = nullptr;
    // The host hands out no window handle, so SDL's window ids, which start at 1, are tried until
    // one names a window.
    for (Uint32 id = 1; id < 8 && !window; ++id) window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    int w, h;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w % 640, 0);
    // With w = 1280 the factor is 2 and the height must be 800: 200 lines, doubled, then scaled by
    // 2.
    EXPECT_EQ(h, w / 640 * 400) << "scaled by a whole factor, lines doubled";
    SDL_Renderer* r = SDL_GetRenderer(window);
    ASSERT_NE(r, nullptr);
    int scale = w / 640;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    // The pitch is in bytes, four to a pixel, so a row of the picture is exactly w elements of the
    // vector.
    ASSERT_EQ(SDL_RenderReadPixels(r, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4), 0);
    // A sample is enough. A step of 3 lands on both copies of the doubled lines, and a step of 5
    // passes through all eight bit positions of a byte.
    for (int y = 0; y < 400; y += 3) {
        for (int x = 0; x < 640; x += 5) {
            bool white = frame[screen_line_start(y / 2) + uint32_t(x >> 3)] & (0x80 >> (x & 7));
            // Reads the top left pixel of each scaled block and masks off the alpha, so that only
            // the colour is compared.
            uint32_t got = pixels[size_t(y * scale) * size_t(w) + size_t(x * scale)] & 0xFFFFFF;
            ASSERT_EQ(got, white ? 0xFFFFFFu : 0u) << x << ", " << y;
        }
    }
}

TEST_F(HostWindow, RedrawsOnlyWhenTheFrameChanged) {
    // The frame is all zeros here, and still the first show has to draw, as the window has shown
    // nothing before.
    host_window_show(frame);
    uint32_t drawn = host_window_redraws();
    EXPECT_EQ(drawn, 1u);
    host_window_show(frame);
    host_window_show(frame);
    EXPECT_EQ(host_window_redraws(), drawn);
    // The change is a single bit in the second half of the buffer, so a comparison of the first 8
    // KB alone would miss it.
    frame[0x2000 + 79] ^= 1;  // one pixel at the end of line 1
    host_window_show(frame);
    EXPECT_EQ(host_window_redraws(), drawn + 1);
}

TEST_F(HostWindow, KeysEscAndClosingTheWindow) {
    EXPECT_EQ(host_window_poll_key(), 0);
    push_key(SDLK_a, SDL_SCANCODE_A);
    push_key(SDLK_LSHIFT, SDL_SCANCODE_LSHIFT);  // no key of its own
    push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    // All three keys are already queued. The poll after 'a' must pass over Shift and return Esc,
    // since a 0 there would read as an empty queue.
    EXPECT_EQ(host_window_poll_key(), 'a');
    EXPECT_EQ(host_window_poll_key(), 27);
    EXPECT_EQ(host_window_poll_key(), 0);
    push_key(SDLK_SPACE, SDL_SCANCODE_SPACE);
    // The space is queued before the wait begins, so the call returns without anybody at a
    // keyboard.
    EXPECT_EQ(host_window_wait_key(frame, 0, nullptr), ' ') << "any key ends the wait";
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_EQ(host_window_poll_key(), 27) << "closing the window ends playback like Esc";
    // The queue is empty by now, so the 27 comes from the remembered closing of the window. This
    // check comes last because the window stays closed from here on.
    EXPECT_EQ(host_window_wait_key(frame, 0, nullptr), 27) << "a closed window waits for nothing";
}

TEST(HostDisplay, TheWindowTitleNamesTheSong) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    plat_screen_open();
    // Without a window there would be no title to read, so the test stops here if the display fell
    // back to headless.
    ASSERT_TRUE(host_display_windowed());
    SDL_Window* window = nullptr;
    for (Uint32 id = 1; id < 16 && !window; ++id) window = SDL_GetWindowFromID(id);
    ASSERT_NE(window, nullptr);
    // The folder is dropped from the path, and the dash appears only when the song has a title, as
    // the second call with an empty one shows.
    host_display_song("music/demo.mid", "Serial Line Waltz", -1);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "tavrik: demo.mid \u2014 Serial Line Waltz");
    host_display_song("other.mid", "", -1);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "tavrik: other.mid");
    plat_screen_close();
}

TEST(HostDisplay, HeadlessWithoutADisplayKeepsAStatusLine) {
    // SDL knows no driver of this name, so the window cannot open and the display has to carry on
    // without one.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    plat_screen_open();
    EXPECT_FALSE(host_display_windowed());
    char text[160];
    host_display_status_text(text, sizeof text);
    EXPECT_STREQ(text, "") << "nothing before playback shows its time";
    // The position is in seconds, so 83 becomes 01:23; the traffic count is printed as eight
    // hexadecimal digits.
    plat_show_status(PlayStatus{83, 120, 0x4D2, false});
    host_display_status_text(text, sizeof text);
    EXPECT_STREQ(text, "01:23  120 BPM  Traffic 000004D2") << "no length known";
    // With the song's length; hours once the song has any.
    const struct {
        // The length is in seconds, with -1 for unknown. Hours in the length give the position
        // hours too: 3725 is 1:02:05, so 83 is shown as 0:01:23. The mixer's first two values are
        // mute and solo masks with bit 0 for channel 1: 0x8201 has bits 0, 9 and 15 set and reads
        // 1,10,16. The paused row must stay last, because the check after the loop builds on it.
        int64_t length;
        PlayStatus status;
        const char* line;
    } cases[] = {
        {37, {15, 90, 0x59D, false}, "00:15 / 00:37  90 BPM  Traffic 0000059D"},
        {3725, {83, 120, 0x4D2, false}, "0:01:23 / 1:02:05  120 BPM  Traffic 000004D2"},
        {-1, {3725, 60, 0, false}, "1:02:05  60 BPM  Traffic 00000000"},
        // The mixer, where it differs from normal.
        {37, {15, 60, 0x4D2, false, {0x8201, 0, 0, 100}}, "00:15 / 00:37  60 BPM  Traffic 000004D2  Mute 1,10,16"},
        {37, {15, 60, 0x4D2, true, {0, 0x0012, -3, 50}},
         "00:15 / 00:37  60 BPM  Traffic 000004D2  Paused  Solo 2,5  Transpose -3  Volume 50%"},
        {37, {15, 60, 0x4D2, false, {0x0004, 0x0004, 12, 200}},
         "00:15 / 00:37  60 BPM  Traffic 000004D2  Mute 3  Solo 3  Transpose +12  Volume 200%"},
        {37, {15, 60, 0x4D2, true}, "00:15 / 00:37  60 BPM  Traffic 000004D2  Paused"},
    };
    for (const auto& c : cases) {
        // Naming a song clears the line, so it has to come before the status is shown.
        host_display_song("music/x.mid", "A Title", c.length);
        host_display_status_text(text, sizeof text);
        EXPECT_STREQ(text, "") << "a new song has shown nothing yet";
        plat_show_status(c.status);
        host_display_status_text(text, sizeof text);
        EXPECT_STREQ(text, c.line);
    }
    // What the song sent in the end counts, beyond the screen's last refresh.
    host_display_song_sent(0x5A0);
    // Only the traffic changes, from 4D2 to 5A0; the time, tempo and pause are still those of the
    // table's last row.
    host_display_status_text(text, sizeof text);
    EXPECT_STREQ(text, "00:15 / 00:37  60 BPM  Traffic 000005A0  Paused");
    EXPECT_EQ(host_display_wait_key(nullptr), 0) << "headless, the terminal waits";
    plat_screen_close();
}

TEST(HostPng, WritesTheFrameAsOneBitGrey) {
    uint8_t frame[16384];
    pattern_frame(frame);
    std::string path = temp_path("shot.png");
    ASSERT_TRUE(host_png_write(path.c_str(), frame));
    PngImage image;
    ASSERT_TRUE(png_read(path, &image));
    EXPECT_EQ(image.width, 640u);
    EXPECT_EQ(image.height, 200u);
    EXPECT_EQ(image.bit_depth, 1);
    EXPECT_EQ(image.colour_type, 0);
    // The rows are compared in the order they are seen, not the order in which they lie in memory.
    // Each is 640 / 8 = 80 bytes, and unlike in the window the lines are not doubled.
    for (int y = 0; y < 200; ++y)
        ASSERT_EQ(memcmp(image.rows[size_t(y)].data(), frame + screen_line_start(y), 80), 0) << "line " << y;
    // The folders on this path do not exist; the writer has to report failure and not create them.
    EXPECT_FALSE(host_png_write(temp_path("no/such/dir.png").c_str(), frame));
}

TEST(HostFont, ShiftJisCharactersGetUnifontsJapaneseGlyphs) {
    ASSERT_TRUE(host_unifont_load());
    // The expected glyphs come from the installed Unifont file itself, read by a separate parser,
    // so the test needs that file on the machine.
    auto font = unifont_hex_read("/usr/share/unifont/unifont_jp.hex");
    ASSERT_FALSE(font.empty());
    const struct {
        bool double_byte;
        uint16_t code;
        uint32_t unicode;
    } cases[] = {
        {false, 'A', 'A'},
        {false, 0xB1, 0xFF71},    // half-width katakana a
        {true, 0x82A0, 0x3042},   // hiragana a
        {true, 0x8CF0, 0x4EA4},   // the first kanji of the test song's title
        {true, 0x8740, 0x2460},   // circled digit one, of the Windows and DOS/V extensions
    };
    for (const auto& c : cases) {
        uint8_t glyph[32];
        // The filler makes a byte that the call leaves unwritten show up as a difference.
        memset(glyph, 0xEE, sizeof glyph);
        host_unifont_glyph(c.double_byte, c.code, glyph);
        const std::vector<uint8_t>& expected = font.at(c.unicode);
        // Glyphs are 16 rows high: one byte a row for a single-byte character, two for a
        // double-byte one. Only that many bytes are compared.
        ASSERT_EQ(expected.size(), c.double_byte ? 32u : 16u) << std::hex << c.code;
        EXPECT_EQ(std::vector<uint8_t>(glyph, glyph + expected.size()), expected) << std::hex << c.code;
    }
    uint8_t glyph[32];
    memset(glyph, 0xEE, sizeof glyph);
    // The glyph must come back blank, all 32 bytes written, so that a caller never draws what was
    // in the buffer before.
    host_unifont_glyph(true, 0x8100, glyph);  // no character
    EXPECT_EQ(std::vector<uint8_t>(glyph, glyph + 32), std::vector<uint8_t>(32, 0));
}

TEST(HostFont, CellGlyphsAreThoseOfCodePage437) {
    // A few shapes a PC shows: the letter A has a crossbar, 'B0h' is a shade.
    int a_bits = 0;
    // The table is indexed by character code, then by row, with one byte for the eight pixels of a
    // row.
    for (int j = 0; j < 8; ++j) a_bits += __builtin_popcount(console_font_8x8['A'][j]);
    EXPECT_GT(a_bits, 12);
    EXPECT_EQ(console_font_8x8[' '][3], 0);
    EXPECT_NE(console_font_8x8[0xB0][0], 0);
    EXPECT_NE(console_font_8x8[0xC4][4], 0) << "a box-drawing line";
}

}  // namespace
