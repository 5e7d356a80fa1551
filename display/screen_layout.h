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
    // The mixer's, each blank while it is normal.
    CellPosition transpose_label, transpose;  // semitones, "+2"
    CellPosition mixer_label, mixer;          // the channels' volume, "50%"
    uint8_t first_channel_row;            // channel c's tone on this row + c
    uint8_t tone_col;
    uint8_t cursor_col;  // the mixer's cursor, left of the channel numbers
    uint8_t mark_col;    // "M" muted, "S" soloed, right of them
};

constexpr ScreenLayout screen_layout = {
    {20, 1}, {0, 4}, {63, 0}, {0, 16}, {12, 16}, {0, 17}, {12, 17}, {0, 19}, {10, 19}, {0, 21}, {10, 21}, {10, 18},
    {0, 13}, {12, 13}, {0, 14}, {12, 14},
    6, 24, 19, 23,
};
