#include "sequencer/chase.h"

#include <stddef.h>
#include <string.h>

#include "midi_out/midi_out.h"
#include "midi_out/monitor.h"
#include "platform/platform.h"
#include "sequencer/mixer.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "sequencer/track_step.h"
#include "song/event_step.h"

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
};

// Where the song stands at a target: what the sequencer goes on from.
struct PositionHead {
    uint64_t time;    // timer counts to the last pass walked, at the song's own tempo
    uint32_t mask;
    uint32_t later;   // a format 2 song's tracks still to play, one after another
    uint32_t tempo;
    uint32_t passes;  // ticks walked
};
struct WalkPosition {
    PositionHead head;
    TrackCursor cursors[max_tracks];  // last: a saved state keeps only the song's tracks
};

// An exclusive message to send: the offset of its data in the image
// (no_offset: the reset of the options), and its length.
struct ExclusiveEntry {
    uint32_t offset;
    uint16_t length;
};

enum WalkMode : uint8_t {
    walk_plain,       // the values follow the song
    walk_marking,     // and each one the song touches is marked to send
    walk_marks_only,  // the values stay; what the song touches is marked
};

// What the song's events have left the module holding, in the near part of
// a record: its block holds the values, the marks, the parameters and the
// list of exclusive messages. The chase's walks keep one each; the
// sequencer's passes keep the live one as they play.
struct Tally {
    ImagePos block;
    uint16_t capacity;    // exclusive entries the block has room for
    uint16_t param_room;  // and parameters
    WalkMode mode;
    bool collect;      // the exclusive messages go on the list
    bool list_reset;   // the list starts with a reset
    bool reset_after;  // a reset came while only marking
    bool lost;         // an exclusive message found no room: this is not the song's state
    bool grows;        // the block is the foreground's, which may grow it
    uint32_t reset_offset;  // where the first of them is in the image, and its length
    uint16_t reset_length;
    uint16_t exclusives;
    uint16_t send_from;  // the first entry of the list to send
    uint16_t params;
    // Controllers 98 to 101 as walked, and the parameter kind selected last.
    uint8_t selection[16][5];
};

// What a target's block says of its tables: the parameters and the list of
// exclusive messages, each its count, and the room the parameters take.
struct RecordTail {
    uint8_t flags;
    uint16_t param_count, param_room, exclusive_count, send_from;
};

// A worked-out target, in one block outside the program's segment: this
// record, then room for `param_room` parameters, then the list. Both tables
// are as large as the song needs: the foreground's blocks grow, the passes'
// are grown between passes.
struct ChaseRecord {
    uint8_t values[16][slots];
    uint8_t marks[16][mark_bytes];
    WalkPosition position;
    // The song's own state at the target, which the live record goes on
    // from: its tally, and where its list begins.
    Tally at_target;
    uint16_t state_from;
    RecordTail tail;
};
enum : uint16_t {
    at_marks = offsetof(ChaseRecord, marks),
    at_position = offsetof(ChaseRecord, position),
    at_flags = offsetof(ChaseRecord, tail),
    at_params = sizeof(ChaseRecord),
    exclusive_bytes = sizeof(ExclusiveEntry),
};
enum : uint8_t { flag_ended = 1, flag_full = 2 };
enum : uint8_t { registered = 0, non_registered = 1 };

// Out of line: on the PC each one is a far access of its own.
__attribute__((noinline)) uint8_t get8(ImagePos b, uint16_t at) { return image_peek(image_step(b, at)); }
__attribute__((noinline)) void put8(ImagePos b, uint16_t at, uint8_t v) { image_poke(image_step(b, at), v); }
// Bytes between the program's memory and a block.
__attribute__((noinline)) void get_bytes(void* to, ImagePos b, uint16_t at, uint16_t count) {
    image_get(to, image_step(b, at), count);
}
__attribute__((noinline)) void put_bytes(ImagePos b, uint16_t at, const void* from, uint16_t count) {
    image_put(image_step(b, at), from, count);
}
uint16_t get16(ImagePos b, uint16_t at) {
    uint16_t v;
    get_bytes(&v, b, at, sizeof v);
    return v;
}
uint32_t get32(ImagePos b, uint16_t at) {
    uint32_t v;
    get_bytes(&v, b, at, sizeof v);
    return v;
}
// In one run: a reset in the song clears the live record within a pass.
__attribute__((noinline)) void fill(ImagePos b, uint16_t at, uint16_t count, uint8_t v) {
    image_fill(image_step(b, at), v, count);
}
uint16_t slot_at(uint8_t ch, uint8_t slot) { return uint16_t(ch * slots + slot); }
// Parameter `index` of a block, and exclusive entry `index` of a block whose
// parameters have `param_room`, each as a block of its own.
ImagePos param_entry(ImagePos b, uint16_t index) { return image_step(b, at_params + uint32_t(index) * param_bytes); }
ImagePos exclusive_entry(ImagePos b, uint16_t param_room, uint16_t index) {
    return image_step(b, at_params + uint32_t(param_room) * param_bytes + uint32_t(index) * exclusive_bytes);
}
ImagePos list_entry(const Tally& t, uint16_t index) { return exclusive_entry(t.block, t.param_room, index); }
uint32_t block_size(uint16_t capacity, uint16_t param_room) {
    return at_params + uint32_t(param_room) * param_bytes + uint32_t(capacity) * exclusive_bytes;
}
// A record copied into a block whose parameters have `param_room`: the
// record, its parameters and its list.
void move_record(ImagePos to, uint16_t param_room, const Tally& from) {
    image_copy(to, from.block, at_params + uint32_t(from.params) * param_bytes);
    image_copy(exclusive_entry(to, param_room, 0), list_entry(from, 0), uint32_t(from.exclusives) * exclusive_bytes);
}

