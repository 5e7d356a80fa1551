// Arbitrary strings as file names, titles and messages: the cleaning of the
// name and title fields, the double-byte renderer on both of its paths, the
// message box, and the host's conversions of names and titles.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "display/display.h"
#include "display/wide_text.h"
#include "platform/host/host_text.h"
#include "platform/record/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    record_reset();
    // The first byte chooses the fonts present; the rest is the text.
    rec.font_device = true;
    rec.sbcs_font = data[0] & 1;
    rec.dbcs_font = data[0] & 2;
    wide_font_probe();
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* s = text.c_str();  // ends at the first NUL, as the song's strings do

    char name[41], title[61];
    shown_file_name(s, name);
    cleaned_title(s, title);
    if (strlen(name) > 40 || strlen(title) > 60) abort();

    ScreenCache cache = {};
    draw_file_name(&cache, s);
    draw_title(&cache, s);
    put_text_wide(uint16_t(data[0] >> 2) % 60, 2, 20, name);
    show_message("Cannot open file '%s'", s);
    // The whole text is kept for the terminal, as far as the buffer reaches.
    if (strlen(s) < 4000 && strlen(message_box_text()) != strlen(s) + 19) abort();
    // A UTF-8 name as the screen shows it, and a title for the window, each
    // into a buffer that it may not fit.
    char shown[64], utf8[96];
    size_t room = 1 + data[0] % sizeof shown;
    if (host_utf8_to_shift_jis_shown(s, shown, room) && strlen(shown) >= room) abort();
    if (host_shift_jis_to_utf8(s, utf8, 1 + data[0] % sizeof utf8) && strlen(utf8) > data[0] % sizeof utf8) abort();
    record_reset();  // each run frees what it took: anything else reads as a leak
    return 0;
}
