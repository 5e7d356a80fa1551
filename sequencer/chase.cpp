#include "sequencer/chase.h"

#include <stddef.h>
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
enum : uint8_t {
    mark_bytes = 17,  // a bit for each slot but the last kind
    // A parameter: channel | kind << 4 | mark << 5, number MSB, LSB, value MSB, LSB.
    param_bytes = 5,
    max_params = 128,
};

// Where the song stands at a target: what the sequencer goes on from.
struct WalkPosition {
    TrackCursor cursors[max_tracks];
    uint32_t mask;
    uint32_t later;   // a format 2 song's tracks still to play, one after another
    uint32_t tempo;
    uint32_t passes;  // ticks walked
    uint64_t time;    // timer counts to the last pass walked, at the song's own tempo
};

// An exclusive message to send: the offset of its data in the image
// (no_offset: the reset of the options), and its length.
struct ExclusiveEntry {
    uint32_t offset;
    uint16_t length;
};

// A worked-out target, in one block outside the program's segment: this
// record, then `exclusive_count` entries.
struct ChaseRecord {
    uint8_t values[16][slots];
    uint8_t marks[16][mark_bytes];
    uint8_t params[max_params][param_bytes];
    WalkPosition position;
    uint8_t flags;
    uint8_t param_count;
    uint16_t exclusive_count;
};
enum : uint16_t {
    at_marks = offsetof(ChaseRecord, marks),
    at_params = offsetof(ChaseRecord, params),
    at_position = offsetof(ChaseRecord, position),
    at_flags = offsetof(ChaseRecord, flags),
    at_param_count = offsetof(ChaseRecord, param_count),
    at_exclusive_count = offsetof(ChaseRecord, exclusive_count),
    at_exclusives = sizeof(ChaseRecord),
    exclusive_bytes = sizeof(ExclusiveEntry),
};
enum : uint8_t { flag_ended = 1, flag_full = 2 };
enum : uint8_t { registered = 0, non_registered = 1 };

// Out of line: on the PC each one is a far access of its own.
__attribute__((noinline)) uint8_t get8(ImagePos b, uint16_t at) { return image_peek(image_step(b, at)); }
__attribute__((noinline)) void put8(ImagePos b, uint16_t at, uint8_t v) { image_poke(image_step(b, at), v); }
// Bytes between the program's memory and a block.
__attribute__((noinline)) void get_bytes(void* to, ImagePos b, uint16_t at, uint16_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(to);
    for (ImagePos from = image_step(b, at); count-- != 0; from = image_next(from)) *bytes++ = image_peek(from);
}
__attribute__((noinline)) void put_bytes(ImagePos b, uint16_t at, const void* from, uint16_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(from);
    for (ImagePos to = image_step(b, at); count-- != 0; to = image_next(to)) image_poke(to, *bytes++);
}
uint32_t get32(ImagePos b, uint16_t at) {
    uint32_t v;
    get_bytes(&v, b, at, sizeof v);
    return v;
}
uint16_t get16(ImagePos b, uint16_t at) {
    uint16_t v;
    get_bytes(&v, b, at, sizeof v);
    return v;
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

// Saved states of the walk from the song's start, at most so many: when they
// are all taken, every other one is let go and the spacing doubles.
constexpr uint8_t max_saved = 24;
constexpr uint32_t first_spacing = 2880;  // ticks: 15 s at 120 beats a minute
// Ticks that the foreground walks between two looks at the keys; the scout
// waits until the song is that far ahead of it.
constexpr uint32_t scout_ticks = 1024;

struct ChaseMemory {
    const SongFile* song;
    uint16_t capacity;  // exclusive messages a target can list
    ImagePos seek, loop;
    // The walk that saves the states, itself saved as one, at most at the
    // song's position: null until it starts, and once it cannot go on.
    ImagePos scout;
    bool scout_over;  // at the song's end, or without memory
    uint8_t saved_count;
    uint32_t spacing;    // ticks from one saved state to the next
    uint32_t next_save;  // the tick the scout saves the state at
    ImagePos saved[max_saved];
};
ChaseMemory memory;

uint32_t block_size() { return at_exclusives + uint32_t(memory.capacity) * exclusive_bytes; }

// Room for the exclusive messages a list may hold: at most one for every F0
// byte of the image (every exclusive message starts with one), and the reset
// of the options.
uint16_t exclusives_room(const SongFile& song) {
    uint16_t count = 1;
    ImageReader r = song_whole_image(&song);
    for (ImagePos at = r.pos; r.left-- != 0; at = image_next(at))
        if (image_peek(at) == 0xF0 && count != 0xFFFF) ++count;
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
    WalkPosition at;
    uint32_t tick_counts;  // of a tick at the tempo walked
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
    if (k == 111 && w.find_loop && w.loop_start == no_offset) w.loop_start = w.at.passes - 1;
    if (k == 126 || k == 127) {
        // Mono Mode (its channel count) or Poly Mode, in slot 126: unset is
        // poly, as after a reset. Both slots are marked, 127 for poly.
        set_slot(w, ch, 126, k == 126 ? v : unset);
        set_slot(w, ch, 127, unset);
        return;
    }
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
    ExclusiveEntry entry{offset, length};
    put_bytes(exclusive_entry(w.block, w.exclusives++), 0, &entry, sizeof entry);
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
    if (w.loop_start == no_offset && text_is(text, length, "loopstart")) w.loop_start = w.at.passes - 1;
    else if (w.loop_start != no_offset && w.loop_end == no_offset && w.at.passes - 1 > w.loop_start &&
             text_is(text, length, "loopend"))
        w.loop_end = w.at.passes - 1;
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
                w.at.tempo = tempo_event_value(data);
                w.tick_counts = song_tick_counts_at(w.at.tempo, memory.song->time_base);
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
        w.at.tempo = 500000;
        w.tick_counts = song_tick_counts_at(w.at.tempo, memory.song->time_base);
    }
    bool step(TrackCursor* cursor) { return walk_track(w, *cursor); }
};