__attribute__((noinline)) void free_block(ImagePos& block) {
    if (!image_is_null(block)) plat_image_free(block);
    block = image_null();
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

// A block of the foreground's, and the room its tables have.
struct FarBlock {
    ImagePos at;
    uint16_t capacity, param_room;
};

// Saved states of the song, at most so many: when they are all taken (or
// the memory runs out), every other one is let go and the spacing doubles.
constexpr uint8_t max_saved = 64;
constexpr uint32_t memory_reserve = 32768;  // bytes a saved state leaves free
constexpr uint32_t first_spacing = 3840;  // ticks: 20 s at 120 beats a minute
// Room a block's list starts with, and the room left at which the live
// list asks for more.
constexpr uint16_t first_capacity = 64;
constexpr uint16_t first_param_room = 32;
constexpr uint16_t live_slack = 32;
constexpr uint16_t param_slack = 8;
constexpr uint16_t most_room = 0x2000;  // of either table: a block stays below 64 KB

// Hand-overs between the foreground and the passes, one block at a time.
enum : uint8_t {
    spare_none,    // the foreground owes a block
    spare_ready,   // the passes may save the song's state into it
    spare_filled,  // saved: the foreground keeps it
    spare_small,   // the list outgrew it: the foreground gives a larger one
};
enum : uint8_t {
    grow_none,
    grow_ready,  // a larger block for the live record, which the passes move to
    grow_done,   // moved: the old block is the foreground's to free
};

struct ChaseMemory {
    const SongFile* song;
    FarBlock seek, loop;
    // The record that the sequencer's passes keep of the song as they play
    // it (while keys may come), and the blocks handed to them.
    Tally live;
    ImagePos spare, bigger, old_live;
    uint16_t spare_room, bigger_room, bigger_param_room;
    uint16_t spare_params;
    bool saving_over;  // out of memory for good
    uint8_t saved_count;
    uint32_t spacing;    // ticks from one saved state to the next
    uint32_t next_save;  // the tick the next state is saved at
    ImagePos saved[max_saved];
};
ChaseMemory memory;
Shared<uint16_t> live_entries;  // the live list's length, for the foreground
Shared<uint16_t> live_params;   // and its parameters' count
Shared<uint8_t> spare_state, grow_state;
// The song's first tick sends a reset of its own: going back to the start
// needs no chase, the song resets the module itself.
Shared<bool> reset_at_start;

}  // namespace

Shared<bool> chase_follows;
Shared<uint32_t> chase_save_due{no_save};

