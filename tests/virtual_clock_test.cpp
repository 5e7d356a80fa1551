// Idle virtual time run at once: the same values, the same bytes at the same
// passes and moments, and the same screen as running every interrupt.
#include <gtest/gtest.h>
#include <string.h>

#include "control/control.h"
#include "midi_out/monitor.h"
#include "platform/memory_frame.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"
#include "sequencer/player_state.h"
#include "sequencer/sequencer.h"
#include "tests/harness.h"

namespace {

// Every value an interrupt can move.
struct ClockValues {
    uint32_t pass_count, active_tracks, bios_ticks, tx_byte_count;
    uint16_t clock_accumulator;
    uint8_t levels[16];
    uint32_t history[10];
    uint32_t waits[max_tracks];

    bool operator==(const ClockValues& o) const { return memcmp(this, &o, sizeof *this) == 0; }
};

ClockValues values_now() {
    ClockValues v;
    memset(&v, 0, sizeof v);
    v.pass_count = player.pass_count;
    v.active_tracks = player.active_tracks;
    v.bios_ticks = plat_bios_ticks_read();
    v.tx_byte_count = monitor_state.tx_byte_count;
    v.clock_accumulator = clock_accumulator;
    for (int c = 0; c < 16; ++c) v.levels[c] = channels[c].velocity_level;
    for (int i = 0; i < 10; ++i) v.history[i] = monitor_state.traffic_history[i];
    for (int i = 0; i < max_tracks; ++i) v.waits[i] = track_cursors[i].wait_ticks;
    return v;
}

std::string describe(const ClockValues& v) {
    std::string s = "pass " + std::to_string(v.pass_count) + " acc " + std::to_string(v.clock_accumulator) +
                    " bios " + std::to_string(v.bios_ticks) + " levels";
    for (uint8_t l : v.levels) s += " " + std::to_string(l);
    s += " history";
    for (uint32_t h : v.history) s += " " + std::to_string(h);
    s += " waits";
    for (int i = 0; i < 3; ++i) s += " " + std::to_string(v.waits[i]);
    return s;
}

struct IdleCase {
    const char* name;
    uint16_t time_base;
    uint32_t tempo;        // 0: no tempo set, the timer at 65536 counts
    uint16_t accumulator;
    int before;            // interrupts run one by one first (a split tick part-way)
    uint8_t level;         // channel 0's velocity level; channel 1 gets half of it
    std::vector<std::string> tracks;
    uint64_t at_most;      // how many idle interrupts to run at once, at most
};

SongFile song;

// The song loaded and playing, the clock at the case's starting point.
void start(const IdleCase& c) {
    Smf smf;
    smf.division = c.time_base;
    for (const auto& t : c.tracks) smf.tracks.push_back(track(t));
    song_free(&song);
    fresh_with_song(smf_bytes(smf));
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    reset_player_state();
    reset_monitor_state();
    reset_channels();
    load_track_cursors(song);
    timer_install();
    if (c.tempo) set_tempo(c.tempo);
    clock_accumulator = c.accumulator;
    player.active_tracks = 0xFFFFFFFFu;
    channels[0].velocity_level = c.level;
    channels[1].velocity_level = uint8_t(c.level / 2);
    monitor_state.tx_byte_count = 1000;
    for (int i = 0; i < 10; ++i) monitor_state.traffic_history[i] = uint32_t(100 * i);
    for (int i = 0; i < c.before; ++i) timer_interrupt();
}

// The rest of the song, one interrupt at a time: what went out at which pass.
std::string rest_of_song() {
    std::string out;
    for (int i = 0; i < 1000000 && player.active_tracks != 0; ++i) timer_interrupt();
    for (const SentByte& s : rec.sent) out += std::to_string(s.pass) + ":" + std::to_string(s.byte) + " ";
    return out + describe(values_now());
}

TEST(IdleSkip, SameValuesAsEveryInterruptOneByOne) {
    const IdleCase cases[] = {
        {"a long wait at 120 bpm", 96, 500000, 0, 1, 127, {"3000: 90 3C 40 | 0: FF 2F 00"}, UINT64_MAX},
        {"the nearest of three tracks", 96, 500000, 1234, 7, 100,
         {"900: 90 3C 40 | 0: FF 2F 00", "333: C0 05 | 0: FF 2F 00", "5000: 80 3C 00 | 0: FF 2F 00"}, UINT64_MAX},
        {"fewer than all", 96, 500000, 40000, 3, 60, {"800: 90 3C 40 | 0: FF 2F 00"}, 57},
        {"fewer than one clock tick", 96, 500000, 65535, 1, 255, {"800: 90 3C 40 | 0: FF 2F 00"}, 5},
        {"no tempo set: a clock tick every interrupt", 96, 0, 99, 1, 255, {"40: 90 3C 40 | 0: FF 2F 00"},
         UINT64_MAX},
        {"nine clock ticks: the history part-shifted", 96, 500000, 0, 1, 200, {"95: 90 3C 40 | 0: FF 2F 00"},
         UINT64_MAX},
        {"a long tick split in five, part-way through one", 2, 500000, 17, 3, 127, {"60: 90 3C 40 | 0: FF 2F 00"},
         UINT64_MAX},
        {"a split tick whose pass is due: only its idle parts", 2, 500000, 17, 1, 127, {"0: 90 3C 40 | 0: FF 2F 00"},
         UINT64_MAX},
        {"time base 1 at the slowest tempo", 1, 0xFFFFFF, 5, 2, 127, {"9: 90 3C 40 | 0: FF 2F 00"}, UINT64_MAX},
    };
    for (const IdleCase& c : cases) {
        SCOPED_TRACE(c.name);
        start(c);
        EXPECT_EQ(timer_skip_idle(0), 0u) << "at most 0 runs none";
        ClockValues from = values_now();
        uint64_t ran = timer_skip_idle(c.at_most);
        ClockValues skipped = values_now();
        std::string skipped_rest = rest_of_song();
        timer_remove();

        // The reference: the same interrupts one at a time.
        start(c);
        ASSERT_TRUE(values_now() == from);
        for (uint64_t i = 0; i < ran; ++i) timer_interrupt();
        ClockValues stepped = values_now();
        EXPECT_TRUE(skipped == stepped) << "skipped " << describe(skipped) << "\nstepped " << describe(stepped);
        if (c.at_most != UINT64_MAX) {
            EXPECT_EQ(ran, c.at_most);
        } else {
            EXPECT_GT(ran, 0u);
            EXPECT_EQ(timer_skip_idle(UINT64_MAX), 0u) << "all that was idle has run";
        }
        EXPECT_EQ(skipped_rest, rest_of_song()) << "the split phase and the waits go on alike";
        timer_remove();
    }
    song_free(&song);
    clock_accumulator = 0;  // as the program starts: later tests count from there
}

struct WholePlayback {
    std::string sent;   // "pass:microseconds:byte" for each byte
    std::string calls;  // the timer, palmtop and display calls
    std::vector<uint8_t> frame;
    uint32_t bios_ticks;
};

WholePlayback play_whole(const Bytes& file, bool step_every_interrupt, uint16_t tempo_percent) {
    virtual_clock_step_every_interrupt(step_every_interrupt);
    play_options.tempo_percent = tempo_percent;
    fresh_with_song(file);
    clock_accumulator = 0;  // never reset by the program: as at its start
    virtual_clock_set_budget(5000000);  // a broken clock ends like Esc instead of running on
    rec.esc_when_budget_spent = true;
    play_song("song.mid");
    play_options.tempo_percent = 100;
    virtual_clock_step_every_interrupt(false);
    clock_accumulator = 0;
    WholePlayback p;
    for (const SentByte& s : rec.sent)
        p.sent += std::to_string(s.pass) + ":" + std::to_string(s.microseconds) + ":" + std::to_string(s.byte) + " ";
    for (const std::string& c : rec.calls) p.calls += c + "\n";
    p.frame.assign(plat_frame(), plat_frame() + 16384);
    p.bios_ticks = virtual_clock_bios_ticks();
    return p;
}

TEST(IdleSkip, AWholePlaybackIsTheSameAsRunningEveryInterrupt) {
    // Long gaps with a note held across them, a tempo change inside a gap
    // (slow enough to split ticks, then fast), controllers and an exclusive
    // message in between, and a track that ends long after the others. At
    // another speed, ticks a fraction of a count long, carried from tick to
    // tick.
    const struct {
        uint16_t division;
        uint16_t tempo_percent;
        std::vector<std::string> tracks;
    } songs[] = {
        {96, 100,
         {"0: 90 3C 7F | 30000: 80 3C 00 | 5: 90 40 64 | 90000: 80 40 00 | 0: FF 2F 00",
          "12000: FF 51 03 5B 8D 80 | 1: B1 07 50 | 20000: FF 51 03 01 86 A0 | 0: F0 05 41 10 42 12 F7 | "
          "40000: C1 05 | 0: FF 2F 00",
          "150000: 92 30 20 | 0: FF 2F 00"}},
        {3, 100, {"0: 90 3C 7F | 500: 80 3C 00 | 0: FF 2F 00", "200: FF 51 03 F4 24 00 | 1000: 91 3E 7F | 0: FF 2F 00"}},
        {96, 300,
         {"0: FF 51 03 04 99 91 | 0: 90 3C 7F | 30000: 80 3C 00 | 5: 90 40 64 | 90000: 80 40 00 | 0: FF 2F 00",
          "12000: B1 07 50 | 20000: FF 51 03 07 A1 20 | 0: F0 05 41 10 42 12 F7 | 40000: C1 05 | 0: FF 2F 00"}},
        {96, 33, {"0: FF 51 03 04 99 91 | 0: 90 3C 7F | 9000: 80 3C 00 | 0: FF 2F 00", "7000: 91 3E 7F | 0: FF 2F 00"}},
    };
    for (const auto& s : songs) {
        Smf smf;
        smf.division = s.division;
        for (const auto& t : s.tracks) smf.tracks.push_back(track(t));
        Bytes file = smf_bytes(smf);
        WholePlayback stepped = play_whole(file, true, s.tempo_percent);
        WholePlayback skipped = play_whole(file, false, s.tempo_percent);
        EXPECT_EQ(skipped.sent, stepped.sent) << "division " << s.division;
        EXPECT_EQ(skipped.calls, stepped.calls) << "division " << s.division;
        EXPECT_TRUE(skipped.frame == stepped.frame) << "the screen at the end, division " << s.division;
        EXPECT_EQ(skipped.bios_ticks, stepped.bios_ticks) << "division " << s.division;
        EXPECT_GT(stepped.bios_ticks, 1000u) << "long enough to have gaps";
    }
}

}  // namespace
