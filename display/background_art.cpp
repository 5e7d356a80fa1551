#include "display/background_art.h"

#include <string.h>

namespace {

uint8_t (*canvas)[80];

void set_pixel(int x, int y, bool white) {
    uint8_t bit = uint8_t(0x80 >> (x & 7));
    if (white) canvas[y][x >> 3] |= bit;
    else canvas[y][x >> 3] &= uint8_t(~bit);
}

void span(int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) set_pixel(x, y, true);
}

// The program's name, lettered for this screen: each mark is a block of 3
// pixels by 2 lines, and the letters lean right by 6 pixels over their
// height, so the 47 x 11 marks fill pixels 0 to 146 of lines 1 to 22.
const char* const logo[] = {
    "######## ..####.. ##....## #######. ## ##...##.",
    "######## .##..##. ##....## ######## ## ##..##..",
    "...##... ##....## ##....## ##....## ## ##.##...",
    "...##... ##....## ##....## ##....## ## ####....",
    "...##... ##....## ##....## ##...##. ## ###.....",
    "...##... ######## .##..##. #######. ## ###.....",
    "...##... ######## .##..##. ######.. ## ####....",
    "...##... ##....## .##..##. ##..##.. ## ##.##...",
    "...##... ##....## ..####.. ##...##. ## ##..##..",
    "...##... ##....## ..####.. ##....## ## ##...##.",
    "...##... ##....## ...##... ##....## ## ##....##",
};

void draw_logo() {
    for (int row = 0; row < 11; ++row) {
        for (int col = 0; col < 47; ++col) {
            if (logo[row][col] != '#') continue;
            for (int dy = 0; dy < 2; ++dy) {
                int y = 1 + 2 * row + dy;
                int lean = (22 - y) * 6 / 21;
                for (int dx = 0; dx < 3; ++dx) set_pixel(3 * col + dx + lean, y, true);
            }
        }
    }
}

// A band over lines 25 to 30: three solid lines over three lines of
// alternate pixels, each end slanted out and back by two pixels.
void draw_band(int left, int right, bool slant_left) {
    static const int slant[6] = {0, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i) {
        int y = 25 + i;
        int x0 = slant_left ? left + slant[i] : left;
        int x1 = right + slant[i];
        for (int x = x0; x <= x1; ++x) {
            if (i < 3 || ((x + y) & 1) == 0) set_pixel(x, y, true);
        }
    }
}

// A 5 x 7 pixel font for the labels and channel numbers, drawn black on the
// white tabs and strip.
struct Glyph {
    char c;
    const char* rows[7];
};
const Glyph glyphs[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'n', {".....", ".....", "#.##.", "##..#", "#...#", "#...#", "#...#"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'l', {".##..", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'x', {".....", ".....", "#...#", ".#.#.", "..#..", ".#.#.", "#...#"}},
    {'p', {".....", ".....", "####.", "#...#", "####.", "#....", "#...."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
};

const Glyph* find_glyph(char c) {
    for (const Glyph& g : glyphs)
        if (g.c == c) return &g;
    return nullptr;
}

int label_width(const char* s) { return int(strlen(s)) * 6 - 1; }

// Black text with its top left pixel at (x, y), one blank column between glyphs.
void draw_label(int x, int y, const char* s) {
    for (; *s; ++s, x += 6) {
        const Glyph* g = find_glyph(*s);
        if (!g) continue;
        for (int r = 0; r < 7; ++r)
            for (int c = 0; c < 5; ++c)
                if (g->rows[r][c] == '#') set_pixel(x + c, y + r, false);
    }
}

// A white tab over lines 32 to 45 whose lower right corner is bevelled: from
// line 40 its right edge recedes by two pixels a line.
void draw_tab(int left, int right, const char* label) {
    for (int y = 32; y <= 45; ++y) {
        int recede = y >= 40 ? 2 * (y - 39) : 0;
        span(y, left, right - recede);
    }
    draw_label(left + (right - left + 1 - label_width(label)) / 2, 36, label);
}

// The strip from line 47 to 175: in each band of 8 lines both edges step
// right by a pixel a line for four lines and back again.
void draw_channel_strip() {
    static const int zigzag[8] = {0, 1, 2, 3, 4, 3, 2, 1};
    for (int y = 47; y <= 175; ++y) {
        int shift = zigzag[(y - 47) & 7];
        span(y, 160 + shift, 181 + shift);
    }
    // Number n sits on lines 8n + 40 to 8n + 46 (text row n + 5), its units
    // digit in the same place for every n.
    for (int n = 1; n <= 16; ++n) {
        char text[3] = {char(n >= 10 ? '0' + n / 10 : 0), char('0' + n % 10), 0};
        if (n < 10) {
            text[0] = text[1];
            text[1] = 0;
        }
        draw_label(179 - label_width(text), 8 * n + 40, text);
    }
}

}  // namespace

void paint_background_art(uint8_t screen[200][80]) {
    canvas = screen;
    memset(screen, 0, 200 * 80);
    draw_logo();
    draw_band(0, 144, false);  // the logo's underline, level with the header band
    draw_band(160, 630, true);
    draw_tab(192, 387, "Tone");
    draw_tab(389, 427, "Vel");
    draw_tab(429, 467, "Vol");
    draw_tab(469, 507, "Exp");
    draw_tab(509, 547, "Ben");
    draw_tab(549, 587, "Pan");
    draw_channel_strip();
    for (int y = 179; y <= 181; ++y) span(y, 4, 635);
}