namespace {

// ---- The record: what the song's events leave the module holding ------------
bool updating(const Tally& t) { return t.mode != walk_marks_only; }
bool marking(const Tally& t) { return t.mode != walk_plain; }

// Every channel's values as after a reset: nothing set, nothing marked.
void clear_channels(Tally& t) {
    fill(t.block, 0, at_marks, unset);
    fill(t.block, at_marks, 16 * mark_bytes, 0);
    t.params = 0;
    memset(t.selection, unset, sizeof t.selection);
}

// A slot of a channel takes the song's value (updating), and is marked to be
// sent (marking).
void set_slot(Tally& t, uint8_t ch, uint8_t slot, uint8_t v) {
    if (updating(t)) put8(t.block, slot_at(ch, slot), v);
    if (!marking(t)) return;
    uint16_t at = uint16_t(at_marks + ch * mark_bytes + slot / 8);
    put8(t.block, at, uint8_t(get8(t.block, at) | 1u << (slot & 7)));
}

// The foreground's block made larger, its list's room or its parameters'
// doubled, what it holds kept: false without the memory.
bool grow_block(Tally& t, bool params) {
    uint16_t capacity = t.capacity, room = t.param_room;
    uint16_t& more = params ? room : capacity;
    if (!t.grows || more >= most_room) return false;
    more = uint16_t(more * 2);
    ImagePos bigger = plat_image_alloc(block_size(capacity, room));
    if (image_is_null(bigger)) return false;
    move_record(bigger, room, t);
    free_block(t.block);
    t.block = bigger;
    t.capacity = capacity;
    t.param_room = room;
    return true;
}

// The parameter entry of a channel, kind and number, made if it is new; -1
// when there is no room for it (the passes' record is then lost).
int find_param(Tally& t, uint8_t ch, uint8_t kind, uint8_t msb, uint8_t lsb) {
    uint8_t head = uint8_t(ch | kind << 4);
    for (uint16_t i = 0; i < t.params; ++i) {
        uint8_t e[3];
        get_bytes(e, param_entry(t.block, i), 0, sizeof e);
        if ((e[0] & 0x1F) == head && e[1] == msb && e[2] == lsb) return i;
    }
    if (t.params == t.param_room && !grow_block(t, true)) {
        if (!t.grows) t.lost = true;
        return -1;
    }
    uint8_t e[param_bytes] = {head, msb, lsb, unset, unset};
    put_bytes(param_entry(t.block, t.params), 0, e, param_bytes);
    return t.params++;
}

// Data entry (controller 6, or 38 for the low half) into the parameter selected.
void enter_data(Tally& t, uint8_t ch, bool low, uint8_t v) {
    const uint8_t* sel = t.selection[ch];
    uint8_t kind = sel[4];
    if (kind == unset) return;
    uint8_t msb = resolve(sel[kind == registered ? 3 : 1], 127);
    uint8_t lsb = resolve(sel[kind == registered ? 2 : 0], 127);
    if (msb == 127 && lsb == 127) return;  // no parameter selected
    int i = find_param(t, ch, kind, msb, lsb);
    if (i < 0) return;  // no memory for more parameters: this one is not chased
    ImagePos e = param_entry(t.block, uint16_t(i));
    if (updating(t)) put8(e, low ? 4 : 3, v);
    if (marking(t)) put8(e, 0, uint8_t(get8(e, 0) | 0x20));
}

// Reset All Controllers, as the module takes it: modulation, expression, the
// pedals, the parameter selection, bend and pressure go back to their defaults.
void reset_controllers(Tally& t, uint8_t ch) {
    static const uint8_t reset[] = {1, 11, 64, 65, 66, 67, 98, 99, 100, 101, slot_bend, slot_bend + 1, slot_pressure};
    for (uint8_t k : reset) set_slot(t, ch, k, unset);
    memset(t.selection[ch], unset, 4);
}

void record_controller(Tally& t, uint8_t ch, uint8_t k, uint8_t v) {
    if (k == 126 || k == 127) {
        // Mono Mode (its channel count) or Poly Mode, in slot 126: unset is
        // poly, as after a reset. Both slots are marked, 127 for poly.
        set_slot(t, ch, 126, k == 126 ? v : unset);
        set_slot(t, ch, 127, unset);
        return;
    }
    if (k >= 120) {
        if (k == 121) reset_controllers(t, ch);
        return;  // the other channel mode messages hold no value to chase
    }
    if (k == 96 || k == 97) return;  // a step of a parameter, as a note is a step of the music
    if (k == 6 || k == 38) return enter_data(t, ch, k == 38, v);
    if (k >= 98 && k <= 101) {
        t.selection[ch][k - 98] = v;
        t.selection[ch][4] = k <= 99 ? non_registered : registered;
        if (updating(t)) put8(t.block, slot_at(ch, slot_last_kind), t.selection[ch][4]);
    }
    set_slot(t, ch, k, v);
}

// A whole channel message that the module takes: false for one with no
// status yet, or with data bytes it does not take.
bool module_takes(uint8_t status, uint8_t d1, uint8_t d2) { return status >= 0x80 && (d1 | d2) < 0x80; }

__attribute__((noinline)) void record_channel(Tally& t, uint8_t status, uint8_t d1, uint8_t d2) {
    if (!module_takes(status, d1, d2)) return;
    uint8_t ch = status & 0x0F;
    switch (status >> 4) {
        case 0xB: record_controller(t, ch, d1, d2); break;
        case 0xC:
            if (updating(t)) {
                put8(t.block, slot_at(ch, slot_program_bank), get8(t.block, slot_at(ch, 0)));
                put8(t.block, slot_at(ch, slot_program_bank + 1), get8(t.block, slot_at(ch, 32)));
            }
            set_slot(t, ch, slot_program, d1);
            break;
        case 0xD: set_slot(t, ch, slot_pressure, d1); break;
        case 0xE:
            set_slot(t, ch, slot_bend, d1);
            set_slot(t, ch, slot_bend + 1, d2);
            break;
        default: break;  // notes are never replayed
    }
}

void append_exclusive(Tally& t, uint32_t offset, uint16_t length) {
    if (t.exclusives >= t.capacity && !grow_block(t, false)) {
        t.lost = true;
        return;
    }
    ExclusiveEntry entry{offset, length};
    put_bytes(list_entry(t, t.exclusives++), 0, &entry, sizeof entry);
}

void record_exclusive(Tally& t, const ImageReader& data, uint16_t length) {
    if (exclusive_is_reset(data, length)) {
        if (!updating(t)) {
            if (!t.reset_after) {
                t.reset_offset = image_distance(memory.song->image, data.pos);
                t.reset_length = length;
            }
            t.reset_after = true;
            memset(t.selection, unset, sizeof t.selection);
            return;
        }
        clear_channels(t);
        if (t.collect) {
            t.exclusives = 0;
            t.send_from = 0;
            t.list_reset = true;
        }
    }
    if (t.collect && updating(t)) append_exclusive(t, image_distance(memory.song->image, data.pos), length);
}

// A record from the song's start: every channel as after a reset, and a list
// that starts with the reset of the options when there is one.
void start_tally(Tally& t, ImagePos block, uint16_t capacity, uint16_t param_room, bool grows) {
    memset(&t, 0, sizeof t);
    t.block = block;
    t.capacity = capacity;
    t.param_room = param_room;
    t.grows = grows;
    t.mode = walk_plain;
    clear_channels(t);
}
void start_list(Tally& t) {
    t.collect = true;
    if (transport.settings.reset != reset_none) {
        append_exclusive(t, no_offset, 0);
        t.list_reset = true;
    }
}

// ---- The walk: the song's passes without sending -----------------------------
struct Walk {
    Tally t;
    uint32_t tick_counts;  // of a tick at the tempo walked
    bool find_loop;
    uint32_t loop_start, loop_end;
    WalkPosition at;  // last, as a saved state keeps it
};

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
    if (w.loop_start == no_offset && text_is(text, length, "loopstart")) w.loop_start = w.at.head.passes - 1;
    else if (w.loop_start != no_offset && w.loop_end == no_offset && w.at.head.passes - 1 > w.loop_start &&
             text_is(text, length, "loopend"))
        w.loop_end = w.at.head.passes - 1;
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
        // A message cut by the end of the track is not chased, nor a note.
        if (status >= 0xB0 && length == data_at + midi_channel_data_bytes(status)) {
            uint8_t d1 = uint8_t(bytes >> (8 * data_at));
            uint8_t d2 = length > data_at + 1 ? uint8_t(bytes >> (8 * (data_at + 1))) : 0;
            if (w.find_loop && w.loop_start == no_offset && (status >> 4) == 0xB && d1 == 111 &&
                module_takes(status, d1, d2))
                w.loop_start = w.at.head.passes - 1;
            record_channel(w.t, status, d1, d2);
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
                w.at.head.tempo = tempo_event_value(data);
                w.tick_counts = song_tick_counts_at(w.at.head.tempo, memory.song->time_base);
            } else if (type == 0x06) {
                walk_marker(w, data, length);
            }
            reader_skip(r, length);
        } else if (b == 0xF0) {
            uint16_t length = take_length(r);
            record_exclusive(w.t, r, r.left < length ? uint16_t(r.left) : length);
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
        w.at.head.tempo = 500000;
        w.tick_counts = song_tick_counts_at(w.at.head.tempo, memory.song->time_base);
    }
    bool step(TrackCursor* cursor) { return walk_track(w, *cursor); }
};

__attribute__((noinline)) bool walk_track(Walk& w, TrackCursor& cursor) {
    WalkSink sink{w};
    return step_track(&cursor, sink);
}

void walk_pass(Walk& w) {
    w.at.head.time += w.tick_counts;
    ++w.at.head.passes;
    WalkSink sink{w};
    for (uint32_t bit = 1, i = 0; bit != 0 && bit <= w.at.head.mask; bit <<= 1, ++i)
        if ((w.at.head.mask & bit) && walk_track(w, w.at.cursors[i])) w.at.head.mask &= ~bit;
    int slot;
    if (w.at.head.mask == 0) w.at.head.mask = start_later_track(w.at.cursors, w.at.head.later, sink, slot);
}

// Passes ahead in which every track only waits (0: one is due).
__attribute__((noinline)) uint32_t walk_idle(const Walk& w) { return idle_ticks_ahead(w.at.cursors, w.at.head.mask); }

__attribute__((noinline)) void walk_jump(Walk& w, uint32_t passes) {
    w.at.head.time += uint64_t(passes) * w.tick_counts;
    w.at.head.passes += passes;
    pass_idle_track_ticks(w.at.cursors, w.at.head.mask, passes);
}

