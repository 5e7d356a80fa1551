#include <stdarg.h>
#include <stdio.h>

#include "display/display.h"
#include "platform/platform.h"

static char message_text[128];

void show_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(message_text, sizeof message_text, format, args);
    va_end(args);
}

const char* message_box_text() { return message_text; }

void console_print(const char* text) {
    for (; *text; ++text) {
        if (*text == '\n') plat_console_put('\r');
        plat_console_put(uint8_t(*text));
    }
}
