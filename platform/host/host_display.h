// The host's display: the frame, its text cells and the DOS/V font routines,
// shown in a window while the graphics mode is set or, where no display can
// be opened, summed up in a status line on the terminal. The host binding's
// idle and key operations call these.
#pragma once
#include <stdint.h>

// Called by opening and closing the status screen.
void host_display_open();
void host_display_close();
// From now on the graphics mode opens no window and no terminal status: in
// virtual time the frame is kept for screenshots and never shown.
void host_display_keep_hidden();
bool host_display_kept_hidden();
// Headless, no status line on the terminal either (-q).
void host_display_without_status_line();
// The kept frame will be looked at after all (a screenshot is owed), so it is
// drawn with its fonts.
void host_display_frame_seen();
// In real time: the screen is drawn for a screenshot taken at the end, with
// or without a window or a terminal.
void host_display_screenshot_owed();
// How long a message box waits for its key (0 for ever): a playlist goes on.
void host_display_wait_limit(uint32_t milliseconds);
// The song that starts to play, with its length in seconds (-1: unknown):
// the window's title and the terminal's status line name it.
void host_display_song(const char* path, const char* title_utf8, int64_t length_seconds);
bool host_display_windowed();
// Whether the screen is shown as the song plays, in a window or on the
// terminal's status line: the foreground is then to see every clock tick.
// Read from the tick thread too.
bool host_display_shown();
// Why the window was lost during the run (its X connection ended), or null.
const char* host_display_lost();
// Shows the frame as it is now: redraws the window if it changed, or updates
// the headless status line.
void host_display_present();
// A key pressed in the window (27 for Esc and for closing it), or 0.
uint16_t host_display_poll_key();
// Waits for a key in the window, or until `give_up` (if not null) says the
// run is over (27). Headless, it ends the status line on the terminal and
// returns 0: the terminal has the message already.
uint16_t host_display_wait_key(bool (*give_up)());
// The headless status line's values from those the logic last gave: elapsed
// time (and the song's length where known), tempo and bytes sent:
// "00:15 / 00:37  90 BPM  Traffic 0000059D". Empty until the song has given any.
void host_display_status_text(char* out, unsigned size);
// Every byte the song sent, once its playback is over: the last line shows it.
void host_display_song_sent(uint32_t bytes);
// The song has ended: the terminal's line is printed a last time, with the
// values it ended with, and kept.
void host_display_song_ended();
