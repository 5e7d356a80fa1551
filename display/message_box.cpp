// The message box of the graphics screen and formatted console output.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "display/display.h"
#include "display/graphics.h"
#include "platform/platform.h"

// Room for any message with any path the platform can open.
enum : size_t { message_buffer_size = plat_path_size + 70 };

// The widest box that fits the screen: 8 x 71 + 64 pixels of frame, 2 of
// black margin on each side.
enum : size_t { message_box_chars = 71, message_head_chars = 34 };

static char message_text[message_buffer_size];

const char* message_box_text() { return message_text; }

// A text too long for the box keeps its start and its end, the middle given
// up for "...": a long path still shows the message and the file's name.
static void fit_to_box(const char* text, char* shown) {
    size_t n = strlen(text);
    if (n <= message_box_chars) {
        memcpy(shown, text, n + 1);
        return;
    }
    size_t tail = message_box_chars - message_head_chars - 3;
    memcpy(shown, text, message_head_chars);
    memcpy(shown + message_head_chars, "...", 3);
    memcpy(shown + message_head_chars + 3, text + n - tail, tail + 1);
}

int show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int count = vsnprintf(message_text, sizeof message_text, format, args);
    va_end(args);
    char shown[message_box_chars + 1];
    fit_to_box(message_text, shown);
    uint16_t n = uint16_t(strlen(shown));
    uint16_t w = uint16_t(8 * n + 64);
    uint16_t x = uint16_t((640 - w) / 2);
    screen_release_box();
    fill_rect(uint16_t(x - 2), 94, uint16_t(w + 4), 44, 0);
    fill_rect(x, 96, w, 2, 255);
    fill_rect(x, 96, 2, 40, 255);
    fill_rect(uint16_t(x + w - 2), 96, 2, 40, 255);
    fill_rect(x, 134, w, 2, 255);
    put_text(uint8_t((80 - n) / 2), 14, shown);
    screen_keep_box(94, 44);
    return count;
}

int console_print(const char* format, ...) {
    char text[200];
    va_list args;
    va_start(args, format);
    int count = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') plat_console_put('\r');
        plat_console_put(uint8_t(*p));
    }
    return count;
}
