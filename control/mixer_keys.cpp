// The mixer's keys, while a song plays and while the monitor runs: the
// channel cursor and the settings asked for anew.
#include "control/control.h"
#include "sequencer/mixer.h"

// Turns a key into a cursor move or a changed copy of the asked-for settings; the song loop tries
// its own keys only when take_mixer_key returns false.
uint8_t mixer_cursor;

static int16_t clamped(int16_t value, int16_t low, int16_t high) { return value < low ? low : value > high ? high : value; }

bool take_mixer_key(uint16_t key) {
    MixerSettings m = mixer_asked();
    uint16_t bit = uint16_t(1u << mixer_cursor);
    switch (key) {
        // Adding 15 steps back without going negative: from 0 the cursor wraps to 15.
        case plat_key_up: mixer_cursor = uint8_t((mixer_cursor + 15) % 16); return true;
        case plat_key_down: mixer_cursor = uint8_t((mixer_cursor + 1) % 16); return true;
        case 'm': case 'M': m.muted ^= bit; break;
        case 's': case 'S': m.solo ^= bit; break;
        case '[': case ']':
            m.transpose = int8_t(clamped(int16_t(m.transpose + (key == ']' ? 1 : -1)), -mixer_transpose_limit,
                                         mixer_transpose_limit));
            break;
        case '-': case '+': case '=':
            // Summed signed and clamped before narrowing, so a step below 0 gives 0 instead of
            // wrapping high.
            m.volume = uint8_t(clamped(int16_t(m.volume + (key == '-' ? -mixer_volume_step : mixer_volume_step)), 0,
                                       mixer_volume_limit));
            break;
        default: return false;
    }
    // A key at a limit asks for nothing new, yet still counts as taken.
    if (!mixer_same(m, mixer_asked())) mixer_ask(m);
    return true;
}