__attribute__((noinline)) bool walk_track(Walk& w, TrackCursor& cursor) {
    WalkSink sink{w};
    return step_track(&cursor, sink);
}

void walk_pass(Walk& w) {
    w.at.time += w.tick_counts;
    ++w.at.passes;
    WalkSink sink{w};
    for (uint32_t bit = 1, i = 0; bit != 0 && bit <= w.at.mask; bit <<= 1, ++i)
        if ((w.at.mask & bit) && walk_track(w, w.at.cursors[i])) w.at.mask &= ~bit;
    int slot;
    if (w.at.mask == 0) w.at.mask = start_later_track(w.at.cursors, w.at.later, sink, slot);
}

// Passes ahead in which every track only waits (0: one is due).
__attribute__((noinline)) uint32_t walk_idle(const Walk& w) { return idle_ticks_ahead(w.at.cursors, w.at.mask); }

__attribute__((noinline)) void walk_jump(Walk& w, uint32_t passes) {
    w.at.time += uint64_t(passes) * w.tick_counts;
    w.at.passes += passes;
    pass_idle_track_ticks(w.at.cursors, w.at.mask, passes);
}

// Walks until `tick` ticks are behind, or the song has ended.
void walk_to_tick(Walk& w, uint32_t tick) {
    while (w.at.mask != 0 && w.at.passes < tick) {
        uint32_t idle = walk_idle(w), left = tick - w.at.passes;
        if (idle != 0) walk_jump(w, idle < left ? idle : left);
        else walk_pass(w);
    }
}

constexpr uint64_t no_moment = ~uint64_t(0);

