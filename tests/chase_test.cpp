// Control of a playing song against the recording binding, keys scripted at
// moments of virtual time: after a seek and after a loop's return the module
// holds what the song played straight to that moment would have left there
// (the reference model of tests/support, fed with the song's events), and
// pause, repeat, tempo and the holds send what they should when they should.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>

#include "control/control.h"
#include "display/display.h"
#include "midi_out/monitor.h"
#include "platform/key_script.h"
#include "platform/virtual_clock.h"
#include "sequencer/player_state.h"
#include "sequencer/transport.h"
#include "tests/harness.h"
#include "tests/support/files.h"
#include "tests/support/module_model.h"

namespace {

const PlayOptions default_options = {100, 1, false, false, reset_none, -1, 0};

Bytes data_song(const std::string& name) {
    std::string bytes = slurp(std::string(TEST_DATA_DIR) + "/" + name);
    return Bytes(bytes.begin(), bytes.end());
}

// The song as the sequencer walks it: from "MThd" on, rescaled to 96 ticks a
// quarter note when its time base is larger.
Bytes as_played(const Bytes& file) {
    fresh_with_song(file);
    SongFile song = {};
    EXPECT_EQ(song_load(&song, "song.mid"), song_loaded);
    if (song.time_base > 96) song_rescale(&song, 96);
    Bytes out(song.image.at, song.image.at + song.image_size);
    song_free(&song);
    return out;
}

// Where the song went on after its clock was held (the reset before the
// song, a pause, a seek, a loop's return): the bytes sent by then, and the
// ticks played, the first one after the hold included.
struct Held {
    size_t end;
    uint32_t tick;
    uint32_t from;  // the ticks played when the clock stopped
};

struct Playback {
    std::vector<SentByte> sent;
    std::vector<Held> held;
    Bytes bytes(size_t end) const {
        Bytes out;
        for (size_t i = 0; i < end && i < sent.size(); ++i) out.push_back(sent[i].byte);
        return out;
    }
};

struct Key {
    const char* at;  // "2.5s", as --key takes it
    const char* key;
};

Playback play(const Bytes& file, const std::vector<Key>& keys, const PlayOptions& options = default_options) {
    fresh_with_song(file);
    play_options = options;
    for (const Key& k : keys) {
        uint64_t at;
        uint16_t key;
        std::string text = std::string(k.at) + ":" + k.key;
        EXPECT_TRUE(key_script_parse(text.c_str(), &at, &key)) << text;
        key_script_add(at, key);
    }
    Playback run;
    bool was_held = false;
    uint32_t from = 0;
    rec.on_pass = [&] {
        // The first pass after a held stretch comes after one that played a tick.
        if (transport.clock_held) {
            if (!was_held) from = player.song_tick;
            was_held = true;
        } else if (was_held) {
            run.held.push_back(Held{rec.sent.size(), player.song_tick, from});
            was_held = false;
        }
    };
    play_song("song.mid");
    play_options = default_options;
    run.sent = rec.sent;
    return run;
}

Bytes reset_bytes(ResetKind kind) {
    const uint8_t* bytes;
    uint16_t n = reset_message(kind, &bytes);
    Bytes out = {0xF0};
    out.insert(out.end(), bytes, bytes + n);
    return n ? out : Bytes();
}

bool is_reset(const ModuleState& before, const Bytes& message) {
    ModuleState after = before;
    module_take(after, message);
    return after.exclusives.size() == 1 && message[0] == 0xF0;
}

// The reset a module is given first when the song goes back to before its
// own first reset, once that one has been sent: none with the reset of the
// options, or when the song has one before the moment gone back to.
Bytes reset_gone_back_over(const Bytes& played, uint32_t tick, uint32_t from) {
    ModuleState none;
    for (const SongEvent& e : song_events(played)) {
        if (e.tick >= from) break;
        if (is_reset(none, e.message)) return e.tick < tick ? Bytes() : e.message;
    }
    return {};
}

// What the module was told up to where the song went on, against what the
// song played straight to there leaves.
void expect_chased(const Playback& run, const Held& held, const Bytes& played, ResetKind reset = reset_none) {
    ModuleState told;
    module_take_stream(told, run.bytes(held.end));
    Bytes first = reset != reset_none ? reset_bytes(reset) : reset_gone_back_over(played, held.tick, held.from);
    EXPECT_EQ(module_view(told), module_view(module_at(played, held.tick, first))) << "at tick " << held.tick;
}

// Every kind of state on four channels, changed all along: programs from banks,
// a bank chosen for the next program only, sweeps of controllers, bend and
// pressure, the bend range and a non-registered parameter, the pedal, Reset
// All Controllers, a part set-up and a GS reset half-way; notes throughout.
Bytes state_song() {
    std::string t0 = "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7 | 0: B0 00 01 | 0: B0 20 02 | 0: C0 05 | 0: B1 00 08 | 0: C1 10";
    std::string t1 = "0: FF 51 03 07 A1 20";  // 500000 us a quarter note
    for (int beat = 0; beat < 80; ++beat) {
        char e[400];
        int v = (beat * 7) % 128;
        snprintf(e, sizeof e,
                 " | 48: B0 07 %02X | 0: B1 0A %02X | 0: E0 %02X %02X | 0: D1 %02X | 0: 90 3C 40 | 24: 80 3C 00"
                 " | 24: B2 0B %02X | 0: B0 40 %02X",
                 v, 127 - v, v, (beat * 3) % 128, v / 2, v, beat % 2 ? 0x7F : 0x00);
        t0 += e;
        if (beat % 10 == 3) t0 += " | 0: B0 65 00 | 0: B0 64 00 | 0: B0 06 0C | 0: B0 26 00 | 0: B0 65 7F | 0: B0 64 7F";
        if (beat % 10 == 6) t0 += " | 0: B3 63 01 | 0: B3 62 08 | 0: B3 06 50 | 0: B3 5B 30";
        if (beat == 25) t0 += " | 0: B2 79 00 | 0: C2 30";
        if (beat == 30) t0 += " | 0: F0 0A 41 10 42 12 40 11 15 02 18 F7 | 0: B0 00 03 | 0: C0 06 | 0: B0 00 04";
        if (beat == 50) t0 += " | 0: F0 0A 41 10 42 12 40 00 7F 00 41 F7 | 0: C3 20";
    }
    t0 += " | 96: FF 2F 00";
    t1 += " | 0: FF 2F 00";
    return smf_bytes({1, 96, -1, 6, {track(t0), track(t1)}});
}

// Two sequences one after the other, each with its own state and tempo.
Bytes sequences_song() {
    std::string first = "0: FF 51 03 03 D0 90 | 0: C0 10 | 0: B0 07 50 | 0: F0 05 7E 7F 09 01 F7";
    std::string second = "0: C1 20 | 0: B1 0A 10 | 0: E1 00 50";
    for (int i = 0; i < 30; ++i) {
        char e[96];
        snprintf(e, sizeof e, " | 0: B0 0B %02X | 0: 90 3C 40 | 96: 80 3C 00", i * 4);
        first += e;
        snprintf(e, sizeof e, " | 0: B1 0B %02X | 0: 91 40 40 | 96: 81 40 00", 127 - i * 4);
        second += e;
    }
    return smf_bytes({2, 96, -1, 6, {track(first + " | 0: FF 2F 00"), track(second + " | 96: FF 2F 00")}});
}

// Chords on one channel, in Mono Mode from 5 s to 15 s of its 40, in Poly Mode
// again after; a program and a volume for the chase to send besides.
Bytes mode_song() {
    std::string t = "0: C0 05 | 0: B0 07 50";
    for (int beat = 0; beat < 80; ++beat) {
        if (beat == 10) t += " | 0: B0 7E 01";
        if (beat == 30) t += " | 0: B0 7F 00";
        t += " | 48: 90 3C 40 | 0: 90 40 40 | 48: 80 3C 00 | 0: 80 40 00";
    }
    return smf_bytes({0, 96, -1, 6, {track(t + " | 0: FF 2F 00")}});
}

// Three minutes in which every beat changes something on one of four
// channels, with GS parameter messages (more than the chase's first room
// holds), parameter values, programs, and GS resets at the start and at
// 100 s:
// long enough for the states saved as it plays to be packed, thinned and
// walked from.
Bytes long_state_song() {
    std::string t = "0: FF 51 03 07 A1 20 | 0: F0 0A 41 10 42 12 40 00 7F 00 41 F7 | 0: C0 05";
    for (int beat = 0; beat < 360; ++beat) {
        char e[200];
        int v = (beat * 11) % 128, ch = beat % 4;
        snprintf(e, sizeof e, " | 48: B%X 07 %02X | 0: E%X %02X %02X | 0: 9%X 3C 40 | 48: 8%X 3C 00", ch, v, ch,
                 v, 127 - v, ch, ch);
        t += e;
        // A GS parameter message on every beat of the first 35 s, and a few
        // after the reset: a seek back crosses the reset or none of them.
        if (beat < 70 || (beat > 200 && beat < 206)) {
            snprintf(e, sizeof e, " | 0: F0 0A 41 10 42 12 40 1%X 15 %02X 00 F7", ch, v);
            t += e;
        }
        if (beat % 7 == 0) {  // three parameters a channel, all set in the first 20 s
            snprintf(e, sizeof e, " | 0: B%X 63 01 | 0: B%X 62 %02X | 0: B%X 06 %02X", ch, ch, beat / 7 % 3, ch, v);
            t += e;
        }
        if (beat % 20 == 5) {
            snprintf(e, sizeof e, " | 0: C%X %02X | 0: B%X 0A %02X", ch, v, ch, 127 - v);
            t += e;
        }
        if (beat == 200) t += " | 0: F0 0A 41 10 42 12 40 00 7F 00 41 F7";
    }
    return smf_bytes({0, 96, -1, 6, {track(t + " | 0: FF 2F 00")}});
}

// A reset and 150 GS parameter messages at one tick, more than the room the
// passes' record has before the foreground can give it more: seeks then
// walk from the song's start instead.
Bytes burst_song() {
    std::string t = "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7";
    for (int i = 0; i < 150; ++i) {
        char e[64];
        snprintf(e, sizeof e, " | 0: F0 0A 41 10 42 12 40 1%X 15 %02X 00 F7", i % 16, i % 128);
        t += e;
    }
    for (int beat = 0; beat < 40; ++beat) {
        char e[96];
        snprintf(e, sizeof e, " | 0: B0 07 %02X | 0: 90 3C 40 | 96: 80 3C 00", beat * 3);
        t += e;
    }
    return smf_bytes({0, 96, -1, 6, {track(t + " | 0: FF 2F 00")}});
}

// The GS drum parameters of 200 notes (non-registered, MSB 18h to 1Dh, the
// note as LSB), set `per_beat` a beat (all at once: 0) and each changed
// again 30 s later: far more parameters than the chase's first tables hold.
Bytes drum_parameters_song(int per_beat) {
    std::string t = "0: F0 0A 41 10 42 12 40 00 7F 00 41 F7";
    auto parameter = [](int i, int value) {
        char e[96];
        snprintf(e, sizeof e, " | 0: B9 63 %02X | 0: B9 62 %02X | 0: B9 06 %02X", 0x18 + i % 6, 20 + i / 6, value);
        return std::string(e);
    };
    int beat_of[200];
    for (int i = 0; i < 200; ++i) beat_of[i] = per_beat ? i / per_beat : 0;
    for (int beat = 0; beat < 160; ++beat) {
        t += " | 48: 99 24 40 | 48: 89 24 00";
        for (int i = 0; i < 200; ++i) {
            if (beat_of[i] == beat) t += parameter(i, i % 100);
            if (beat_of[i] + 60 == beat) t += parameter(i, 100 + i % 27);
        }
    }
    return smf_bytes({0, 96, -1, 6, {track(t + " | 0: FF 2F 00")}});
}

TEST(Chase, AfterASeekTheModuleHoldsWhatThePlayedSongLeavesThere) {
    const struct {
        const char* name;
        Bytes file;
        std::vector<Key> keys;
        ResetKind reset;
    } cases[] = {
        {"on through the set-up, the bend range and a reset", state_song(), {{"2s", "right"}, {"13.3s", "right"}}, reset_none},
        {"back across a reset", state_song(), {{"35s", "left"}, {"20s", "left"}}, reset_none},
        {"to the start and on", state_song(), {{"22s", "home"}, {"23s", "right"}, {"23.1s", "right"}}, reset_none},
        {"many programs and banks", data_song("gs-sysex/jazzsoft__test-all-gs-sounds.mid"),
         {{"3s", "right"}, {"4s", "right"}, {"30s", "left"}}, reset_none},
        {"expression sweeps and parameters, 18 tracks", data_song("text-encoding/music21__test04.mid"),
         {{"5s", "right"}, {"9s", "right"}, {"30s", "left"}, {"40s", "home"}}, reset_none},
        {"back without a reset: set back to the defaults", data_song("songs/easyrpg__Battle_1.mid"),
         {{"15s", "left"}, {"16s", "right"}}, reset_none},
        {"back with the reset of the options", data_song("songs/easyrpg__Battle_1.mid"), {{"15s", "left"}},
         reset_gs},
        {"into Mono Mode, out of it, and back into it", mode_song(),
         {{"3s", "right"}, {"4s", "right"}, {"6s", "left"}, {"7s", "left"}}, reset_none},
        {"format 2: into the second sequence and back into the first", sequences_song(),
         {{"2s", "right"}, {"6s", "left"}, {"7s", "right"}, {"8s", "home"}}, reset_none},
        {"a long song: on from where it stands, back from saved states, across its reset and back over it",
         long_state_song(),
         {{"30s", "right"}, {"75s", "left"}, {"76s", "left"}, {"95s", "right"}, {"96s", "right"}, {"150s", "left"},
          {"151s", "left"}, {"152s", "left"}, {"153s", "left"}, {"154s", "left"}, {"165s", "home"}, {"166s", "right"}},
         reset_none},
        {"more exclusive messages at once than the record holds", burst_song(),
         {{"2s", "right"}, {"8s", "left"}, {"9s", "left"}}, reset_none},
        {"hundreds of parameters, set as the song goes", drum_parameters_song(4),
         {{"40s", "right"}, {"65s", "left"}, {"66s", "left"}, {"67s", "left"}, {"70s", "home"}, {"71s", "right"}},
         reset_none},
        {"hundreds of parameters, set at once", drum_parameters_song(0),
         {{"10s", "right"}, {"45s", "left"}, {"46s", "left"}, {"50s", "right"}}, reset_none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayOptions options = default_options;
        options.reset = c.reset;
        Playback run = play(c.file, c.keys, options);
        Bytes played = as_played(c.file);
        // Each key's stretch: the notes silenced, then the chase.
        size_t first = c.reset != reset_none ? 1 : 0;
        ASSERT_EQ(run.held.size(), first + c.keys.size());
        for (size_t i = first; i < run.held.size(); ++i) expect_chased(run, run.held[i], played, c.reset);
    }
}

}  // namespace

namespace {

// A repeat returns to the song's start, loop points to controller 111's tick:
// there the module holds what the song played straight to it leaves.
TEST(Chase, AtALoopsReturnTheModuleHoldsWhatThePlayedSongLeavesAtItsStart) {
    const struct {
        const char* name;
        Bytes file;
        bool loop_points;
        ResetKind reset;
        uint32_t start;  // the loop's start, in the ticks played
    } cases[] = {
        {"a repeat over a reset at the start", state_song(), false, reset_none, 0},
        {"a repeat with the reset of the options", data_song("songs/easyrpg__Battle_1.mid"), false, reset_xg, 0},
        {"a repeat without any reset", data_song("songs/easyrpg__Battle_1.mid"), false, reset_none, 0},
        {"controller 111", data_song("timing/easyrpg__Boss_3.mid"), true, reset_none, 384},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayOptions options = default_options;
        options.passes = 3;
        options.repeat_given = true;
        options.loop_points = c.loop_points;
        options.reset = c.reset;
        Playback run = play(c.file, {}, options);
        Bytes played = as_played(c.file);
        size_t first = c.reset != reset_none ? 1 : 0;
        ASSERT_EQ(run.held.size(), first + 2) << "two returns";
        // The song goes on from the loop's start: the pass after the hold is
        // at most its second tick with events (idle passes between run unseen).
        std::vector<uint32_t> ticks;
        for (const SongEvent& e : song_events(played))
            if (e.tick >= c.start && (ticks.empty() || e.tick != ticks.back())) ticks.push_back(e.tick);
        ASSERT_GE(ticks.size(), 2u);
        for (size_t i = first; i < run.held.size(); ++i) {
            EXPECT_GT(run.held[i].tick, c.start);
            EXPECT_LE(run.held[i].tick, ticks[1] + 1);
            expect_chased(run, run.held[i], played, c.reset);
        }
    }
}

}  // namespace

namespace {

// The bytes from `from` on that went out in one pass, with its time.
struct Pass {
    uint32_t pass;
    uint64_t us;
    Bytes bytes;
};
std::vector<Pass> passes_of(const Playback& run) {
    std::vector<Pass> out;
    for (const SentByte& s : run.sent) {
        if (out.empty() || out.back().pass != s.pass || out.back().us != s.microseconds) out.push_back({s.pass, s.microseconds, {}});
        out.back().bytes.push_back(s.byte);
    }
    return out;
}

Bytes silence() {
    Bytes out;
    for (uint8_t c = 0; c < 16; ++c) {
        uint8_t status = uint8_t(0xB0 + c);
        out.insert(out.end(), {status, 0x40, 0x00, status, 0x42, 0x00, status, 0x45, 0x00, status, 0x7B, 0x00});
    }
    return out;
}

// The pedal down on two channels, a note under it; 96 ticks a beat at 120
// beats a minute: a tick every 5.2 ms.
Bytes pedal_song() {
    return smf_bytes({0, 96, -1, 6, {track("0: B0 40 7F | 0: B3 40 50 | 0: 90 3C 40 | 384: 80 3C 00 | 96: 90 3E 40 | "
                                           "96: 80 3E 00 | 0: FF 2F 00")}});
}

TEST(Pause, NotesStopThePedalComesBackAndTheSongGoesOnAsItStood) {
    Playback straight = play(pedal_song(), {});
    Playback run = play(pedal_song(), {{"1s", "space"}, {"3s", "space"}});
    std::vector<Pass> a = passes_of(straight), b = passes_of(run);
    ASSERT_EQ(a.size(), 5u);  // the start, a note's end, a note, its end, the closing bytes
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(hex_text(b[0].bytes), hex_text(a[0].bytes));
    // Paused at the first clock tick from the key on: the pedals up and All
    // Notes Off on every channel, and nothing more until the key again.
    EXPECT_GE(b[1].us, 1000000u);
    EXPECT_LT(b[1].us, 1000000u + 55000);
    EXPECT_EQ(hex_text(b[1].bytes), hex_text(silence()));
    EXPECT_GE(b[2].us, 3000000u);
    EXPECT_LT(b[2].us, 3000000u + 55000);
    // Resumed: the pedals down again where they were, on those channels only.
    EXPECT_EQ(hex_text(b[2].bytes), "B0 40 7F B3 40 50");
    // Every later event as many passes and as much time later as the pause
    // lasted, in the pass that resumed or after it.
    uint32_t held_passes = b[2].pass - b[1].pass;
    uint64_t held_us = b[2].us - b[1].us;
    for (size_t i = 1; i < a.size(); ++i) {
        EXPECT_EQ(hex_text(b[i + 2].bytes), hex_text(a[i].bytes)) << i;
        EXPECT_EQ(b[i + 2].pass, a[i].pass + held_passes) << i;
        EXPECT_NEAR(double(b[i + 2].us), double(a[i].us + held_us), 1.0) << i;
    }
}

// Sustain, sostenuto and Hold 2 each keep a note sounding through All Notes
// Off: a pause and a seek lift every one of them first, and the one the song
// holds down goes down again once the song goes on.
TEST(Pause, EveryPedalIsLiftedBeforeTheSilenceAndPutBackAfterIt) {
    for (uint8_t pedal : {0x40, 0x42, 0x45}) {
        std::string down = "B2 " + hex_text({pedal}) + " 7F";
        // Twenty seconds of one note under the pedal.
        Bytes song = smf_bytes({0, 96, -1, 6, {track("0: 92 3C 40 | 0: " + down + " | 3840: 82 3C 00 | 0: FF 2F 00")}});
        const struct {
            const char* name;
            std::vector<Key> keys;
        } cases[] = {
            {"paused and resumed", {{"1s", "space"}, {"2s", "space"}}},
            {"ten seconds on", {{"1s", "right"}}},
        };
        for (const auto& c : cases) {
            std::vector<Pass> p = passes_of(play(song, c.keys));
            ASSERT_EQ(p.size(), 5u) << c.name << " " << down;
            EXPECT_EQ(hex_text(p[0].bytes), "92 3C 40 " + down) << c.name;
            EXPECT_EQ(hex_text(p[1].bytes), hex_text(silence())) << c.name << " " << down;
            EXPECT_EQ(hex_text(p[2].bytes), down) << c.name;
            EXPECT_EQ(hex_text(p[3].bytes), "82 3C 00") << c.name;
            EXPECT_EQ(p[4].bytes, closing_bytes()) << c.name;
        }
    }
}

// The resume puts back the pedals as the song holds them where it stands:
// Reset All Controllers lifts sustain and sostenuto but not Hold 2, a reset
// lifts them all, and one pressed after either is down again.
TEST(Pause, TheResumePutsBackOnlyThePedalsTheSongStillHolds) {
    const std::string gs_reset = "F0 0A 41 10 42 12 40 00 7F 00 41 F7";
    const struct {
        std::string events;  // half a second in, under a note of twenty seconds
        std::string resumed;
    } cases[] = {
        {"B0 40 7F | 0: B0 79 00", ""},
        {"B0 42 7F | 0: B1 45 7F | 0: B0 79 00 | 0: B1 79 00", "B1 45 7F"},
        {"B0 40 7F | 0: B1 45 7F | 0: " + gs_reset, ""},
        {"B0 40 7F | 0: " + gs_reset + " | 0: B2 42 50", "B2 42 50"},
        {"B0 40 7F | 0: B0 79 00 | 0: B0 40 60", "B0 40 60"},
    };
    for (const auto& c : cases) {
        Bytes song = smf_bytes({0, 96, -1, 6, {track("0: 90 3C 40 | 96: " + c.events + " | 3744: 80 3C 00 | 0: FF 2F 00")}});
        std::vector<Pass> p = passes_of(play(song, {{"3s", "space"}, {"4s", "space"}}));
        size_t silenced = 0;
        while (silenced < p.size() && hex_text(p[silenced].bytes) != hex_text(silence())) ++silenced;
        ASSERT_LT(silenced + 2, p.size()) << c.events;
        size_t next = silenced + 1;
        if (!c.resumed.empty()) EXPECT_EQ(hex_text(p[next++].bytes), c.resumed) << c.events;
        EXPECT_EQ(hex_text(p[next].bytes), "80 3C 00") << c.events;
    }
}

TEST(Pause, TheElapsedTimeStandsAndTheScreenSaysPaused) {
    fresh_with_song(pedal_song());
    key_script_add(1000000, ' ');
    key_script_add(2000000, ' ');
    uint32_t clock_while_paused = 0;
    bool shown = false;
    rec.on_pass = [&] {
        if (transport.paused) {
            if (!clock_while_paused) clock_while_paused = player.song_clock_ticks;
            EXPECT_EQ(player.song_clock_ticks, clock_while_paused);
        }
        for (const CellWrite& w : rec.cells) shown |= w.text == "PAUSED" && w.row == 18 && w.col == 10;
    };
    play_song("song.mid");
    EXPECT_TRUE(shown);
    EXPECT_GE(clock_while_paused, 18u);
    EXPECT_LE(clock_while_paused, 20u);
    // The clock ticks of the second paused are the song's position behind the BIOS count.
    uint32_t behind = plat_bios_ticks_read() - player.song_clock_ticks;
    EXPECT_GE(behind, 17u);
    EXPECT_LE(behind, 20u);
}

// Paused with no key to come, virtual time stands for ever: the song ends as
// by Esc, with the closing bytes.
TEST(Pause, InVirtualTimeWithNoKeyToComeTheSongEnds) {
    Playback run = play(pedal_song(), {{"1s", "space"}});
    Bytes sent = run.bytes(SIZE_MAX);
    ASSERT_GE(sent.size(), 96u + silence().size());
    EXPECT_EQ(hex_text(Bytes(sent.end() - 96 - silence().size(), sent.end() - 96)), hex_text(silence()));
    EXPECT_EQ(Bytes(sent.end() - 96, sent.end()), closing_bytes());
    EXPECT_LT(run.sent.back().microseconds, 1100000u);
}

// A pause in virtual time costs what its events cost, not its length: paused
// for a million seconds, the song goes on as after a pause of two, within a
// few thousand steps of the clock (one by one it would take about 2 x 10^8).
TEST(Pause, InVirtualTimeALongPauseCostsWhatItsEventsCost) {
    Playback short_pause = play(pedal_song(), {{"1s", "space"}, {"3s", "space"}});
    fresh_with_song(pedal_song());
    key_script_add(1000000, ' ');
    key_script_add(1000001000000, ' ');
    virtual_clock_set_budget(20000);  // without the skip, Esc comes after these
    rec.esc_when_budget_spent = true;
    play_song("song.mid");
    EXPECT_FALSE(virtual_clock_budget_spent());
    Bytes a = short_pause.bytes(SIZE_MAX), b = record_sent_bytes();
    EXPECT_EQ(hex_text(b), hex_text(a));
    EXPECT_GT(rec.sent.back().microseconds, 1000001000000u);
}

TEST(Repeat, TwoPassesWithoutAGapTheNotesSilencedBetween) {
    Bytes song = smf_bytes({0, 96, -1, 6, {track("0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")}});
    PlayOptions options = default_options;
    options.passes = 2;
    options.repeat_given = true;
    std::vector<Pass> p = passes_of(play(song, {}, options));
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(hex_text(p[0].bytes), "90 3C 40");
    EXPECT_EQ(hex_text(p[1].bytes), "80 3C 00");
    // The track ends in the pass after its last event, and the next pass
    // silences the notes and plays the song's first tick again.
    EXPECT_EQ(p[2].pass, p[1].pass + 2);
    EXPECT_EQ(hex_text(p[2].bytes), hex_text(silence()) + " 90 3C 40");
    EXPECT_EQ(p[3].pass, p[2].pass + 96);
    EXPECT_EQ(hex_text(p[3].bytes), "80 3C 00");
    EXPECT_EQ(p[4].bytes, closing_bytes());
}

TEST(Seek, PastTheEndEndsTheSongOrStartsTheNextPass) {
    // Three seconds of notes: ten seconds on from the first ends it.
    std::string events;
    for (int i = 0; i < 6; ++i) events += "0: 90 3C 40 | 96: 80 3C 00 | ";
    Bytes song = smf_bytes({0, 96, -1, 6, {track(events + "0: FF 2F 00")}});
    std::vector<Pass> p = passes_of(play(song, {{"1.1s", "right"}}));
    ASSERT_GE(p.size(), 3u);
    EXPECT_EQ(hex_text(p[p.size() - 2].bytes), hex_text(silence()));
    EXPECT_EQ(p.back().bytes, closing_bytes());
    EXPECT_LT(p.back().us, 1200000u);
    PlayOptions options = default_options;
    options.passes = 2;
    options.repeat_given = true;
    Bytes twice = play(song, {{"1.1s", "right"}}, options).bytes(SIZE_MAX);
    Bytes once = play(song, {}).bytes(SIZE_MAX);
    // The second pass whole after the first cut short.
    Bytes second(once.begin(), once.end() - 96);
    EXPECT_EQ(hex_text(Bytes(twice.end() - long(second.size() + 96), twice.end() - 96)), hex_text(second));
}

// The reset first, then nothing for its hold; after every exclusive message
// of the song a gap of at least its hold, the song's events in their order.
TEST(Holds, TheResetFirstThenAGapAfterEveryExclusiveMessage) {
    Bytes song = data_song("conformance/jazzsoft__test-sysex-gs-40-1x-15-drum-part-change.mid");
    Bytes straight = play(song, {}).bytes(SIZE_MAX);
    PlayOptions options = default_options;
    options.reset = reset_gs;
    options.sysex_wait_ms = 40;
    Playback run = play(song, {}, options);
    Bytes sent = run.bytes(SIZE_MAX);
    Bytes gs = reset_bytes(reset_gs);
    ASSERT_GT(sent.size(), gs.size());
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + long(gs.size())), gs);
    EXPECT_EQ(hex_text(Bytes(sent.begin() + long(gs.size()), sent.end())), hex_text(straight)) << "nothing else changes";
    int exclusives = 0;
    for (size_t i = 0; i + 1 < run.sent.size(); ++i) {
        if (run.sent[i].byte != 0xF7) continue;
        ++exclusives;
        // The reset of the options is held 100 ms (the default with it), the others 40.
        uint64_t gap = run.sent[i + 1].microseconds - run.sent[i].microseconds;
        EXPECT_GE(gap, i + 1 == gs.size() ? 100000u : 40000u) << "after the F7 at " << i;
    }
    EXPECT_GE(exclusives, 2);
}

