// The keyboard, the signals that end playback, and the foreground's rest
// between two passes of its loop.
#pragma once
#include <stdint.h>

// The wake-up channel and the signal handlers: SIGINT, SIGTERM and SIGHUP
// end playback as Esc does; SIGPIPE and SIGXFSZ are ignored, so a closed
// output or a file at its size limit is a write error. Call once, before any other thread starts.
void host_events_open();

// The terminal on `fd` becomes the keyboard: no echo, no line editing, Ctrl-Z
// and Ctrl-\ off (Ctrl-C stays SIGINT). Anything that is not a terminal, or a
// terminal this process does not have in the foreground, is no keyboard.
void host_keyboard_open(int fd);
// Gives the terminal back its settings; also run at exit.
void host_keyboard_close();
bool host_keyboard_present();

// A waiting key's character, consumed; 27 once playback is to end; 0 for
// none. A key's escape sequence (arrows, function keys) is one key, not Esc.
uint16_t host_key_poll();
// Rests until a key, a signal or a wake-up arrives.
void host_wait_for_event();
// Rests until a signal or a wake-up arrives; keys typed meanwhile wait.
void host_wait_for_wake_up();
// From the tick thread: a clock tick was passed on, or the last track ended.
void host_wake_foreground();
// Esc, a signal, the window closed or a failed output: the song's loop ends
// at its next key poll, and no further song starts.
void host_end_playback();
bool host_run_over();
// A playback in virtual time starts again (a render plays its song twice):
// the Esc that ended the one before does not end it; a signal still does.
void host_run_again();
// The signal (SIGINT, SIGTERM, SIGHUP) that ended the run, or 0.
int host_end_signal();
// Rests until a wake-up or `milliseconds` have passed; false once playback
// is to end. Esc typed meanwhile ends the run.
bool host_rest(int milliseconds);
