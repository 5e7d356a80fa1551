/*
 * Keeps keys sorted by moment and hands them out against the virtual clock. Parsing only turns
 * text into a moment and a key, adding inserts the pair, and polling advances `next` without
 * erasing, so a rewind can replay them.
 */
#include "platform/key_script.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/platform.h"
#include "platform/virtual_clock.h"

namespace {
struct ScriptedKey {
    uint64_t at;
    uint16_t key;
};
ScriptedKey keys[key_script_most];
// Keys before `next` are consumed; `next` never exceeds `count`.
int count, next;
}  // namespace

void key_script_reset() { count = next = 0; }
void key_script_rewind() { next = 0; }

bool key_script_add(uint64_t microseconds, uint16_t key) {
    if (count == key_script_most) return false;
    int i = count++;
    // Stopping at `next` leaves consumed keys in place, so a key older than those lands at `next`.
    for (; i > next && keys[i - 1].at > microseconds; --i) keys[i] = keys[i - 1];
    keys[i] = ScriptedKey{microseconds, key};
    return true;
}

bool key_script_parse(const char* text, uint64_t* microseconds, uint16_t* key) {
    const char* colon = strchr(text, ':');
    if (!colon || colon == text || !colon[1]) return false;
    char* end;
    double value = strtod(text, &end);
    // In "1500ms:p" the number ends at "ms": unit is 2, giving 1500000 microseconds.
    size_t unit = size_t(colon - end);
    double scale;
    if (unit == 1 && *end == 's') scale = 1e6;
    else if (unit == 2 && strncmp(end, "ms", 2) == 0) scale = 1e3;
    else return false;
    // The negated test also refuses NaN, and the bound keeps the conversion within uint64_t.
    if (end == text || !(value >= 0 && value * scale < 1e15)) return false;
    *microseconds = uint64_t(value * scale + 0.5);
    static const struct {
        const char* name;
        uint16_t key;
    } names[] = {
        {"space", ' '}, {"left", plat_key_left}, {"right", plat_key_right}, {"home", plat_key_home},
        {"up", plat_key_up}, {"down", plat_key_down},
        {"enter", '\r'}, {"backspace", 8}, {"esc", 27},
    };
    const char* name = colon + 1;
    for (const auto& n : names) {
        if (strcasecmp(name, n.name) == 0) {
            *key = n.key;
            return true;
        }
    }
    // A space is 0x20, so only its name is accepted.
    if (strlen(name) != 1 || uint8_t(name[0]) < 0x21 || uint8_t(name[0]) > 0x7E) return false;
    *key = uint8_t(name[0]);
    return true;
}

uint16_t key_script_poll() {
    if (next == count || keys[next].at > virtual_clock_microseconds()) return 0;
    return keys[next++].key;
}

uint64_t key_script_next_at() { return next == count ? UINT64_MAX : keys[next].at; }
bool key_script_done() { return next == count; }
