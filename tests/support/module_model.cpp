/*
 * Keeps the state a sound module would hold after a run of MIDI messages, and reads a song file
 * into the messages that feed it. Whole messages go through module_take; module_take_stream cuts a
 * byte stream into messages for it, and module_at feeds it a file's events up to a tick.
 * module_view writes a state out as text, putting the default where a controller is still -1, so
 * that one left alone and one set to its default read the same.
 */
#include "tests/support/module_model.h"

#include <stdio.h>

#include <algorithm>

namespace {

// GM System On (and GM2's), the GS reset and system mode set, XG System On
// and all-parameters reset, whatever the device number.
bool is_reset(const Bytes& m) {
    // Past the end this gives -1, which equals no byte, so a message cut short before a compared
    // byte is no reset.
    auto at = [&](size_t i) { return i < m.size() ? m[i] : -1; };
    if (at(1) == 0x7E) return at(3) == 0x09 && (at(4) == 0x01 || at(4) == 0x03);
    if (at(1) == 0x41)
        return at(3) == 0x42 && at(4) == 0x12 && (at(5) == 0x40 || at(5) == 0x00) && at(6) == 0x00 && at(7) == 0x7F;
    // Only the high half of the third byte is compared; the low half is the device number, so 10
    // to 1F all match.
    if (at(1) == 0x43)
        return (at(2) & 0xF0) == 0x10 && at(3) == 0x4C && at(4) == 0 && at(5) == 0 && (at(6) == 0x7E || at(6) == 0x7F);
    return false;
}

// Applies one control change. The early returns keep mode messages, increments and data entry out
// of cc[], so what is stored there is plain controller values and the parameter selectors.
void controller(ModuleState::Channel& ch, int k, int v) {
    if (k == 121) {  // Reset All Controllers
        // Volume, pan, bank and parameter values already stored stay. The selectors 98 to 101 go
        // back to unset, which data entry below takes as 127:127, so it changes nothing until a
        // selector is written again.
        for (int r : {1, 11, 64, 65, 66, 67, 98, 99, 100, 101}) ch.cc[r] = -1;
        ch.bend_lsb = ch.bend_msb = ch.pressure = -1;
        return;
    }
    if (k == 126 || k == 127) {  // Mono Mode On (its channel count), Poly Mode On
        ch.mono = k == 126 ? v : -1;
        return;
    }
    if (k >= 120 || k == 96 || k == 97) return;
    if (k == 6 || k == 38) {
        if (ch.selected_kind < 0) return;
        int msb = ch.cc[ch.selected_kind == 0 ? 101 : 99], lsb = ch.cc[ch.selected_kind == 0 ? 100 : 98];
        // A selector never written counts as 127. Only 127:127 selects nothing; one half at 127
        // still names a parameter.
        if (msb < 0) msb = 127;
        if (lsb < 0) lsb = 127;
        if (msb == 127 && lsb == 127) return;
        auto key = std::make_tuple(ch.selected_kind, msb, lsb);
        // emplace adds an entry only when the key is new, so controllers 6 and 38 fill the two
        // halves of one value: with 0:0 selected, 6=12 stores 12:-1, and 38=50 then makes it
        // 12:50.
        auto it = ch.parameters.emplace(key, std::make_pair(-1, -1)).first;
        (k == 6 ? it->second.first : it->second.second) = v;
        return;
    }
    // The pair written last decides where data entry goes, though the numbers of both pairs stay
    // in cc[].
    if (k >= 98 && k <= 101) ch.selected_kind = k <= 99 ? 1 : 0;
    ch.cc[k] = v;
}

int or_default(int v, int d) { return v < 0 ? d : v; }

int controller_default(int k) {
    switch (k) {
        case 7: return 100;
        case 8: case 10: return 64;
        case 11: return 127;
        case 91: return 40;
        default: return (k >= 71 && k <= 79) ? 64 : (k >= 98 && k <= 101) ? 127 : 0;
    }
}

// The registered parameters a reset sets: bend range, fine and coarse tuning.
bool parameter_default(const std::tuple<int, int, int>& p, std::pair<int, int>* value) {
    if (std::get<0>(p) != 0 || std::get<1>(p) != 0) return false;
    int lsb = std::get<2>(p);
    if (lsb == 0) *value = {2, 0};
    else if (lsb == 1 || lsb == 2) *value = {64, 0};
    else return false;
    return true;
}

// Reads four bytes, high byte first, without a bounds check: the caller makes sure that at + 3
// lies inside the file.
uint32_t be32(const Bytes& f, size_t at) {
    return uint32_t(f[at]) << 24 | uint32_t(f[at + 1]) << 16 | uint32_t(f[at + 2]) << 8 | f[at + 3];
}

}  // namespace

