// The song's length: its passes stepped as service_tracks steps them, each
// costing the interrupts the timer would take for it.
#include "sequencer/song_length.h"

#include "sequencer/track_step.h"
#include "song/event_step.h"

// 120 beats a minute, as a song and each sequence of a format 2 song start.
static const uint32_t starting_tempo = 60000000u / 120;

static void set_walk_tempo(SongLengthWalk& w, uint32_t tempo) {
    w.tick = scaled_tick_at(tempo, w.song->time_base, w.percent);
    w.divisor = w.tick.divisor;
    // The speed stays as it is through the walk: the carry is always below it.
}

static bool step_length_track(SongLengthWalk& w, TrackCursor* cursor);

// Only a tempo matters; everything else is stepped over as the sequencer
// steps over it, and no hold breaks a tick off.
struct LengthSink {
    SongLengthWalk& w;
    static bool stop() { return false; }
    static uint32_t channel(ImageReader& r, uint32_t, uint8_t status, uint16_t data_at) {
        reader_step_near(r, channel_message_length(r, status, data_at));
        return reader_take_varlen(r);
    }
    void other(ImageReader& r, uint8_t b) {
        if (b == 0xFF) {
            ImageReader meta = r;
            uint8_t type = reader_take(meta);
            reader_take_length(meta);
            if (type == 0x51 && meta.left >= 3) set_walk_tempo(w, tempo_event_value(meta));
        }
        uint8_t running_status = 0;  // not asked for: b is a status byte
        step_event(r, b, running_status);
    }
    static bool holds() { return false; }
    static void broke_off() {}
    void start_tempo() { set_walk_tempo(w, starting_tempo); }
    bool step(TrackCursor* cursor) { return step_length_track(w, cursor); }
};

static bool step_length_track(SongLengthWalk& w, TrackCursor* cursor) {
    LengthSink sink{w};
    return step_track(cursor, sink);
}

void song_length_start(SongLengthWalk* walk, const SongFile& song, uint16_t percent) {
    SongLengthWalk& w = *walk;
    w.song = &song;
    start_track_cursors(w.cursors, song);
    FirstTracks first = first_tracks(song);
    w.active = first.active;
    w.later = first.later;
    w.percent = percent;
    w.carry = 0;
    w.counts = 0;
    set_walk_tempo(w, starting_tempo);
}

// The interrupts of one tick go by; the pass at its end sets the length of
// the next interrupt, a count longer where the carried fraction is whole.
static void pass_tick_time(SongLengthWalk& w) {
    w.counts += uint64_t(w.divisor ? w.divisor : 65536u) * w.tick.split;
    if (w.tick.remainder == 0) return;
    CarriedFraction carried = carry_fraction(w.carry, w.tick.remainder, w.percent);
    w.carry = carried.carry;
    w.divisor = uint16_t(w.tick.divisor + carried.whole);
}

// One pass of the sequencer: every active track stepped in slot order, and
// once they have all ended the next sequence of a format 2 song.
static void walk_pass(SongLengthWalk& w) {
    pass_tick_time(w);
    uint32_t mask = w.active, next = mask;
    for (int i = 0; i < max_tracks; ++i) {
        uint32_t bit = uint32_t(1) << i;
        if ((mask & bit) && step_length_track(w, &w.cursors[i])) next &= ~bit;
    }
    if (next == 0) {
        LengthSink sink{w};
        int slot;
        next = start_later_track(w.cursors, w.later, sink, slot);
    }
    w.active = next;
}

static void walk_idle_passes(SongLengthWalk& w, uint32_t passes) {
    pass_idle_track_ticks(w.cursors, w.active, passes);
    if (w.tick.remainder == 0) {
        w.counts += uint64_t(passes) * (w.divisor ? w.divisor : 65536u) * w.tick.split;
        return;
    }
    for (uint32_t i = 0; i < passes; ++i) pass_tick_time(w);
}

bool song_length_walk(SongLengthWalk* walk, uint32_t steps) {
    SongLengthWalk& w = *walk;
    for (; w.active != 0 && steps != 0; --steps) {
        uint32_t idle = idle_ticks_ahead(w.cursors, w.active);
        if (idle != 0) walk_idle_passes(w, idle);
        else walk_pass(w);
    }
    return w.active == 0;
}

uint64_t song_length_counts(const SongFile& song, uint16_t percent) {
    SongLengthWalk walk;
    song_length_start(&walk, song, percent);
    while (!song_length_walk(&walk, 0xFFFFFFFFu)) {
    }
    return walk.counts;
}

int16_t song_load_to_measure(SongFile* song, const char* path) {
    int16_t code = song_load(song, path);
    // As play_song converts the time base: the ticks then fall where they play.
    if (code == song_loaded && song->time_base > 96) song_rescale(song, 96);
    return code;
}