// Walks until `tick` ticks are behind, or the song has ended.
void walk_to_tick(Walk& w, uint32_t tick) {
    while (w.at.head.mask != 0 && w.at.head.passes < tick) {
        uint32_t idle = walk_idle(w), left = tick - w.at.head.passes;
        if (idle != 0) walk_jump(w, idle < left ? idle : left);
        else walk_pass(w);
    }
}

constexpr uint64_t no_moment = ~uint64_t(0);

// Walks every tick that starts at or before `moment`: false when the song
// ends first.
bool walk_to_moment(Walk& w, uint64_t moment) {
    while (w.at.head.mask != 0) {
        if (w.at.head.time + w.tick_counts > moment) return true;
        uint32_t idle = walk_idle(w);
        if (idle == 0) {
            walk_pass(w);
            continue;
        }
        uint64_t room = moment - w.at.head.time;  // at least one tick
        uint32_t fit;
        if (uint64_t(idle) * w.tick_counts <= room) fit = idle;
        else if ((room >> 32) == 0) fit = uint32_t(room) / w.tick_counts;
        else fit = 0xFFFFFFFFu / w.tick_counts;
        walk_jump(w, fit);
    }
    return false;
}

// The song's start as a walk's position.
void start_position(Walk& w) {
    start_track_cursors(w.at.cursors, *memory.song);
    FirstTracks first = first_tracks(*memory.song);
    w.at.head.mask = first.active;
    w.at.head.later = first.later;
    w.at.head.tempo = 500000;  // 120 beats a minute until the song's first tempo
    w.tick_counts = song_tick_counts_at(w.at.head.tempo, memory.song->time_base);
    w.at.head.time = 0;
    w.at.head.passes = 0;
    w.find_loop = false;
    w.loop_start = w.loop_end = no_offset;
}

// A walk from the song's start in the foreground's block given, which
// lists its exclusive messages (the reset of the options first) if `listing`.
void walk_begin(Walk& w, FarBlock& block, bool listing) {
    start_tally(w.t, block.at, block.capacity, block.param_room, true);
    start_position(w);
    if (listing) start_list(w.t);
}

// The foreground's block back from a walk, which may have grown it.
void keep_block(const Walk& w, FarBlock& block) {
    block.at = w.t.block;
    block.capacity = w.t.capacity;
    block.param_room = w.t.param_room;
}

// ---- Saved states -------------------------------------------------------------
// A saved state is the song's state at a tick, as the live record had it
// there: its Walk up to the song's tracks' cursors, then the channels'
// values, the parameters and the list of exclusive messages, no more. The
// passes save them as they play; a seek back walks from the nearest one
// before its target.
uint16_t saved_head_bytes() { return uint16_t(offsetof(Walk, at.cursors) + memory.song->track_count * sizeof(TrackCursor)); }
uint32_t saved_bytes(uint8_t params, uint16_t exclusives) {
    return saved_head_bytes() + at_marks + params * param_bytes + uint32_t(exclusives) * exclusive_bytes;
}
// Where a saved state's parameters and list are.
uint16_t saved_params_at() { return uint16_t(saved_head_bytes() + at_marks); }
uint32_t saved_list_at(uint8_t params) { return saved_params_at() + params * param_bytes; }

uint64_t saved_time(ImagePos state) {
    uint64_t time;
    get_bytes(&time, state, offsetof(Walk, at.head.time), sizeof time);
    return time;
}
uint32_t saved_passes(ImagePos state) { return get32(state, offsetof(Walk, at.head.passes)); }

// The live record's channels, parameters and list behind a state's head, as
// the passes save it.
void copy_record(ImagePos state, const Tally& t) {
    image_copy(image_step(state, saved_head_bytes()), t.block, at_marks);
    image_copy(image_step(state, saved_params_at()), param_entry(t.block, 0), uint32_t(t.params) * param_bytes);
    image_copy(image_step(state, saved_list_at(t.params)), list_entry(t, 0), uint32_t(t.exclusives) * exclusive_bytes);
}

// A state kept packed: each channel's values as a bitmap of the slots the
// song set, then those values; most are unset. `out` takes at most
// mark_bytes + slots bytes; returns how many it took.
uint16_t pack_channel(const uint8_t* values, uint8_t* out) {
    memset(out, 0, mark_bytes);
    uint16_t n = mark_bytes;
    // Four slots at a time, most of them unset: a state is saved every few
    // seconds. `values` holds one unset slot past the channel's.
    for (uint8_t k = 0; k < slots; k = uint8_t(k + 4)) {
        uint32_t four;
        memcpy(&four, values + k, sizeof four);
        if (four == 0xFFFFFFFFu) continue;
        for (uint8_t j = k; j < k + 4; ++j)
            if (values[j] != unset) {
                out[j / 8] = uint8_t(out[j / 8] | 1u << (j & 7));
                out[n++] = values[j];
            }
    }
    return n;
}

// The state the passes saved, packed into a block of its own: null without
// the memory.
ImagePos pack_state(ImagePos full) {
    uint16_t head = saved_head_bytes();
    uint16_t params = get16(full, offsetof(Walk, t.params));
    uint16_t exclusives = get16(full, offsetof(Walk, t.exclusives));
    uint8_t values[slots + 1], out[mark_bytes + slots];
    values[slots] = unset;
    uint32_t packed = 0;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        get_bytes(values, full, uint16_t(head + slot_at(ch, 0)), slots);
        packed += pack_channel(values, out);
    }
    uint32_t rest = uint32_t(params) * param_bytes + uint32_t(exclusives) * exclusive_bytes;
    ImagePos state = plat_image_alloc(head + packed + rest);
    if (image_is_null(state)) return state;
    image_copy(state, full, head);
    ImagePos to = image_step(state, head);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        get_bytes(values, full, uint16_t(head + slot_at(ch, 0)), slots);
        uint16_t n = pack_channel(values, out);
        image_put(to, out, n);
        to = image_step(to, n);
    }
    image_copy(to, image_step(full, saved_params_at()), rest);
    return state;
}

