// The status screen, the message box and console output.
#pragma once
#include <stdint.h>

struct SongFile;

// The values last drawn on the status screen, so that a refresh redraws only
// what changed.
struct ScreenCache {
    uint32_t seconds;
};

void screen_draw_all(ScreenCache* cache, const SongFile* song);
void screen_refresh(ScreenCache* cache, uint32_t seconds);
void show_message(const char* format, ...);
// The text of the message box last shown ("" when none was).
const char* message_box_text();
void console_print(const char* text);