void module_take(ModuleState& module, const Bytes& m) {
    if (m.empty()) return;
    uint8_t status = m[0];
    if (status == 0xF0) {
        if (is_reset(m)) {
            // A fresh state also empties the list of exclusives, so the reset has to be added
            // after this, not before.
            module = ModuleState();
            module.exclusives.push_back(m);
        } else {
            module.exclusives.push_back(m);
        }
        return;
    }
    if (status < 0x80 || status >= 0xF0) return;
    ModuleState::Channel& ch = module.channels[status & 15];
    int d1 = m.size() > 1 ? m[1] : -1, d2 = m.size() > 2 ? m[2] : -1;
    switch (status >> 4) {
        case 0xB:
            if (d2 >= 0) controller(ch, d1, d2);
            break;
        case 0xC:
            ch.program = d1;
            // A bank number takes effect only with a program change: B0 00 08 alone changes just
            // cc[0], and a following C0 05 records program 5 with bank 8.
            ch.program_bank_msb = ch.cc[0];
            ch.program_bank_lsb = ch.cc[32];
            break;
        case 0xD: ch.pressure = d1; break;
        case 0xE:
            ch.bend_lsb = d1;
            ch.bend_msb = d2;
            break;
        default: break;
    }
}

void module_take_stream(ModuleState& module, const Bytes& stream) {
    Bytes message;
    for (uint8_t b : stream) {
        // F7 has to be tested ahead of the other status bytes, or it would start a message of its
        // own and the exclusive it ends would be lost.
        if (b == 0xF7 && !message.empty() && message[0] == 0xF0) {
            message.push_back(b);
            module_take(module, message);
            message.clear();
            continue;
        }
        // A status byte starts afresh, so an unfinished message before it is dropped; data bytes
        // with no status before them are ignored.
        if (b >= 0x80) {
            message = {b};
        } else if (!message.empty()) {
            message.push_back(b);
        }
        if (!message.empty() && message[0] >= 0x80 && message[0] < 0xF0) {
            // Program change and channel pressure (C0 to DF) carry one data byte, the other
            // channel messages two.
            size_t whole = (message[0] >= 0xC0 && message[0] < 0xE0) ? 2 : 3;
            if (message.size() == whole) {
                module_take(module, message);
                message.resize(1);  // running status would repeat it; the player always sends one
            }
        }
    }
}

std::string module_view(const ModuleState& module) {
    std::string out;
    char text[64];
    for (int c = 0; c < 16; ++c) {
        const ModuleState::Channel& ch = module.channels[c];
        snprintf(text, sizeof text, "ch%d program %d bank %d:%d", c + 1, or_default(ch.program, 0),
                 or_default(ch.program_bank_msb, 0), or_default(ch.program_bank_lsb, 0));
        out += text;
        for (int k = 0; k < 120; ++k) {
            // Data entry, increments and the selectors are no settings in themselves; the selected
            // parameter and the stored values are printed further down.
            if (k == 6 || k == 38 || (k >= 96 && k <= 101)) continue;
            int v = or_default(ch.cc[k], controller_default(k));
            if (v != controller_default(k)) {
                snprintf(text, sizeof text, " cc%d=%d", k, v);
                out += text;
            }
        }
        snprintf(text, sizeof text, " bend %d:%d pressure %d", or_default(ch.bend_lsb, 0), or_default(ch.bend_msb, 64),
                 or_default(ch.pressure, 0));
        out += text;
        if (ch.mono >= 0) {
            snprintf(text, sizeof text, " mono %d", ch.mono);
            out += text;
        }
        // The parameter that data entry would change now.
        int kind = ch.selected_kind;
        int msb = kind < 0 ? 127 : or_default(ch.cc[kind == 0 ? 101 : 99], 127);
        int lsb = kind < 0 ? 127 : or_default(ch.cc[kind == 0 ? 100 : 98], 127);
        if (msb != 127 || lsb != 127) {
            snprintf(text, sizeof text, " selected %s %d:%d", kind == 0 ? "rpn" : "nrpn", msb, lsb);
            out += text;
        }
        for (const auto& p : ch.parameters) {
            std::pair<int, int> d, v = p.second;
            // A half never written takes its default where one is known: a bend range of 2:-1
            // becomes 2:0, equals the default and is left out. Parameters without a known default
            // are printed as stored, -1 included.
            bool known = parameter_default(p.first, &d);
            if (known) v = {or_default(v.first, d.first), or_default(v.second, d.second)};
            if (known && v == d) continue;
            snprintf(text, sizeof text, " %s %d:%d=%d:%d", std::get<0>(p.first) == 0 ? "rpn" : "nrpn",
                     std::get<1>(p.first), std::get<2>(p.first), v.first, v.second);
            out += text;
        }
        out += "\n";
    }
    for (const Bytes& e : module.exclusives) out += "exclusive " + hex_text(e) + "\n";
    return out;
}

