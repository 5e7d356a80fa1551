// The frame shown in an SDL2 window: white on black, each line doubled for
// the PC's aspect, scaled to fit by whole factors where they fit, redrawn
// only when it changed.
#pragma once
#include <stdint.h>

// Opens the window; false when no display can be opened.
bool host_window_open();
void host_window_close();
bool host_window_is_open();
// Why the window was lost, or null: its X connection ended, or the server
// refused it (destroyed by another client). A lost window ends playback as
// closing it does; SDL is not called again.
const char* host_window_lost();
// Redraws the window when the frame differs from what it shows, or when the
// window was uncovered or resized; also takes the window's pending events.
void host_window_show(const uint8_t* frame);
// The next key pressed in the window: its character (27 for Esc), 27 when the
// window was closed, 0 when none is waiting or the key has no character.
uint16_t host_window_poll_key();
// Waits for a key press or the closing of the window; at once when closed.
// With a limit (milliseconds, 0 for none) it gives up then, with 0; when
// `give_up` (if not null) says so, with 27, as if closed.
uint16_t host_window_wait_key(const uint8_t* frame, uint32_t limit_ms, bool (*give_up)());
// The window's title, in UTF-8.
void host_window_title(const char* title_utf8);
// How often the window was drawn since it opened.
uint32_t host_window_redraws();