// The foreground's block given, made larger where a list of `entries` or
// `params` parameters need it, as the walk's own: false without the memory.
bool take_block(Walk& w, FarBlock& block, uint16_t entries, uint16_t params) {
    if (entries > block.capacity || params > block.param_room) {
        free_block(block.at);
        if (entries > block.capacity) block.capacity = entries;
        if (params > block.param_room) block.param_room = params;
        block.at = plat_image_alloc(block_size(block.capacity, block.param_room));
        if (image_is_null(block.at)) return false;
    }
    w.t.block = block.at;
    w.t.capacity = block.capacity;
    w.t.param_room = block.param_room;
    w.t.grows = true;
    w.t.send_from = 0;
    return true;
}

// The walk of a saved state, in the foreground's block given: false without
// the memory.
bool load_state(Walk& w, FarBlock& far, ImagePos state) {
    memset(&w.at.cursors, 0, sizeof w.at.cursors);
    get_bytes(&w, state, 0, saved_head_bytes());
    if (!take_block(w, far, w.t.exclusives, w.t.params)) return false;
    ImagePos block = far.at;
    ImagePos from = image_step(state, saved_head_bytes());
    for (uint8_t ch = 0; ch < 16; ++ch) {
        uint8_t in[mark_bytes + slots], values[slots];
        get_bytes(in, from, 0, mark_bytes);
        uint16_t n = mark_bytes;
        for (uint8_t k = 0; k < slots; ++k) n = uint16_t(n + ((in[k / 8] >> (k & 7)) & 1));
        get_bytes(in + mark_bytes, from, mark_bytes, uint16_t(n - mark_bytes));
        for (uint8_t k = 0, j = mark_bytes; k < slots; ++k) values[k] = (in[k / 8] >> (k & 7)) & 1 ? in[j++] : unset;
        put_bytes(block, slot_at(ch, 0), values, slots);
        from = image_step(from, n);
    }
    fill(block, at_marks, 16 * mark_bytes, 0);
    image_copy(param_entry(block, 0), from, uint32_t(w.t.params) * param_bytes);
    image_copy(list_entry(w.t, 0), image_step(from, uint32_t(w.t.params) * param_bytes),
               uint32_t(w.t.exclusives) * exclusive_bytes);
    return true;
}

// Starts the walk, in the block given, from the latest saved state at or
// before `moment` and `tick`, or from the song's start.
bool walk_from_saved(Walk& w, FarBlock& block, uint64_t moment, uint32_t tick) {
    for (uint8_t i = memory.saved_count; i-- > 0;) {
        ImagePos state = memory.saved[i];
        if (saved_time(state) > moment || saved_passes(state) > tick) continue;
        return load_state(w, block, state);
    }
    walk_begin(w, block, true);
    return true;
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

// ---- The live record, which the sequencer's passes keep ----------------------
// A block for the passes to save the song's state into, with room for the
// live list and some more; thinning the saved states when memory is short.
void give_spare() {
    uint16_t room = uint16_t(live_entries + live_slack);
    uint16_t params = uint16_t(live_params + param_slack);
    for (;;) {
        if (memory.saved_count == max_saved) thin_saved();
        // Room for the state, and some left for the seeks' own blocks.
        ImagePos probe = plat_image_alloc(saved_bytes(params, room) + memory_reserve);
        if (!image_is_null(probe)) {
            plat_image_free(probe);
            memory.spare = plat_image_alloc(saved_bytes(params, room));
        }
        if (!image_is_null(memory.spare)) break;
        if (memory.saved_count < 2) {
            memory.saving_over = true;
            return;
        }
        thin_saved();
    }
    memory.spare_room = room;
    memory.spare_params = params;
    spare_state.publish(spare_ready);
    chase_save_due = memory.next_save;
}

// The foreground's side of the hand-overs.
void keep_up_live() {
    uint8_t spare = spare_state.acquire();
    if (spare == spare_filled) {
        // Kept packed; the spare takes the next one, where its room still does.
        memory.next_save = saved_passes(memory.spare) + memory.spacing;
        if (memory.saved_count == max_saved) thin_saved();
        ImagePos state = pack_state(memory.spare);
        if (!image_is_null(state)) memory.saved[memory.saved_count++] = state;
        else if (memory.saved_count >= 2) thin_saved();
        spare = spare_small;
        if (live_entries + live_slack / 2 <= memory.spare_room && live_params + param_slack / 2 <= memory.spare_params) {
            spare_state.publish(spare = spare_ready);
            chase_save_due = memory.next_save;
        }
    }
    if (spare == spare_small) {
        free_block(memory.spare);
        spare = spare_none;
    }
    if (spare == spare_none && !memory.saving_over) give_spare();
    uint8_t grow = grow_state.acquire();
    if (grow == grow_done) {
        free_block(memory.old_live);
        grow_state = grow = grow_none;
    }
    if (grow != grow_none) return;
    // Read once the passes have moved to the block the foreground gave last.
    uint16_t capacity = memory.live.capacity, room = memory.live.param_room;
    bool list_short = capacity - live_entries <= live_slack && capacity < most_room;
    bool params_short = room - live_params <= param_slack && room < most_room;
    if (!list_short && !params_short) return;
    if (list_short) capacity = uint16_t(capacity * 2);
    if (params_short) room = uint16_t(room * 2);
    memory.bigger = plat_image_alloc(block_size(capacity, room));
    if (image_is_null(memory.bigger)) return;
    memory.bigger_room = capacity;
    memory.bigger_param_room = room;
    grow_state.publish(grow_ready);
}

// In a pass: the live record moves to the larger block, when one is ready.
void take_bigger_live() {
    if (grow_state.acquire() != grow_ready) return;
    move_record(memory.bigger, memory.bigger_param_room, memory.live);
    memory.old_live = memory.live.block;
    memory.live.block = memory.bigger;
    memory.live.capacity = memory.bigger_room;
    memory.live.param_room = memory.bigger_param_room;
    memory.bigger = image_null();
    grow_state.publish(grow_done);
}

// Where the sequencer stands.
PositionHead position_now() {
    PositionHead p;
    p.time = song_position_counts();
    p.mask = player.active_tracks;
    p.later = player.later_tracks;
    p.tempo = player.current_tempo;
    p.passes = player.song_tick;
    return p;
}

// Whether the live record is the song's state where the sequencer stands:
// it is kept, nothing overflowed it, and no hold broke the tick off.
bool live_holds_now() { return chase_follows && !memory.live.lost && !sequencer_tick_broken_off(); }

// The live record as a walk at the sequencer's position, in the block given.
bool walk_from_live(Walk& w, FarBlock& block) {
    w.t = memory.live;
    if (!take_block(w, block, memory.live.exclusives, memory.live.params)) return false;
    move_record(w.t.block, w.t.param_room, memory.live);
    memcpy(w.at.cursors, track_cursors, sizeof track_cursors);
    w.at.head = position_now();
    w.tick_counts = player.song_tick_counts;
    w.find_loop = false;
    return true;
}

// In a pass: the live record takes the song's state at a target just taken
// over, or is lost when its block is too small (a seek then walks from a
// saved state).
void live_from_target(ImagePos b) {
    if (!chase_follows) return;
    take_bigger_live();
    Tally t;
    get_bytes(&t, b, offsetof(ChaseRecord, at_target), sizeof t);
    uint16_t state_from = get16(b, offsetof(ChaseRecord, state_from));
    uint16_t target_room = get16(b, at_flags + offsetof(RecordTail, param_room));
    memory.live.lost = true;
    if (t.lost || t.exclusives > memory.live.capacity || t.params > memory.live.param_room) return;
    t.block = memory.live.block;
    t.capacity = memory.live.capacity;
    t.param_room = memory.live.param_room;
    t.grows = false;
    t.mode = walk_plain;
    t.send_from = 0;
    image_copy(t.block, b, at_marks);
    image_copy(param_entry(t.block, 0), param_entry(b, 0), uint32_t(t.params) * param_bytes);
    image_copy(list_entry(t, 0), exclusive_entry(b, target_room, state_from), uint32_t(t.exclusives) * exclusive_bytes);
    memory.live = t;
    live_entries = t.exclusives;
    live_params = t.params;
    if (t.capacity - t.exclusives <= live_slack || t.param_room - t.params <= param_slack) plat_foreground_wanted();
}

// Back, where the live record is the song's state now: what differs between
// the song at the target and the song now is marked to be set back, and a
// reset the song sent in between (its list then no longer goes on from the
// target's) is the one the chase starts with. Nothing is walked.
void mark_differences(Walk& w) {
    const Tally& now = memory.live;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        uint8_t there[slots], here[slots], marks[mark_bytes] = {};
        get_bytes(there, w.t.block, slot_at(ch, 0), slots);
        get_bytes(here, now.block, slot_at(ch, 0), slots);
        for (uint8_t k = 0; k < slot_last_kind; ++k)
            if (there[k] != here[k]) marks[k / 8] = uint8_t(marks[k / 8] | 1u << (k & 7));
        put_bytes(w.t.block, uint16_t(at_marks + ch * mark_bytes), marks, mark_bytes);
    }
    for (uint16_t i = 0; i < now.params; ++i) {
        uint8_t e[param_bytes], t[param_bytes];
        get_bytes(e, param_entry(now.block, i), 0, param_bytes);
        int j = find_param(w.t, e[0] & 0x0F, (e[0] >> 4) & 1, e[1], e[2]);
        if (j < 0) continue;
        ImagePos there = param_entry(w.t.block, uint16_t(j));
        get_bytes(t, there, 0, param_bytes);
        if (t[3] != e[3] || t[4] != e[4]) put8(there, 0, uint8_t(t[0] | 0x20));
    }
    // A list that starts with a reset where the target's does not came after one.
    bool goes_on = now.exclusives >= w.t.exclusives && now.list_reset == w.t.list_reset;
    for (uint16_t i = 0; goes_on && i < w.t.exclusives; ++i) {
        ExclusiveEntry there, here;
        get_bytes(&there, list_entry(w.t, i), 0, sizeof there);
        get_bytes(&here, list_entry(now, i), 0, sizeof here);
        goes_on = there.offset == here.offset && there.length == here.length;
    }
    if (goes_on || now.exclusives == 0) return;
    ExclusiveEntry reset;
    get_bytes(&reset, list_entry(now, 0), 0, sizeof reset);
    w.t.reset_after = true;
    w.t.reset_offset = reset.offset;
    w.t.reset_length = reset.length;
}

