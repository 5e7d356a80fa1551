// The status screen's background picture as drawing code: the logo, the
// header band, the column tabs, the channel number strip and the bottom rule.
// Built into the generator that writes the picture's table, not into tavrik.
#pragma once
#include <stdint.h>

// Paints the picture into 200 screen lines of 80 bytes, top line first,
// leftmost pixel in bit 7.
void paint_background_art(uint8_t screen[200][80]);
