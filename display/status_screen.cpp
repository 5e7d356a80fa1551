#include "display/display.h"

void screen_draw_all(ScreenCache* cache, const SongFile*) { cache->seconds = 0; }

void screen_refresh(ScreenCache* cache, uint32_t seconds) { cache->seconds = seconds; }