// The position reached: the tracks, the tempo and where the song stands.
void save_position(const Walk& w) { put_bytes(w.t.block, at_position, &w.at, sizeof w.at); }

// The song's own state where the walk stands, for the live record to go on
// from once the target is taken over.
void save_at_target(const Walk& w) {
    put_bytes(w.t.block, offsetof(ChaseRecord, at_target), &w.t, sizeof w.t);
    uint16_t state_from = 0;
    put_bytes(w.t.block, offsetof(ChaseRecord, state_from), &state_from, sizeof state_from);
}

// Back to before the song's first reset, once the module has had it: the
// module cannot be told to forget what came after but by a reset, so the
// chase starts with that one, as it would with the reset of the options.
void reset_first(Walk& w) {
    if (w.t.list_reset || !w.t.reset_after) return;
    if (w.t.exclusives >= w.t.capacity && !grow_block(w.t, false)) return;
    for (uint16_t i = w.t.exclusives; i > 0; --i) image_copy(list_entry(w.t, i), list_entry(w.t, uint16_t(i - 1)), exclusive_bytes);
    ++w.t.exclusives;
    ExclusiveEntry entry{w.t.reset_offset, w.t.reset_length};
    put_bytes(list_entry(w.t, 0), 0, &entry, sizeof entry);
    w.t.list_reset = true;
    uint16_t state_from = 1;  // the song's own list comes after it
    put_bytes(w.t.block, offsetof(ChaseRecord, state_from), &state_from, sizeof state_from);
}

void finish(const Walk& w, bool ended) {
    // The module is reset first when the list sent starts with a reset.
    bool full = w.t.list_reset && w.t.send_from == 0;
    RecordTail tail = {uint8_t((ended ? flag_ended : 0) | (full ? flag_full : 0)), w.t.params, w.t.param_room,
                       w.t.exclusives, w.t.send_from};
    put_bytes(w.t.block, at_flags, &tail, sizeof tail);
}

// ---- Sending -----------------------------------------------------------------
void send(uint8_t byte) { transport_send(byte); }
// The song's volumes go out as the mixer scales them.
void send_controller(uint8_t ch, uint8_t k, uint8_t v) {
    transport_send_controller(ch, k, k == 7 ? mixer_volume_sent(ch, v) : v);
}