// Reads the tracks one after the other, then merges them with a sort. A file too short for its
// header gives no events, and a chunk that claims to run past the end of the file is cut there.
std::vector<SongEvent> song_events(const Bytes& file) {
    std::vector<SongEvent> events;
    size_t base = file.size() >= 4 && std::equal(file.begin(), file.begin() + 4, "MThd") ? 0 : 128;
    if (file.size() < base + 14) return events;
    int format = file[base + 8] << 8 | file[base + 9];
    int tracks = file[base + 10] << 8 | file[base + 11];
    // The first track is found by the header's own length, so a header longer than six bytes is
    // skipped whole.
    size_t at = base + 8 + be32(file, base + 4);
    // A format 2 song's tracks play in turn: each starts in the tick after the
    // last event of the one before.
    uint32_t offset = 0;
    for (int t = 0; t < tracks && t < 32 && at + 8 <= file.size(); ++t) {
        size_t end = std::min(file.size(), at + 8 + be32(file, at + 4));
        size_t p = at + 8;
        // The next chunk is placed by this one's declared length, even when End of Track stops the
        // reading earlier.
        at = at + 8 + be32(file, at + 4);
        uint32_t tick = format == 2 ? offset : 0;
        uint8_t running = 0;
        size_t first_event = events.size();
        auto take = [&]() -> int { return p < end ? file[p++] : -1; };
        auto varlen = [&]() {
            uint32_t v = 0;
            int b;
            do {
                // Seven bits a byte, high ones first, while the top bit is set: 83 60 gives 3 << 7
                // | 0x60 = 480. At the end of the track the value read so far is returned.
                b = take();
                if (b < 0) break;
                v = v << 7 | uint32_t(b & 0x7F);
            } while (b & 0x80);
            return v;
        };
        while (p < end) {
            tick += varlen();
            // End of Track is not recorded, so the delta time before it does not delay the next
            // track of a format 2 song.
            if (p + 1 < end && file[p] == 0xFF && file[p + 1] == 0x2F) break;
            int b = take();
            if (b < 0) break;
            Bytes m;
            if (b < 0x80 || b < 0xF0) {
                // Running status: after 90 3C 40, an event of just 3E 40 becomes 90 3E 40. Data
                // before any status gets status 0, which module_take ignores.
                if (b >= 0x80) running = uint8_t(b);
                m.push_back(running);
                if (b < 0x80) m.push_back(uint8_t(b));
                size_t whole = (running >= 0xC0 && running < 0xE0) ? 2 : 3;
                while (m.size() < whole && p < end) m.push_back(file[p++]);
            } else if (b == 0xF0 || b == 0xF7) {
                uint32_t n = varlen();
                // The file stores F0, a length, then the rest. The length is left out here, so F0
                // 05 7E 7F 09 01 F7 becomes F0 7E 7F 09 01 F7, the form is_reset compares.
                if (b == 0xF0) m.push_back(0xF0);
                for (uint32_t i = 0; i < n && p < end; ++i) m.push_back(file[p++]);
                if (b == 0xF7) continue;  // an escape: not a whole message the model takes
            } else if (b == 0xFF) {
                m = {0xFF, uint8_t(take())};
                uint32_t n = varlen();
                for (uint32_t i = 0; i < n && p < end; ++i) m.push_back(file[p++]);
            } else {
                m.push_back(uint8_t(b));
                int data = b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
                for (int i = 0; i < data && p < end; ++i) m.push_back(file[p++]);
            }
            events.push_back(SongEvent{tick, t, m});
        }
        // The list is still unsorted, so its last event is this track's. If that is at tick 50,
        // the next track starts at 51; a track without events leaves the offset as it was.
        if (events.size() > first_event) offset = events.back().tick + 1;
    }
    // The sort must be stable: events of one track at the same tick keep their order, on which a
    // bank select before its program change depends.
    std::stable_sort(events.begin(), events.end(), [](const SongEvent& a, const SongEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    return events;
}

ModuleState module_at(const Bytes& file, uint32_t tick, const Bytes& first) {
    ModuleState module;
    if (!first.empty()) module_take(module, first);
    // Events due at `tick` itself are not applied yet.
    for (const SongEvent& e : song_events(file))
        if (e.tick < tick && e.message[0] != 0xFF) module_take(module, e.message);
    return module;
}
