// A sound module as the tests' reference, written apart from the player: what
// a module that takes every message it is sent holds afterwards. Fed with the
// events of a song up to a moment, it says what the module should hold there;
// fed with the bytes the player sent, what the module was told. Notes are
// nothing it keeps.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/smf.h"

struct ModuleState {
    struct Channel {
        int cc[128];  // -1: never set since the last reset
        int program = -1;
        int program_bank_msb = -1, program_bank_lsb = -1;  // controllers 0 and 32 when the program changed
        int bend_lsb = -1, bend_msb = -1;
        int pressure = -1;
        int selected_kind = -1;  // 0 registered, 1 non-registered: the pair written last
        int mono = -1;           // Mono Mode's channel count; -1 poly, as after a reset
        std::map<std::tuple<int, int, int>, std::pair<int, int>> parameters;  // (kind, MSB, LSB) -> value MSB, LSB
        Channel() {
            for (int& v : cc) v = -1;
        }
    };
    Channel channels[16];
    std::vector<Bytes> exclusives;  // since the last reset, that one first
};

// One whole message: a channel message with its status, or F0 ... F7.
void module_take(ModuleState& module, const Bytes& message);
// A byte stream as it goes out on the line: a status byte before every
// channel message, exclusive messages from F0 to F7.
void module_take_stream(ModuleState& module, const Bytes& stream);
// What the module holds, the defaults of a reset module filled in where
// nothing was set, one line a channel and one an exclusive message: equal
// for two modules that hold the same.
std::string module_view(const ModuleState& module);

// A song's events that reach the module, by the tick they are due at and the
// order they go out in (tick, then track, then place in the track). The file
// is taken as the player takes it (a header behind a 128-byte prefix, at most
// 32 tracks, each ending at End of Track or its chunk's end).
struct SongEvent {
    uint32_t tick;
    int track;
    Bytes message;  // a channel message with its status, F0 ..., or a meta event FF type data
};
std::vector<SongEvent> song_events(const Bytes& file);
// The module after every channel and exclusive message due before `tick`,
// behind `first` (a reset the player sends before the song), if any.
ModuleState module_at(const Bytes& file, uint32_t tick, const Bytes& first = {});
