#include "sequencer/chase.h"

#include <string.h>

#include "midi_out/midi_out.h"
#include "platform/platform.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/track_step.h"

namespace {

// ---- A worked-out target, one block ------------------------------------------
// Values are 0 to 127; a value the song has not set since its last reset is
// `unset`, and the module is taken to hold its default there.
constexpr uint8_t unset = 0xFF;
constexpr uint32_t no_offset = 0xFFFFFFFFu;  // the reset of the options, not in the song
// A channel's record: its controllers, then these slots.
enum : uint8_t {
    slot_program = 128,
    slot_program_bank = 129,  // MSB, LSB: the bank when the program changed
    slot_bend = 131,          // LSB, MSB
    slot_pressure = 133,
    slot_last_kind = 134,     // the parameter kind selected last
    slots = 135,
};
enum : uint16_t {
    mark_bytes = 17,  // a bit for each slot but the last kind
    at_marks = 16 * slots,
    // Parameters: channel | kind << 4 | mark << 5, number MSB, LSB, value MSB, LSB.
    param_bytes = 5,
    max_params = 128,
    at_params = at_marks + 16 * mark_bytes,
    cursor_bytes = 14,  // wait, the event's offset in the image, running status, bytes left
    at_cursors = at_params + max_params * param_bytes,
    at_tempo = at_cursors + max_tracks * cursor_bytes,
    at_tick = at_tempo + 4,
    at_counts = at_tick + 4,  // 8 bytes
    at_mask = at_counts + 8,
    at_later = at_mask + 4,  // the tracks of a format 2 song still to play in turn
    at_flags = at_later + 4,
    at_param_count = at_flags + 1,
    at_exclusive_count = at_param_count + 1,  // 2 bytes
    // Exclusive messages to send: the offset of their data in the image, and
    // its length.
    exclusive_bytes = 6,
    at_exclusives = at_exclusive_count + 2,
};
enum : uint8_t { flag_ended = 1, flag_full = 2 };
enum : uint8_t { registered = 0, non_registered = 1 };

// Out of line: on the PC each one is a far access of its own.
__attribute__((noinline)) uint8_t get8(ImagePos b, uint16_t at) { return image_peek(image_step(b, at)); }
__attribute__((noinline)) void put8(ImagePos b, uint16_t at, uint8_t v) { image_poke(image_step(b, at), v); }
uint32_t get32(ImagePos b, uint16_t at) {
    uint32_t v = 0;
    for (uint8_t i = 4; i-- > 0;) v = v << 8 | get8(b, uint16_t(at + i));
    return v;
}
void put32(ImagePos b, uint16_t at, uint32_t v) {
    for (uint8_t i = 0; i < 4; ++i, v >>= 8) put8(b, uint16_t(at + i), uint8_t(v));
}
uint16_t get16(ImagePos b, uint16_t at) { return uint16_t(get8(b, at) | get8(b, uint16_t(at + 1)) << 8); }
void put16(ImagePos b, uint16_t at, uint16_t v) {
    put8(b, at, uint8_t(v));
    put8(b, uint16_t(at + 1), uint8_t(v >> 8));
}
void fill(ImagePos b, uint16_t at, uint16_t count, uint8_t v) {
    for (uint16_t i = 0; i < count; ++i) put8(b, uint16_t(at + i), v);
}
uint16_t slot_at(uint8_t ch, uint8_t slot) { return uint16_t(ch * slots + slot); }
// Exclusive entry `index` of a block, as a block of its own.
ImagePos exclusive_entry(ImagePos b, uint16_t index) {
    return image_step(b, at_exclusives + uint32_t(index) * exclusive_bytes);
}

uint8_t resolve(uint8_t v, uint8_t fallback) { return v == unset ? fallback : v; }

// What a module holds for a controller after a reset.
uint8_t controller_default(uint8_t k) {
    if (k == 7) return 100;                         // volume
    if (k == 8 || k == 10) return 64;               // balance, pan
    if (k == 11) return 127;                        // expression
    if (k == 91) return 40;                         // reverb send
    if (k >= 71 && k <= 79) return 64;              // sound controllers: no change
    if (k >= 98 && k <= 101) return 127;            // no parameter selected
    return 0;
}

// What a module holds for a registered parameter after a reset: the bend
// range of two semitones, fine and coarse tuning at their centre. Others are
// not known and are not restored.
bool parameter_default(uint8_t kind, uint8_t msb, uint8_t lsb, uint8_t* value_msb, uint8_t* value_lsb) {
    if (kind != registered || msb != 0 || lsb > 2) return false;
    *value_msb = lsb == 0 ? 2 : 64;
    *value_lsb = 0;
    return true;
}

struct ChaseMemory {
    const SongFile* song;
    uint16_t capacity;  // exclusive messages a target can list
    ImagePos seek, loop;
};
ChaseMemory memory;

uint32_t block_size() { return at_exclusives + uint32_t(memory.capacity) * exclusive_bytes; }

// Room for the exclusive messages a list may hold: at most one for every F0
// byte of the image (every exclusive message starts with one), and the reset
// of the options.
uint32_t exclusives_room(const SongFile& song) {
    uint32_t count = 1;
    for (ImageReader r = song_whole_image(&song); !reader_done(r);)
        if (reader_take(r) == 0xF0) ++count;
    return count;
}

// ---- The walk: the song's passes without sending -----------------------------
enum WalkMode : uint8_t {
    walk_plain,       // the values follow the song
    walk_marking,     // and each one the song touches is marked to send
    walk_marks_only,  // the values stay; what the song touches is marked
};

struct Walk {
    ImagePos block;
    TrackCursor cursors[max_tracks];
    uint32_t mask;
    uint32_t later;  // a format 2 song's tracks still to play, one after another
    uint32_t tempo, tick_counts;
    uint64_t time;    // timer counts to the last pass walked, at the song's own tempo
    uint32_t passes;  // ticks walked
    WalkMode mode;
    bool collect;      // the exclusive messages go on the list
    bool list_reset;   // the list starts with a reset
    bool reset_after;  // a reset came while only marking
    uint32_t reset_offset;  // where the first of them is in the image, and its length
    uint16_t reset_length;
    uint16_t exclusives;
    uint8_t params;
    // Controllers 98 to 101 as walked, and the parameter kind selected last.
    uint8_t selection[16][5];
    bool find_loop;
    uint32_t loop_start, loop_end;
};

bool updating(const Walk& w) { return w.mode != walk_marks_only; }
bool marking(const Walk& w) { return w.mode != walk_plain; }

// Every channel's values as after a reset: nothing set, nothing marked.
void clear_channels(Walk& w) {
    fill(w.block, 0, at_marks, unset);
    fill(w.block, at_marks, 16 * mark_bytes, 0);
    w.params = 0;
    memset(w.selection, unset, sizeof w.selection);
}

// A slot of a channel takes the song's value (updating), and is marked to be
// sent (marking).
void set_slot(Walk& w, uint8_t ch, uint8_t slot, uint8_t v) {
    if (updating(w)) put8(w.block, slot_at(ch, slot), v);
    if (!marking(w)) return;
    uint16_t at = uint16_t(at_marks + ch * mark_bytes + slot / 8);
    put8(w.block, at, uint8_t(get8(w.block, at) | 1u << (slot & 7)));
}

// The parameter entry of a channel, kind and number, made if it is new; -1
// when the table is full.
int find_param(Walk& w, uint8_t ch, uint8_t kind, uint8_t msb, uint8_t lsb) {
    uint8_t head = uint8_t(ch | kind << 4);
    uint16_t at = at_params;
    for (uint8_t i = 0; i < w.params; ++i, at = uint16_t(at + param_bytes))
        if ((get8(w.block, at) & 0x1F) == head && get8(w.block, uint16_t(at + 1)) == msb &&
            get8(w.block, uint16_t(at + 2)) == lsb)
            return i;
    if (w.params == max_params) return -1;
    put8(w.block, at, head);
    put8(w.block, uint16_t(at + 1), msb);
    put8(w.block, uint16_t(at + 2), lsb);
    fill(w.block, uint16_t(at + 3), 2, unset);
    return w.params++;
}

// Data entry (controller 6, or 38 for the low half) into the parameter selected.
void enter_data(Walk& w, uint8_t ch, bool low, uint8_t v) {
    const uint8_t* sel = w.selection[ch];
    uint8_t kind = sel[4];
    if (kind == unset) return;
    uint8_t msb = resolve(sel[kind == registered ? 3 : 1], 127);
    uint8_t lsb = resolve(sel[kind == registered ? 2 : 0], 127);
    if (msb == 127 && lsb == 127) return;  // no parameter selected
    int i = find_param(w, ch, kind, msb, lsb);
    if (i < 0) return;  // more parameters than the table holds: this one is not chased
    uint16_t at = uint16_t(at_params + i * param_bytes);
    if (updating(w)) put8(w.block, uint16_t(at + (low ? 4 : 3)), v);
    if (marking(w)) put8(w.block, at, uint8_t(get8(w.block, at) | 0x20));
}

// Reset All Controllers, as the module takes it: modulation, expression, the
// pedals, the parameter selection, bend and pressure go back to their defaults.
void reset_controllers(Walk& w, uint8_t ch) {
    static const uint8_t reset[] = {1, 11, 64, 65, 66, 67, 98, 99, 100, 101, slot_bend, slot_bend + 1, slot_pressure};
    for (uint8_t k : reset) set_slot(w, ch, k, unset);
    memset(w.selection[ch], unset, 4);
}

void walk_controller(Walk& w, uint8_t ch, uint8_t k, uint8_t v) {
    if (k == 111 && w.find_loop && w.loop_start == no_offset) w.loop_start = w.passes - 1;
    if (k >= 120) {
        if (k == 121) reset_controllers(w, ch);
        return;  // the other channel mode messages hold no value to chase
    }
    if (k == 96 || k == 97) return;  // a step of a parameter, as a note is a step of the music
    if (k == 6 || k == 38) return enter_data(w, ch, k == 38, v);
    if (k >= 98 && k <= 101) {
        w.selection[ch][k - 98] = v;
        w.selection[ch][4] = k <= 99 ? non_registered : registered;
        if (updating(w)) put8(w.block, slot_at(ch, slot_last_kind), w.selection[ch][4]);
    }
    set_slot(w, ch, k, v);
}

__attribute__((noinline)) void walk_channel(Walk& w, uint8_t status, uint8_t d1, uint8_t d2) {
    if (status < 0x80 || (d1 | d2) >= 0x80) return;  // no status yet, or data the module does not take
    uint8_t ch = status & 0x0F;
    switch (status >> 4) {
        case 0xB: walk_controller(w, ch, d1, d2); break;
        case 0xC:
            if (updating(w)) {
                put8(w.block, slot_at(ch, slot_program_bank), get8(w.block, slot_at(ch, 0)));
                put8(w.block, slot_at(ch, slot_program_bank + 1), get8(w.block, slot_at(ch, 32)));
            }
            set_slot(w, ch, slot_program, d1);
            break;
        case 0xD: set_slot(w, ch, slot_pressure, d1); break;
        case 0xE:
            set_slot(w, ch, slot_bend, d1);
            set_slot(w, ch, slot_bend + 1, d2);
            break;
        default: break;  // notes are never replayed
    }
}

void append_exclusive(Walk& w, uint32_t offset, uint16_t length) {
    if (w.exclusives >= memory.capacity) return;
    ImagePos entry = exclusive_entry(w.block, w.exclusives++);
    put32(entry, 0, offset);
    put16(entry, 4, length);
}

void walk_exclusive(Walk& w, const ImageReader& data, uint16_t length) {
    if (exclusive_is_reset(data, length)) {
        if (!updating(w)) {
            if (!w.reset_after) {
                w.reset_offset = image_distance(memory.song->image, data.pos);
                w.reset_length = length;
            }
            w.reset_after = true;
            memset(w.selection, unset, sizeof w.selection);
            return;
        }
        clear_channels(w);
        if (w.collect) {
            w.exclusives = 0;
            w.list_reset = true;
        }
    }
    if (w.collect && updating(w)) append_exclusive(w, image_distance(memory.song->image, data.pos), length);
}

bool text_is(const ImageReader& text, uint16_t length, const char* word) {
    uint16_t n = uint16_t(strlen(word));
    if (length != n || text.left < n) return false;
    for (uint16_t i = 0; i < n; ++i) {
        uint8_t c = reader_peek(text, i);
        if (c >= 'A' && c <= 'Z') c = uint8_t(c + 32);
        if (c != uint8_t(word[i])) return false;
    }
    return true;
}

void walk_marker(Walk& w, const ImageReader& text, uint16_t length) {
    if (!w.find_loop) return;
    if (w.loop_start == no_offset && text_is(text, length, "loopstart")) w.loop_start = w.passes - 1;
    else if (w.loop_start != no_offset && w.loop_end == no_offset && w.passes - 1 > w.loop_start &&
             text_is(text, length, "loopend"))
        w.loop_end = w.passes - 1;
}

__attribute__((noinline)) uint8_t take(ImageReader& r) { return reader_take(r); }
__attribute__((noinline)) uint32_t take_varlen(ImageReader& r) { return reader_take_varlen(r); }
uint16_t take_length(ImageReader& r) { return uint16_t(take_varlen(r)); }

// The walk's sink: each event is recorded as what it leaves the module
// holding, and nothing is sent. Its steps are out of line: the sequencer's
// own are inlined for speed, the walk's need only be small.
bool walk_track(Walk& w, TrackCursor& cursor);

struct WalkSink {
    Walk& w;
    static bool stop() { return false; }
    __attribute__((noinline)) uint32_t channel(ImageReader& r, uint32_t bytes, uint8_t status, uint16_t data_at) {
        uint16_t length = channel_message_length(r, status, data_at);
        // A message cut by the end of the track is not chased.
        if (length == data_at + midi_channel_data_bytes(status)) {
            uint8_t d1 = uint8_t(bytes >> (8 * data_at));
            walk_channel(w, status, d1, length > data_at + 1 ? uint8_t(bytes >> (8 * (data_at + 1))) : 0);
        }
        reader_step_near(r, length);
        return take_varlen(r);
    }
    __attribute__((noinline)) void other(ImageReader& r, uint8_t b) {
        if (b == 0xFF) {
            uint8_t type = take(r);
            uint16_t length = take_length(r);
            ImageReader data = r;
            if (type == 0x51 && data.left >= 3) {
                w.tempo = tempo_event_value(data);
                w.tick_counts = song_tick_counts_at(w.tempo, memory.song->time_base);
            } else if (type == 0x06) {
                walk_marker(w, data, length);
            }
            reader_skip(r, length);
        } else if (b == 0xF0) {
            uint16_t length = take_length(r);
            walk_exclusive(w, r, r.left < length ? uint16_t(r.left) : length);
            reader_skip(r, length);
        } else if (b == 0xF7) {
            reader_skip(r, take_length(r));  // an escape is sent as it stands; nothing to chase
        } else {
            reader_skip(r, midi_common_data_bytes(b));
        }
    }
    static bool holds() { return false; }  // the walk's time is the song's, holds apart
    static void broke_off() {}
    void start_tempo() {
        w.tempo = 500000;
        w.tick_counts = song_tick_counts_at(w.tempo, memory.song->time_base);
    }
    bool step(TrackCursor* cursor) { return walk_track(w, *cursor); }
};

__attribute__((noinline)) bool walk_track(Walk& w, TrackCursor& cursor) {
    WalkSink sink{w};
    return step_track(&cursor, sink);
}

void walk_pass(Walk& w) {
    w.time += w.tick_counts;
    ++w.passes;
    WalkSink sink{w};
    for (int i = 0; i < max_tracks; ++i) {
        uint32_t bit = uint32_t(1) << i;
        if ((w.mask & bit) && walk_track(w, w.cursors[i])) w.mask &= ~bit;
    }
    int slot;
    if (w.mask == 0) w.mask = start_later_track(w.cursors, w.later, sink, slot);
}

// Passes ahead in which every track only waits (0: one is due).
__attribute__((noinline)) uint32_t walk_idle(const Walk& w) { return idle_ticks_ahead(w.cursors, w.mask); }

__attribute__((noinline)) void walk_jump(Walk& w, uint32_t passes) {
    w.time += uint64_t(passes) * w.tick_counts;
    w.passes += passes;
    pass_idle_track_ticks(w.cursors, w.mask, passes);
}

// Walks until `tick` ticks are behind, or the song has ended.
void walk_to_tick(Walk& w, uint32_t tick) {
    while (w.mask != 0 && w.passes < tick) {
        uint32_t idle = walk_idle(w), left = tick - w.passes;
        if (idle != 0) walk_jump(w, idle < left ? idle : left);
        else walk_pass(w);
    }
}

// Walks every tick that starts at or before `moment`: false when the song
// ends first.
bool walk_to_moment(Walk& w, uint64_t moment) {
    while (w.mask != 0) {
        if (w.time + w.tick_counts > moment) return true;
        uint32_t idle = walk_idle(w);
        if (idle == 0) {
            walk_pass(w);
            continue;
        }
        uint64_t room = moment - w.time;  // at least one tick
        uint32_t fit;
        if (uint64_t(idle) * w.tick_counts <= room) fit = idle;
        else if ((room >> 32) == 0) fit = uint32_t(room) / w.tick_counts;
        else fit = 0xFFFFFFFFu / w.tick_counts;
        walk_jump(w, fit);
    }
    return false;
}

void walk_begin(Walk& w, ImagePos block) {
    w.block = block;
    start_track_cursors(w.cursors, *memory.song);
    FirstTracks first = first_tracks(*memory.song);
    w.mask = first.active;
    w.later = first.later;
    w.tempo = 500000;  // 120 beats a minute until the song's first tempo
    w.tick_counts = song_tick_counts_at(w.tempo, memory.song->time_base);
    w.time = 0;
    w.passes = 0;
    w.mode = walk_plain;
    w.collect = false;
    w.list_reset = false;
    w.reset_after = false;
    w.exclusives = 0;
    w.find_loop = false;
    w.loop_start = w.loop_end = no_offset;
    clear_channels(w);
}

// The list from the song's start: the reset of the options is its first message.
void collect_from_start(Walk& w) {
    w.collect = true;
    if (transport.settings.reset != reset_none) {
        append_exclusive(w, no_offset, 0);
        w.list_reset = true;
    }
}

uint32_t image_offset(ImagePos pos) { return image_is_null(pos) ? no_offset : image_distance(memory.song->image, pos); }

// The position reached: the tracks, the tempo and where the song stands.
void save_position(const Walk& w) {
    for (int i = 0; i < max_tracks; ++i) {
        const TrackCursor& c = w.cursors[i];
        uint16_t at = uint16_t(at_cursors + i * cursor_bytes);
        put32(w.block, at, c.wait_ticks);
        put32(w.block, uint16_t(at + 4), image_offset(c.next_event));
        put16(w.block, uint16_t(at + 8), c.running_status);
        put32(w.block, uint16_t(at + 10), c.bytes_left);
    }
    put32(w.block, at_tempo, w.tempo);
    put32(w.block, at_tick, w.passes);
    put32(w.block, at_counts, uint32_t(w.time));
    put32(w.block, at_counts + 4, uint32_t(w.time >> 32));
    put32(w.block, at_mask, w.mask);
    put32(w.block, at_later, w.later);
}

// Back to before the song's first reset, once the module has had it: the
// module cannot be told to forget what came after but by a reset, so the
// chase starts with that one, as it would with the reset of the options.
void reset_first(Walk& w) {
    if (w.list_reset || !w.reset_after || w.exclusives >= memory.capacity) return;
    for (uint16_t i = w.exclusives; i > 0; --i) {
        ImagePos to = exclusive_entry(w.block, i), from = exclusive_entry(w.block, uint16_t(i - 1));
        for (uint8_t j = 0; j < exclusive_bytes; ++j) put8(to, j, get8(from, j));
    }
    ++w.exclusives;
    ImagePos entry = exclusive_entry(w.block, 0);
    put32(entry, 0, w.reset_offset);
    put16(entry, 4, w.reset_length);
    w.list_reset = true;
}

void finish(const Walk& w, bool ended) {
    uint8_t flags = uint8_t((ended ? flag_ended : 0) | (w.list_reset || w.reset_after ? flag_full : 0));
    put8(w.block, at_flags, flags);
    put8(w.block, at_param_count, w.params);
    put16(w.block, at_exclusive_count, w.exclusives);
}

// ---- Sending -----------------------------------------------------------------
// Out of line: the chase is no per-byte path, and each byte inlined costs room.
__attribute__((noinline)) void send(uint8_t byte) { midi_send(byte); }

__attribute__((noinline)) void send_controller(uint8_t ch, uint8_t k, uint8_t v) {
    send(uint8_t(0xB0 | ch));
    send(k);
    send(v);
}

void send_exclusive(ImagePos b, uint16_t index) {
    ImagePos entry = exclusive_entry(b, index);
    uint32_t offset = get32(entry, 0);
    uint16_t length = get16(entry, 4);
    if (offset == no_offset) {
        const uint8_t* bytes;
        uint16_t reset_length = reset_message(transport.settings.reset, &bytes);
        send_exclusive_bytes(bytes, reset_length);
    } else {
        send_exclusive_of_song(ImageReader{image_step(memory.song->image, offset), length}, length);
    }
}

// One channel of a target as the pass sends it: its record and its marks.
struct ChannelToSend {
    uint8_t ch;
    bool full;  // the module was reset: every value set goes out
    uint8_t slot[slots];
    uint8_t marks[mark_bytes];
};

bool needed(const ChannelToSend& c, uint8_t s) {
    return ((c.marks[s / 8] >> (s & 7)) & 1) || (c.full && c.slot[s] != unset);
}

// The parameters of the channel that the module has to be told; returns the
// kinds sent (bit 0 registered, bit 1 non-registered).
uint8_t send_params(ImagePos b, const ChannelToSend& c) {
    uint8_t kinds = 0;
    uint8_t count = get8(b, at_param_count);
    for (uint16_t i = 0, at = at_params; i < count; ++i, at = uint16_t(at + param_bytes)) {
        uint8_t e[param_bytes];
        for (uint8_t j = 0; j < param_bytes; ++j) e[j] = get8(b, uint16_t(at + j));
        if ((e[0] & 0x0F) != c.ch) continue;
        uint8_t kind = (e[0] >> 4) & 1;
        bool set = e[3] != unset || e[4] != unset;
        if (!(e[0] & 0x20) && !(c.full && set)) continue;
        uint8_t default_msb, default_lsb;
        if (parameter_default(kind, e[1], e[2], &default_msb, &default_lsb)) {
            e[3] = resolve(e[3], default_msb);
            e[4] = resolve(e[4], default_lsb);
        } else if (!set) {
            continue;  // a default the program does not know
        }
        send_controller(c.ch, uint8_t(kind == registered ? 101 : 99), e[1]);
        send_controller(c.ch, uint8_t(kind == registered ? 100 : 98), e[2]);
        if (e[3] != unset) send_controller(c.ch, 6, e[3]);
        if (e[4] != unset) send_controller(c.ch, 38, e[4]);
        kinds = uint8_t(kinds | 1u << kind);
    }
    return kinds;
}

void send_channel(ImagePos b, uint8_t ch) {
    ChannelToSend c;
    c.ch = ch;
    c.full = get8(b, at_flags) & flag_full;
    for (uint8_t s = 0; s < slots; ++s) c.slot[s] = get8(b, slot_at(ch, s));
    for (uint8_t i = 0; i < mark_bytes; ++i) c.marks[i] = get8(b, uint16_t(at_marks + ch * mark_bytes + i));
    // The program with the bank it was chosen from.
    uint8_t bank_msb = resolve(c.slot[slot_program_bank], 0), bank_lsb = resolve(c.slot[slot_program_bank + 1], 0);
    bool program_sent = needed(c, slot_program);
    if (program_sent) {
        send_controller(ch, 0, bank_msb);
        send_controller(ch, 32, bank_lsb);
        send(uint8_t(0xC0 | ch));
        send(resolve(c.slot[slot_program], 0));
    }
    for (uint8_t k = 0; k < 120; ++k) {
        if (k == 6 || k == 38 || (k >= 96 && k <= 101)) continue;  // parameters, below
        if (k == 64) {
            // The notes were silenced with the pedal up: it goes down again
            // where it was, or when paused, once the song goes on.
            uint8_t pedal = resolve(c.slot[64], 0);
            if (transport.paused) transport.saved_pedal[ch] = pedal;
            else if (pedal != 0) send_controller(ch, 64, pedal);
            continue;
        }
        if (!needed(c, k)) continue;
        uint8_t value = resolve(c.slot[k], controller_default(k));
        if (program_sent && ((k == 0 && value == bank_msb) || (k == 32 && value == bank_lsb))) continue;
        send_controller(ch, k, value);
    }
    uint8_t kinds = send_params(b, c);
    // The selection as the song left it, the kind it selected last at the end.
    uint8_t last = c.slot[slot_last_kind];
    for (uint8_t turn = 0; turn < 2; ++turn) {
        uint8_t kind = uint8_t(turn ^ (last == non_registered ? registered : non_registered));
        uint8_t msb_k = kind == registered ? 101 : 99, lsb_k = uint8_t(msb_k - 1);
        if (!((kinds >> kind) & 1) && !needed(c, msb_k) && !needed(c, lsb_k) && !(kinds != 0 && kind == last)) continue;
        send_controller(ch, msb_k, resolve(c.slot[msb_k], 127));
        send_controller(ch, lsb_k, resolve(c.slot[lsb_k], 127));
    }
    if (needed(c, slot_bend) || needed(c, slot_bend + 1)) {
        send(uint8_t(0xE0 | ch));
        send(resolve(c.slot[slot_bend], 0x00));
        send(resolve(c.slot[slot_bend + 1], 0x40));
    }
    if (needed(c, slot_pressure)) {
        send(uint8_t(0xD0 | ch));
        send(resolve(c.slot[slot_pressure], 0));
    }
}

}  // namespace