TEST(Tempo, ASpeedScalesEveryTickAndTheScreenShowsTheTempoThatPlays) {
    Bytes song = pedal_song();
    uint64_t at100 = play(song, {}).sent.back().microseconds;
    for (uint16_t percent : {50, 200, 25, 400}) {
        PlayOptions options = default_options;
        options.tempo_percent = percent;
        Playback run = play(song, {}, options);
        EXPECT_NEAR(double(run.sent.back().microseconds), double(at100) * 100 / percent, double(at100) * 0.002) << percent;
        bool shown = false;
        char text[8];
        snprintf(text, sizeof text, "%3u", unsigned(120 * percent / 100));
        for (const CellWrite& w : rec.cells) shown |= w.row == 16 && w.col == 12 && w.text == text;
        EXPECT_TRUE(shown) << text;
    }
    // < and > while it plays: 5 percent a step.
    Playback faster = play(song, {{"0.5s", ">"}, {"0.6s", ">"}});
    bool shown = false;
    for (const CellWrite& w : rec.cells) shown |= w.row == 16 && w.col == 12 && w.text == "132";
    EXPECT_TRUE(shown);
    EXPECT_LT(faster.sent.back().microseconds, at100);
}

}  // namespace

namespace {

TEST(Exclusive, ResetsAreKnownWhateverTheirDeviceAndChecksum) {
    const struct {
        const char* data;  // after F0
        bool reset;
    } cases[] = {
        {"7E 7F 09 01 F7", true},                    // GM System On
        {"7E 10 09 03 F7", true},                    // GM2, any device
        {"7E 7F 09 02 F7", false},                   // GM System Off
        {"41 10 42 12 40 00 7F 00 41 F7", true},     // GS reset
        {"41 13 42 12 40 00 7F 00 00 F7", true},     // another device and checksum
        {"41 10 42 12 00 00 7F 00 01 F7", true},     // GS system mode set
        {"41 10 42 12 40 00 04 7F 3D F7", false},    // the master volume
        {"43 10 4C 00 00 7E 00 F7", true},           // XG System On
        {"43 12 4C 00 00 7F 00 F7", true},           // XG all parameters
        {"43 20 4C 00 00 7E 00 F7", false},          // no parameter change of XG
        {"41 10 42", false},                         // cut short
    };
    for (const auto& c : cases) {
        Bytes data = hex(c.data);
        ImagePos at{data.data()};
        EXPECT_EQ(exclusive_is_reset(ImageReader{at, uint32_t(data.size())}, uint16_t(data.size())), c.reset) << c.data;
    }
}

TEST(KeyScript, TimesWithTheirUnitAndTheKeysByName) {
    const struct {
        const char* text;
        bool ok;
        uint64_t us;
        uint16_t key;
    } cases[] = {
        {"2.1s:space", true, 2100000, ' '},    {"1500ms:left", true, 1500000, plat_key_left},
        {"0s:Right", true, 0, plat_key_right}, {"0.5s:home", true, 500000, plat_key_home},
        {"3s:enter", true, 3000000, '\r'},     {"3s:esc", true, 3000000, 27},
        {"3s:p", true, 3000000, 'p'},          {"3s:<", true, 3000000, '<'},
        {"3s:>", true, 3000000, '>'},          {"1.25ms:backspace", true, 1250, 8},
        {"3:space", false, 0, 0},              {"3m:space", false, 0, 0},
        {"-1s:space", false, 0, 0},            {"s:space", false, 0, 0},
        {"3s:", false, 0, 0},                  {"3s:spacebar", false, 0, 0},
        {"3s", false, 0, 0},
    };
    for (const auto& c : cases) {
        uint64_t us = 0;
        uint16_t key = 0;
        EXPECT_EQ(key_script_parse(c.text, &us, &key), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(us, c.us) << c.text;
        EXPECT_EQ(key, c.key) << c.text;
    }
}

TEST(Switches, ThePcsSwitchesSetThePlayOptions) {
    const struct {
        const char* text;
        bool ok;
        PlayOptions options;
    } cases[] = {
        {"/TEMPO=150", true, {150, 1, false, false, reset_none, -1, 0}},
        {"/tempo:25", true, {25, 1, false, false, reset_none, -1, 0}},
        {"/TEMPO=401", false, default_options},
        {"/TEMPO=24", false, default_options},
        {"/TEMPO", false, default_options},
        {"/REPEAT", true, {100, 0, true, false, reset_none, -1, 0}},
        {"/R=3", true, {100, 3, true, false, reset_none, -1, 0}},
        {"/REPEAT=0", false, default_options},
        {"/LOOPPOINTS", true, {100, 1, false, true, reset_none, -1, 0}},
        {"/RESET=GS", true, {100, 1, false, false, reset_gs, -1, 0}},
        {"/reset=xg", true, {100, 1, false, false, reset_xg, -1, 0}},
        {"/RESET=GM2", false, default_options},
        {"/RESETWAIT=50", true, {100, 1, false, false, reset_none, 50, 0}},
        {"/SYSEXWAIT=40", true, {100, 1, false, false, reset_none, -1, 40}},
        {"/SYSEXWAIT=60001", false, default_options},
        {"/LOUD", false, default_options},
    };
    for (const auto& c : cases) {
        play_options = default_options;
        EXPECT_EQ(take_play_switch(c.text), c.ok) << c.text;
        const PlayOptions& o = play_options;
        EXPECT_EQ(o.tempo_percent, c.options.tempo_percent) << c.text;
        EXPECT_EQ(o.passes, c.options.passes) << c.text;
        EXPECT_EQ(o.repeat_given, c.options.repeat_given) << c.text;
        EXPECT_EQ(o.loop_points, c.options.loop_points) << c.text;
        EXPECT_EQ(o.reset, c.options.reset) << c.text;
        EXPECT_EQ(o.reset_wait_ms, c.options.reset_wait_ms) << c.text;
        EXPECT_EQ(o.sysex_wait_ms, c.options.sysex_wait_ms) << c.text;
    }
    play_options = default_options;
}

}  // namespace

namespace {

// The elapsed time is the song's position: ten seconds on after a seek, back
// to the start after Home.
// The chase a seek sent: the bytes from the end of its silence (the last
// channel's All Sound Off) to where the song went on.
std::string chase_sent(const Playback& run, const Held& held) {
    Bytes sent = run.bytes(held.end);
    size_t from = 0;
    for (size_t i = 0; i + 2 < sent.size(); ++i)
        if (sent[i] == 0xBF && sent[i + 1] == 0x7B && sent[i + 2] == 0x00) from = i + 3;
    return hex_text(Bytes(sent.begin() + long(from), sent.end()));
}

// A chase that starts with a reset sends only what differs from a reset
// module's defaults; one back to the start of a song that resets the module
// itself at once sends nothing of its own.
TEST(Chase, AfterAResetOnlyWhatDiffersFromItsDefaultsIsSent) {
    std::string gs = "F0 0A 41 10 42 12 40 00 7F 00 41 F7";
    std::string beats;
    for (int i = 0; i < 40; ++i) beats += " | 48: 90 3C 40 | 48: 80 3C 00";
    Bytes song = smf_bytes({1, 96, -1, 6,
                            {track("0: " + gs + " | 0: C0 05 | 0: B0 07 50" + beats + " | 0: FF 2F 00"),
                             track("960: " + gs + " | 0: B0 07 64 | 0: B0 0A 40 | 0: C0 00 | 0: E0 00 40"
                                   " | 0: B1 07 5A | 0: B2 00 01 | 0: C2 00 | 0: FF 2F 00")}});
    Playback run = play(song, {{"2s", "right"}, {"5s", "home"}});
    ASSERT_EQ(run.held.size(), 2u);
    Bytes played = as_played(song);
    for (const Held& h : run.held) expect_chased(run, h, played);
    // On past the second reset: that reset, then the volume that is no
    // default, and the program of another bank with its bank.
    std::string reset = "F0 41 10 42 12 40 00 7F 00 41 F7";
    EXPECT_EQ(chase_sent(run, run.held[0]), reset + " B1 07 5A B2 00 01 B2 20 00 C2 00");
    // Back to the start: nothing, and then the song's first tick with its
    // own reset, the only one.
    EXPECT_EQ(chase_sent(run, run.held[1]), reset + " C0 05 B0 07 50");
}

// Data bytes that no status byte in their track precedes land on the line's
// running status. After a seek, whose silence and chase send statuses of
// their own, they land where the song played straight would have them: on
// the song's last status, sent again, or nowhere (dropped) where the song
// left none.
TEST(Seek, DataWithNoStatusLandsOnTheSongsOwnRunningStatus) {
    std::string data;
    for (int i = 0; i < 20; ++i) data += "96: 0A 40 | ";
    const struct {
        const char* name;
        std::string first_track;
        int status;  // the status the data lands on; -1: none
    } cases[] = {
        {"the song's status, sent again", "0: B1 07 50 | 0: 91 3C 40 | 3840: 81 3C 00 | 0: FF 2F 00", 0x91},
        {"no status: dropped", "0: FF 01 02 68 69 | 1920: FF 2F 00", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes song = smf_bytes({1, 96, -1, 6, {track(c.first_track), track(data + "0: FF 2F 00")}});
        Bytes sent = play(song, {{"2.2s", "right"}}).bytes(SIZE_MAX);
        Bytes straight = play(song, {}).bytes(SIZE_MAX);
        auto landings = [](const Bytes& bytes, size_t from) {
            std::vector<int> on;  // the running status under each 00 0A 40
            int status = -1;
            for (size_t i = from; i + 2 < bytes.size(); ++i) {
                if (bytes[i] >= 0x80 && bytes[i] < 0xF0) status = bytes[i];
                if (bytes[i] >= 0xF0 && bytes[i] < 0xF8) status = -1;
                if (bytes[i] == 0x00 && bytes[i + 1] == 0x0A && bytes[i + 2] == 0x40)
                    on.push_back(status);
            }
            return on;
        };
        std::vector<int> before = landings(straight, 0), after = landings(sent, 0);
        ASSERT_FALSE(before.empty());
        for (int s : before) EXPECT_EQ(s, c.status) << "played straight";
        if (c.status < 0) {
            EXPECT_LT(after.size(), before.size()) << "the data after the seek is dropped";
        } else {
            EXPECT_LT(after.size(), before.size()) << "the seek skipped some";
            EXPECT_GT(after.size(), 0u);
        }
        for (int s : after) EXPECT_EQ(s, c.status) << "after the seek";
    }
}

// A hold that breaks a tick off at its first track, with that track's events
// at the tick still to come, does not count the tick again: each event goes
// out in the pass that plays its tick, and a seek's position is the song's.
TEST(Holds, ATickBrokenOffAtItsFirstTrackIsCountedOnce) {
    std::string notes;
    for (int i = 0; i < 20; ++i) notes += "10: 91 40 40 | 0: 81 40 00 | ";
    Bytes song = smf_bytes({1, 96, -1, 6,
                            {track("0: F0 05 7E 7F 09 01 F7 | 0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00"),
                             track(notes + "0: FF 2F 00")}});
    PlayOptions options = default_options;
    options.sysex_wait_ms = 40;
    std::vector<uint32_t> tick_of_pass;  // the song's ticks played before each pass
    fresh_with_song(song);
    play_options = options;
    rec.on_pass = [&] {
        if (tick_of_pass.size() <= player.pass_count) tick_of_pass.resize(player.pass_count + 1);
        tick_of_pass[player.pass_count] = player.song_tick;
    };
    play_song("song.mid");
    play_options = default_options;
    int notes_seen = 0;
    for (size_t i = 0; i + 1 < rec.sent.size(); ++i) {
        if (rec.sent[i].byte != 0x91) continue;
        ++notes_seen;
        ASSERT_LT(rec.sent[i].pass, tick_of_pass.size());
        EXPECT_EQ(tick_of_pass[rec.sent[i].pass], uint32_t(10 * notes_seen)) << "note " << notes_seen;
    }
    EXPECT_EQ(notes_seen, 20);
}

TEST(Seek, TheElapsedTimeShownIsTheSongsPosition) {
    std::string events;
    for (int i = 0; i < 40; ++i) events += "0: 90 3C 40 | 192: 80 3C 00 | ";
    Bytes song = smf_bytes({0, 96, -1, 6, {track(events + "0: FF 2F 00")}});
    play(song, {{"2.5s", "right"}, {"3.5s", "home"}});
    std::vector<std::string> shown;
    for (const CellWrite& w : rec.cells)
        if (w.row == 19 && w.col == 10 && (shown.empty() || shown.back() != w.text)) shown.push_back(w.text);
    auto at = [&](const char* text) { return std::find(shown.begin(), shown.end(), text) - shown.begin(); };
    ASSERT_LT(at("00:00:02"), at("00:00:12"));
    EXPECT_EQ(at("00:00:12") - at("00:00:02"), 1) << "no second between";
    EXPECT_LT(at("00:00:12"), at("00:00:13"));
    EXPECT_EQ(shown[size_t(at("00:00:13")) + 1], "00:00:00") << "Home: back to the start";
}

// p or Backspace: the song before, or this one again when it is the first.
TEST(Songs, PreviousGoesBackAndTheFirstStartsAgain) {
    record_reset();
    Bytes song = smf_bytes({0, 96, -1, 6, {track("0: 90 3C 40 | 384: 80 3C 00 | 0: FF 2F 00")}});
    rec.files["a.mid"] = song;
    rec.files["b.mid"] = song;
    key_script_add(1000000, 'p');  // in a's first playing: a again
    key_script_add(4000000, 8);    // in b: back to a
    const char* songs[] = {"a.mid", "b.mid"};
    std::vector<std::string> played;
    auto after = [](const char* argument, const SongLoadResult&, int next, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::string(argument) + ">" + std::to_string(next));
        return true;
    };
    EXPECT_EQ(tavrik_start(MidiRequest{midi_serial_line, 0}, songs, 2, after, &played), 0);
    EXPECT_EQ(played, (std::vector<std::string>{"a.mid>0", "a.mid>1", "b.mid>0", "a.mid>1", "b.mid>2"}));
}

}  // namespace

namespace {

// The room for a seek's exclusive messages is sized by the song's exclusive
// events: F0 bytes in a text or sequencer-specific event take none. Every
// message the song sent is still chased.
TEST(Chase, ExclusiveRoomCountsTheSongsExclusiveEventsOnly) {
    auto song_with_meta_data = [](uint8_t filler) {
        std::string data;
        for (int i = 0; i < 120; ++i) data += " " + hex_text({filler});
        std::string events = "0: FF 01 78" + data + " | 0: FF 7F 78" + data + " | 0: 90 3C 40";
        for (int i = 0; i < 5; ++i) events += " | 96: F0 06 43 10 4C 02 01 F7";
        return smf_bytes({0, 96, -1, 6, {track(events + " | 3840: 80 3C 00 | 0: FF 2F 00")}});
    };
    uint32_t largest[2];
    for (int f = 0; f < 2; ++f) {
        fresh_with_song(song_with_meta_data(f ? 0xF0 : 0x41));
        rec.largest_image_alloc = 0;
        key_script_add(15000000, plat_key_left);  // back from 15 s to 5 s, after every message
        play_song("song.mid");
        largest[f] = rec.largest_image_alloc;
        std::string sent = hex_text(record_sent_bytes());
        size_t messages = 0;
        for (size_t at = sent.find("F0 43 10 4C"); at != std::string::npos; at = sent.find("F0 43 10 4C", at + 1))
            ++messages;
        EXPECT_EQ(messages, 10u) << "played, then chased: " << sent;
    }
    EXPECT_EQ(largest[1], largest[0]) << "the same room for the same events";
}

// Without memory for the chase, a seek says so and the song plays on as it
// was; a repeat, which needs it before the song starts, is a load error.
TEST(Chase, NotEnoughMemoryForTheChase) {
    Bytes song = pedal_song();
    Bytes straight = play(song, {}).bytes(SIZE_MAX);
    fresh_with_song(song);
    rec.image_allocs_left = 1;  // the song's image only
    key_script_add(1000000, plat_key_right);
    std::vector<std::string> messages;
    rec.on_pass = [&] {
        if (messages.empty() || messages.back() != message_box_text()) messages.push_back(message_box_text());
    };
    show_message("%s", "");
    EXPECT_EQ(play_song("song.mid"), song_played);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Not enough memory"), messages.end());
    EXPECT_EQ(hex_text(record_sent_bytes()), hex_text(straight)) << "no seek, nothing else";

    fresh_with_song(song);
    rec.image_allocs_left = 1;
    play_options = default_options;
    play_options.passes = 2;
    play_options.repeat_given = true;
    SongLoadResult result;
    EXPECT_EQ(play_song("song.mid", &result), song_not_loaded);
    play_options = default_options;
    EXPECT_EQ(result.code, song_no_memory);
    EXPECT_STREQ(message_box_text(), "Not enough memory");
    EXPECT_TRUE(rec.sent.empty());
}

}  // namespace