// A target's tail, a field of it.
uint16_t tail_word(ImagePos b, uint16_t field) { return get16(b, uint16_t(at_flags + field)); }

void send_exclusive(ImagePos b, uint16_t index) {
    ExclusiveEntry entry;
    get_bytes(&entry, exclusive_entry(b, tail_word(b, offsetof(RecordTail, param_room)), index), 0, sizeof entry);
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
    bool full;  // the module was reset: what differs from its defaults goes out
    uint8_t slot[slots];
    uint8_t marks[mark_bytes];
};

// What a reset module holds in a slot; none that a set value equals for the
// channel mode's.
uint8_t slot_default(uint8_t s) {
    if (s < 120) return controller_default(s);
    if (s == slot_bend + 1) return 0x40;
    return s < slot_program ? unset : 0;
}

// After a reset only what differs from its defaults goes out, else what the
// walk marked.
bool needed(const ChannelToSend& c, uint8_t s) {
    if (c.full) return c.slot[s] != unset && c.slot[s] != slot_default(s);
    return (c.marks[s / 8] >> (s & 7)) & 1;
}

// The parameters of the channel that the module has to be told; returns the
// kinds sent (bit 0 registered, bit 1 non-registered).
uint8_t send_params(ImagePos b, const ChannelToSend& c) {
    uint8_t kinds = 0;
    uint16_t count = tail_word(b, offsetof(RecordTail, param_count));
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t e[param_bytes];
        get_bytes(e, param_entry(b, i), 0, param_bytes);
        if ((e[0] & 0x0F) != c.ch) continue;
        uint8_t kind = (e[0] >> 4) & 1;
        bool set = e[3] != unset || e[4] != unset;
        if (c.full ? !set : !(e[0] & 0x20)) continue;
        uint8_t default_msb, default_lsb;
        if (parameter_default(kind, e[1], e[2], &default_msb, &default_lsb)) {
            if (c.full && resolve(e[3], default_msb) == default_msb && resolve(e[4], default_lsb) == default_lsb) continue;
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

// Which of the pedals controller k is, or -1.
int8_t pedal_index(uint8_t k) {
    for (uint8_t i = 0; i < pedal_count; ++i)
        if (pedal_controllers[i] == k) return int8_t(i);
    return -1;
}

void send_channel(ImagePos b, uint8_t ch) {
    ChannelToSend c;
    c.ch = ch;
    c.full = get8(b, at_flags) & flag_full;
    get_bytes(c.slot, b, slot_at(ch, 0), slots);
    get_bytes(c.marks, b, uint16_t(at_marks + ch * mark_bytes), mark_bytes);
    // The program with the bank it was chosen from.
    uint8_t bank_msb = resolve(c.slot[slot_program_bank], 0), bank_lsb = resolve(c.slot[slot_program_bank + 1], 0);
    // A program is sent with its bank: program 0 of another bank is no default.
    bool program_sent = needed(c, slot_program) || (c.full && c.slot[slot_program] != unset && (bank_msb | bank_lsb) != 0);
    if (program_sent) {
        send_controller(ch, 0, bank_msb);
        send_controller(ch, 32, bank_lsb);
        send(uint8_t(0xC0 | ch));
        send(resolve(c.slot[slot_program], 0));
    }
    for (uint8_t k = 0; k < 120; ++k) {
        if (k == 6 || k == 38 || (k >= 96 && k <= 101)) continue;  // parameters, below
        int8_t p = pedal_index(k);
        if (p >= 0) {
            // The notes were silenced with the pedals up: each goes down
            // again where it was, or when paused, once the song goes on.
            uint8_t pedal = resolve(c.slot[k], 0);
            if (transport.paused) transport.saved_pedal[ch][p] = pedal;
            else if (pedal != 0) send_controller(ch, k, pedal);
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

}  // namespace

namespace {
bool open_block(FarBlock& b) {
    if (image_is_null(b.at)) {
        b.capacity = first_capacity;
        b.param_room = first_param_room;
        b.at = plat_image_alloc(block_size(b.capacity, b.param_room));
    }
    return !image_is_null(b.at);
}
}  // namespace

bool chase_open(const SongFile* song, bool loop) {
    memory.song = song;
    if (!open_block(memory.seek)) return false;
    return !loop || open_block(memory.loop);
}

void chase_close() {
    chase_follows = false;
    monitor_song_follower = nullptr;
    chase_save_due = no_save;
    free_block(memory.seek.at);
    free_block(memory.loop.at);
    free_block(memory.live.block);
    free_block(memory.spare);
    free_block(memory.bigger);
    free_block(memory.old_live);
    for (uint8_t i = 0; i < memory.saved_count; ++i) free_block(memory.saved[i]);
    memory = ChaseMemory{};
    live_entries = 0;
    live_params = 0;
    reset_at_start = false;
    spare_state = spare_none;
    grow_state = grow_none;
}

namespace {
void follow_channel(uint32_t message);
}

bool chase_start_following(const SongFile* song) {
    memory.song = song;
    ImagePos block = plat_image_alloc(block_size(first_capacity, first_param_room));
    if (image_is_null(block)) return false;
    start_tally(memory.live, block, first_capacity, first_param_room, false);
    start_list(memory.live);
    live_entries = memory.live.exclusives;
    memory.spacing = first_spacing;
    memory.next_save = first_spacing;
    chase_follows = true;
    monitor_song_follower = follow_channel;
    give_spare();
    return true;
}

void chase_stop_following() {
    chase_follows = false;
    monitor_song_follower = nullptr;
    chase_save_due = no_save;
}

void chase_keep_up() {
    if (chase_follows) keep_up_live();
}

// The commonest messages of a dense song, a controller that holds a plain
// value (none of the parameters' or the channel mode's) and the bend, go
// straight into the live record's values.
namespace {
void follow_channel(uint32_t message) {
    uint8_t status = uint8_t(message), d1 = uint8_t(message >> 8);
    uint8_t d2 = midi_channel_data_bytes(status) > 1 ? uint8_t(message >> 16) : 0;
    ImagePos values = memory.live.block;
    if ((d1 | d2) < 0x80) {
        uint16_t at = slot_at(status & 0x0F, 0);
        if ((status & 0xF0) == 0xB0 && d1 < 96 && d1 != 6 && d1 != 38) {
            image_poke(image_step_near(values, uint16_t(at + d1)), d2);
            return;
        }
        if ((status & 0xF0) == 0xE0) {
            ImagePos bend = image_step_near(values, uint16_t(at + slot_bend));
            image_poke(bend, d1);
            image_poke(image_step_near(bend, 1), d2);
            return;
        }
    }
    record_channel(memory.live, status, d1, d2);
    live_params = memory.live.params;
}
}  // namespace

void chase_follow_exclusive(const ImageReader& data, uint16_t length) {
    take_bigger_live();
    if (player.song_tick == 1 && exclusive_is_reset(data, length)) reset_at_start = true;
    record_exclusive(memory.live, data, length);
    live_entries = memory.live.exclusives;
    live_params = memory.live.params;
    if (memory.live.capacity - memory.live.exclusives <= live_slack) plat_foreground_wanted();
}

void chase_save_state() {
    chase_save_due = no_save;
    if (spare_state.acquire() != spare_ready || memory.live.lost) return;
    if (memory.live.exclusives > memory.spare_room || memory.live.params > memory.spare_params) {
        spare_state.publish(spare_small);
        plat_foreground_wanted();
        return;
    }
    ImagePos state = memory.spare;
    put_bytes(state, offsetof(Walk, t), &memory.live, sizeof(Tally));
    struct {
        uint32_t tick_counts;
        bool find_loop;
    } walk = {player.song_tick_counts, false};
    static_assert(offsetof(Walk, find_loop) == offsetof(Walk, tick_counts) + 4, "the walk's words");
    put_bytes(state, offsetof(Walk, tick_counts), &walk, 5);
    PositionHead p = position_now();
    put_bytes(state, offsetof(Walk, at), &p, sizeof p);
    put_bytes(state, offsetof(Walk, at.cursors), track_cursors,
              uint16_t(memory.song->track_count * sizeof(TrackCursor)));
    copy_record(state, memory.live);
    spare_state.publish(spare_filled);
    plat_foreground_wanted();
}

ImagePos chase_work_out_seek(uint64_t target_counts) {
    Walk w;
    uint32_t tick_now = player.song_tick;
    if (target_counts >= song_position_counts()) {
        // Forward: what the module holds already is the song to now; only
        // what changes from there on is marked, and only the exclusive
        // messages from there on are sent.
        if (live_holds_now()) {
            if (!walk_from_live(w, memory.seek)) return image_null();
        } else {
            if (!walk_from_saved(w, memory.seek, no_moment, tick_now)) return image_null();
            walk_to_tick(w, tick_now);
        }
        w.t.mode = walk_marking;
        w.t.collect = true;
        w.t.send_from = w.t.exclusives;
        bool going_on = walk_to_moment(w, target_counts);
        save_position(w);
        save_at_target(w);
        finish(w, !going_on);
        keep_block(w, memory.seek);
        return w.t.block;
    }
    // Back: the exclusive messages to there from the last reset on, and what
    // the song touched between there and now is marked to be set back.
    if (!walk_from_saved(w, memory.seek, target_counts, 0xFFFFFFFFu)) return image_null();
    walk_to_moment(w, target_counts);
    save_position(w);
    save_at_target(w);
    if (w.at.head.passes == 0 && reset_at_start) {
        // Nothing to set back: the song's own reset comes next.
    } else if (live_holds_now()) {
        mark_differences(w);
    } else {
        w.t.mode = walk_marks_only;
        walk_to_tick(w, tick_now + 1);
    }
    reset_first(w);
    finish(w, false);
    keep_block(w, memory.seek);
    return w.t.block;
}

bool chase_pedals_now(const SongFile* song) {
    if (!chase_open(song, false)) return false;
    ImagePos block = memory.live.block;
    Walk w;
    if (!live_holds_now()) {
        if (!walk_from_saved(w, memory.seek, no_moment, player.song_tick)) return false;
        walk_to_tick(w, player.song_tick);
        keep_block(w, memory.seek);
        block = w.t.block;
    }
    for (uint8_t ch = 0; ch < 16; ++ch)
        for (uint8_t i = 0; i < pedal_count; ++i)
            transport.saved_pedal[ch][i] = resolve(get8(block, slot_at(ch, pedal_controllers[i])), 0);
    return true;
}

ImagePos chase_work_out_loop(bool loop_points, uint32_t* loop_end_tick) {
    Walk w;
    uint32_t start = 0, end = 0xFFFFFFFFu;
    if (loop_points) {
        walk_begin(w, memory.loop, false);
        w.find_loop = true;
        walk_to_tick(w, 0xFFFFFFFFu);
        if (w.loop_start != no_offset) start = w.loop_start;
        if (w.loop_end != no_offset) end = w.loop_end;
        keep_block(w, memory.loop);
    }
    walk_begin(w, memory.loop, true);
    walk_to_tick(w, start);
    save_position(w);
    save_at_target(w);
    w.t.mode = walk_marks_only;
    walk_to_tick(w, end);
    reset_first(w);
    finish(w, false);
    keep_block(w, memory.loop);
    *loop_end_tick = end;
    return w.t.block;
}

bool chase_take_over(ImagePos b) {
    get_bytes(track_cursors, b, at_position + offsetof(WalkPosition, cursors), sizeof track_cursors);
    PositionHead p;
    get_bytes(&p, b, at_position, sizeof p);
    player.later_tracks = p.later;
    player.active_tracks = p.mask;
    set_tempo(p.tempo);
    set_song_position(p.passes, p.time);
    sequencer_new_position();
    live_from_target(b);
    return !(get8(b, at_flags) & flag_ended);
}

bool chase_send_piece(ChaseProgress& p) {
    if (p.stage == 0) {
        uint16_t from = tail_word(p.target, offsetof(RecordTail, send_from));
        if (p.index < from) p.index = from;
        if (p.index < tail_word(p.target, offsetof(RecordTail, exclusive_count))) {
            send_exclusive(p.target, p.index++);  // one a pass: each may ask for a hold
            return false;
        }
        p.stage = 1;
        p.index = 0;
    }
    if (p.index < 16) send_channel(p.target, uint8_t(p.index++));
    return p.index >= 16;
}