bool chase_open(const SongFile* song, bool loop) {
    if (!memory.song) {
        memory.song = song;
        uint32_t room = exclusives_room(*song);
        memory.capacity = uint16_t(room < 0xFFFF ? room : 0xFFFF);
    }
    if (image_is_null(memory.seek)) memory.seek = plat_image_alloc(block_size());
    if (loop && image_is_null(memory.loop)) memory.loop = plat_image_alloc(block_size());
    return !image_is_null(memory.seek) && (!loop || !image_is_null(memory.loop));
}

void chase_close() {
    if (!image_is_null(memory.seek)) plat_image_free(memory.seek);
    if (!image_is_null(memory.loop)) plat_image_free(memory.loop);
    memory = ChaseMemory{nullptr, 0, image_null(), image_null()};
}

ImagePos chase_work_out_seek(uint64_t target_counts) {
    Walk w;
    walk_begin(w, memory.seek);
    uint32_t tick_now = player.song_tick;
    if (target_counts >= song_position_counts()) {
        // Forward: what the module holds already is the song to now; only
        // what changes from there on is marked, and only the exclusive
        // messages from there on are sent.
        walk_to_tick(w, tick_now);
        w.mode = walk_marking;
        w.collect = true;
        bool going_on = walk_to_moment(w, target_counts);
        save_position(w);
        finish(w, !going_on);
        return w.block;
    }
    // Back: the exclusive messages to there from the last reset on, and what
    // the song touched between there and now is marked to be set back.
    collect_from_start(w);
    walk_to_moment(w, target_counts);
    save_position(w);
    w.mode = walk_marks_only;
    walk_to_tick(w, tick_now + 1);
    reset_first(w);
    finish(w, false);
    return w.block;
}

