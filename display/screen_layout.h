// Where the status screen's text fields stand, in 8 x 8 text cells: the one
// table that the screen's drawing and its tests read.
#pragma once
#include <stdint.h>

struct CellPosition {
    uint8_t col, row;
};

struct ScreenLayout {
    CellPosition title;       // up to 60 characters, double-byte on the row below too
    CellPosition file_name;   // up to 20 characters
    CellPosition clock;       // "YY-MM-DD HH:MM:SS"
    CellPosition tempo_label, tempo;      // beats per minute, three digits
    CellPosition volume_label, volume;    // the GS master volume
    CellPosition elapsed_label, elapsed;  // "HH:MM:SS"
    CellPosition traffic_label, traffic;  // bytes sent, eight hex digits
    CellPosition paused;                  // "PAUSED", or blank
    uint8_t first_channel_row;            // channel c's tone on this row + c
    uint8_t tone_col;
};

constexpr ScreenLayout screen_layout = {
    {20, 1}, {0, 4}, {63, 0}, {0, 16}, {12, 16}, {0, 17}, {12, 17}, {0, 19}, {10, 19}, {0, 21}, {10, 21}, {10, 18},
    6, 24,
};