// Walks every tick that starts at or before `moment`: false when the song
// ends first.
bool walk_to_moment(Walk& w, uint64_t moment) {
    while (w.at.mask != 0) {
        if (w.at.time + w.tick_counts > moment) return true;
        uint32_t idle = walk_idle(w);
        if (idle == 0) {
            walk_pass(w);
            continue;
        }
        uint64_t room = moment - w.at.time;  // at least one tick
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
    start_track_cursors(w.at.cursors, *memory.song);
    FirstTracks first = first_tracks(*memory.song);
    w.at.mask = first.active;
    w.at.later = first.later;
    w.at.tempo = 500000;  // 120 beats a minute until the song's first tempo
    w.tick_counts = song_tick_counts_at(w.at.tempo, memory.song->time_base);
    w.at.time = 0;
    w.at.passes = 0;
    w.mode = walk_plain;
    w.collect = false;
    w.list_reset = false;
    w.reset_after = false;
    w.exclusives = 0;
    w.find_loop = false;
    w.loop_start = w.loop_end = no_offset;
    clear_channels(w);
}

// A walk from the song's start that lists its exclusive messages, the reset
// of the options first.
void walk_collecting(Walk& w, ImagePos block) {
    walk_begin(w, block);
    w.collect = true;
    if (transport.settings.reset != reset_none) {
        append_exclusive(w, no_offset, 0);
        w.list_reset = true;
    }
}

// ---- Saved states -------------------------------------------------------------
// A saved state is the walk from the song's start (collecting its exclusive
// messages) as it stood at a tick: the Walk, then its block up to the end of
// its list. The foreground makes them between passes, ahead of the song; a
// seek walks from the nearest one before where its walk starts.
uint32_t saved_bytes(uint16_t exclusives) { return sizeof(Walk) + at_exclusives + uint32_t(exclusives) * exclusive_bytes; }

// Out of line: on the PC each byte is a far access of its own.
__attribute__((noinline)) void copy_far(ImagePos to, ImagePos from, uint32_t count) {
    for (; count-- != 0; to = image_next(to), from = image_next(from)) image_poke(to, image_peek(from));
}
uint64_t saved_time(ImagePos state) {
    uint64_t time;
    get_bytes(&time, state, offsetof(Walk, at.time), sizeof time);
    return time;
}
uint32_t saved_passes(ImagePos state) { return get32(state, offsetof(Walk, at.passes)); }

__attribute__((noinline)) void free_block(ImagePos& block) {
    if (!image_is_null(block)) plat_image_free(block);
    block = image_null();
}

// Every other saved state let go, the spacing doubled.
void thin_saved() {
    uint8_t kept = 0;
    for (uint8_t i = 0; i < memory.saved_count; ++i) {
        if (i % 2) free_block(memory.saved[i]);
        else memory.saved[kept++] = memory.saved[i];
    }
    memory.saved_count = kept;
    memory.spacing *= 2;
}

// The scout's walk saved where it stands; false without memory.
bool save_state(const Walk& w) {
    if (memory.saved_count == max_saved) thin_saved();
    ImagePos state = plat_image_alloc(saved_bytes(w.exclusives));
    if (image_is_null(state)) return false;
    put_bytes(state, 0, &w, sizeof w);
    copy_far(image_step(state, sizeof(Walk)), w.block, saved_bytes(w.exclusives) - sizeof(Walk));
    memory.saved[memory.saved_count++] = state;
    return true;
}

void scout_stops() {
    memory.scout_over = true;
    free_block(memory.scout);
}

// The walk of a saved state, in the block given.
void load_state(Walk& w, ImagePos block, ImagePos state) {
    get_bytes(&w, state, 0, sizeof w);
    w.block = block;
    copy_far(block, image_step(state, sizeof(Walk)), saved_bytes(w.exclusives) - sizeof(Walk));
}

// Starts the walk from the song's start, in the block given, from the
// latest state at or before `moment` and `tick` when there is one: the
// scout's, or a saved one.
void walk_from_saved(Walk& w, ImagePos block, uint64_t moment, uint32_t tick) {
    for (uint8_t i = uint8_t(memory.saved_count + 1); i-- > 0;) {
        ImagePos state = i == memory.saved_count ? memory.scout : memory.saved[i];
        if (image_is_null(state) || saved_time(state) > moment || saved_passes(state) > tick) continue;
        return load_state(w, block, state);
    }
    walk_collecting(w, block);
}

// The position reached: the tracks, the tempo and where the song stands.
void save_position(const Walk& w) { put_bytes(w.block, at_position, &w.at, sizeof w.at); }

// Back to before the song's first reset, once the module has had it: the
// module cannot be told to forget what came after but by a reset, so the
// chase starts with that one, as it would with the reset of the options.
void reset_first(Walk& w) {
    if (w.list_reset || !w.reset_after || w.exclusives >= memory.capacity) return;
    for (uint16_t i = w.exclusives; i > 0; --i) {
        copy_far(exclusive_entry(w.block, i), exclusive_entry(w.block, uint16_t(i - 1)), exclusive_bytes);
    }
    ++w.exclusives;
    ExclusiveEntry entry{w.reset_offset, w.reset_length};
    put_bytes(exclusive_entry(w.block, 0), 0, &entry, sizeof entry);
    w.list_reset = true;
}

void finish(const Walk& w, bool ended) {
    struct {
        uint8_t flags, param_count;
        uint16_t exclusive_count;
    } tail = {uint8_t((ended ? flag_ended : 0) | (w.list_reset || w.reset_after ? flag_full : 0)), w.params,
              w.exclusives};
    static_assert(at_exclusive_count == at_flags + 2 && at_param_count == at_flags + 1, "the record's tail");
    put_bytes(w.block, at_flags, &tail, sizeof tail);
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
    ExclusiveEntry entry;
    get_bytes(&entry, exclusive_entry(b, index), 0, sizeof entry);
    uint32_t offset = entry.offset;
    uint16_t length = entry.length;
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
        get_bytes(e, b, at, param_bytes);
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
    get_bytes(c.slot, b, slot_at(ch, 0), slots);
    get_bytes(c.marks, b, uint16_t(at_marks + ch * mark_bytes), mark_bytes);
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
    if (needed(c, 126) || needed(c, 127)) {
        uint8_t mono = c.slot[126];
        send_controller(ch, uint8_t(mono == unset ? 127 : 126), mono == unset ? 0 : mono);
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

// A walk as one without the exclusive list, from where it stands.
void without_list(Walk& w) {
    w.collect = false;
    w.list_reset = false;
    w.exclusives = 0;
}

}  // namespace

bool chase_open(const SongFile* song, bool loop) {
    if (!memory.song) {
        memory.song = song;
        memory.capacity = exclusives_room(*song);
    }
    if (image_is_null(memory.seek)) memory.seek = plat_image_alloc(block_size());
    if (loop && image_is_null(memory.loop)) memory.loop = plat_image_alloc(block_size());
    return !image_is_null(memory.seek) && (!loop || !image_is_null(memory.loop));
}

void chase_close() {
    free_block(memory.seek);
    free_block(memory.loop);
    free_block(memory.scout);
    for (uint8_t i = 0; i < memory.saved_count; ++i) free_block(memory.saved[i]);
    memory = ChaseMemory{};
}

void chase_scout(const SongFile* song) {
    if (memory.scout_over) return;
    // Nothing while nearly at the song, or past it after a seek back: it
    // walks no further than the song, so that a seek on walks from it.
    bool started = !image_is_null(memory.scout);
    uint32_t ahead = player.song_tick - (started ? saved_passes(memory.scout) : 0);
    if (ahead - scout_ticks > 0x7FFFFFFFu - scout_ticks) return;
    if (!chase_open(song, false)) return scout_stops();
    Walk w;
    if (!started) {
        memory.scout = plat_image_alloc(saved_bytes(memory.capacity));
        if (image_is_null(memory.scout)) return scout_stops();
        memory.spacing = first_spacing;  // the first state at tick 0: next_save is 0 as the memory is left
        walk_collecting(w, image_step(memory.scout, sizeof(Walk)));
    } else {
        get_bytes(&w, memory.scout, 0, sizeof w);
    }
    uint32_t stop = w.at.passes + scout_ticks;
    while (w.at.mask != 0 && w.at.passes < stop) {
        if (w.at.passes < memory.next_save) {
            walk_to_tick(w, memory.next_save < stop ? memory.next_save : stop);
            continue;
        }
        if (!save_state(w)) return scout_stops();
        memory.next_save = w.at.passes + memory.spacing;
    }
    if (w.at.mask == 0) return scout_stops();
    put_bytes(memory.scout, 0, &w, sizeof w);
}

ImagePos chase_work_out_seek(uint64_t target_counts) {
    Walk w;
    uint32_t tick_now = player.song_tick;
    if (target_counts >= song_position_counts()) {
        // Forward: what the module holds already is the song to now; only
        // what changes from there on is marked, and only the exclusive
        // messages from there on are sent.
        walk_from_saved(w, memory.seek, no_moment, tick_now);
        without_list(w);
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
    walk_from_saved(w, memory.seek, target_counts, 0xFFFFFFFFu);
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
    walk_collecting(w, memory.loop);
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
    get_bytes(track_cursors, b, at_position, sizeof track_cursors);
    struct {
        uint32_t mask, later, tempo, passes;
        uint64_t time;
    } p;
    static_assert(sizeof p == sizeof(WalkPosition) - offsetof(WalkPosition, mask), "the position's tail");
    get_bytes(&p, b, at_position + offsetof(WalkPosition, mask), sizeof p);
    player.later_tracks = p.later;
    player.active_tracks = p.mask;
    set_tempo(p.tempo);
    set_song_position(p.passes, p.time);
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