ImagePos chase_work_out_loop(bool loop_points, uint32_t* loop_end_tick) {
    Walk w;
    uint32_t start = 0, end = 0xFFFFFFFFu;
    if (loop_points) {
        walk_begin(w, memory.loop);
        w.find_loop = true;
        walk_to_tick(w, 0xFFFFFFFFu);
        if (w.loop_start != no_offset) start = w.loop_start;
        if (w.loop_end != no_offset) end = w.loop_end;
    }
    walk_begin(w, memory.loop);
    collect_from_start(w);
    walk_to_tick(w, start);
    save_position(w);
    w.mode = walk_marks_only;
    walk_to_tick(w, end);
    reset_first(w);
    finish(w, false);
    *loop_end_tick = end;
    return w.block;
}

bool chase_take_over(ImagePos b) {
    for (int i = 0; i < max_tracks; ++i) {
        TrackCursor& c = track_cursors[i];
        uint16_t at = uint16_t(at_cursors + i * cursor_bytes);
        uint32_t offset = get32(b, uint16_t(at + 4));
        c.wait_ticks = get32(b, at);
        c.next_event = offset == no_offset ? image_null() : image_step(memory.song->image, offset);
        c.running_status = get16(b, uint16_t(at + 8));
        c.bytes_left = get32(b, uint16_t(at + 10));
    }
    player.later_tracks = get32(b, at_later);
    player.active_tracks = get32(b, at_mask);
    set_tempo(get32(b, at_tempo));
    set_song_position(get32(b, at_tick), uint64_t(get32(b, at_counts + 4)) << 32 | get32(b, at_counts));
    return !(get8(b, at_flags) & flag_ended);
}

bool chase_send_piece(ChaseProgress& p) {
    if (p.stage == 0) {
        if (p.index < get16(p.target, at_exclusive_count)) {
            send_exclusive(p.target, p.index++);  // one a pass: each may ask for a hold
            return false;
        }
        p.stage = 1;
        p.index = 0;
    }
    if (p.index < 16) send_channel(p.target, uint8_t(p.index++));
    return p.index >= 16;
}
