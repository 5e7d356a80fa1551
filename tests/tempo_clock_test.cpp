#include <gtest/gtest.h>

#include "midi_out/monitor.h"
#include "sequencer/player_state.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"
#include "sequencer/sequencer.h"
#include "tests/harness.h"

namespace {

TEST(Tempo, DivisorsFromTempoAndTimeBase) {
    const struct {
        uint16_t time_base;
        uint32_t tempo;
        uint16_t divisor;
        uint16_t split;
    } cases[] = {
        {96, 500000, 6201, 1},   {48, 500000, 12403, 1}, {95, 500000, 6333, 1},
        {96, 100000, 1240, 1},   {96, 0x7000000 | 500000, 6201, 1},  // only 24 bits count
        {96, 6000000, 37209, 2},  // 74418 counts: two interrupts of 37209
        {2, 500000, 59534, 5},    // 297674 counts, kept whole
        {1, 500000, 59534, 10},   // a quarter note per tick: 595348 counts
        {0, 500000, 59534, 10},   // time base 0 is taken as 1
        // Ticks shorter than the floor are held at it (32080 asks for 397).
        {96, 0, 398, 1},  {96, 100, 398, 1}, {96, 32080, 398, 1}, {96, 32170, 399, 1},
    };
    for (const auto& c : cases) {
        record_reset();
        player.time_base = c.time_base;
        set_tempo(c.tempo);
        EXPECT_EQ(player.timer_divisor, c.divisor) << c.time_base << " " << c.tempo;
        EXPECT_EQ(player.tick_split, c.split) << c.time_base << " " << c.tempo;
        EXPECT_EQ(player.current_tempo, c.tempo);
        EXPECT_EQ(rec.calls.back(), "timer_program " + std::to_string(c.divisor));
    }
}

TEST(Tempo, LongTicksKeepTheirFullLength) {
    record_reset();
    player.time_base = 96;
    set_tempo(6000000);  // 74418 counts, more than the timer's 16 bits
    EXPECT_EQ(tick_period_counts(), 74418u);
    player.time_base = 4;
    set_tempo(500000);  // 148837 counts: three interrupts of 49612
    EXPECT_EQ(player.tick_split, 3);
    EXPECT_NEAR(double(tick_period_counts()), 148837.0, 3.0);
}

TEST(Tempo, BpmOf120Is500000) {
    record_reset();
    player.time_base = 96;
    set_bpm(120);
    EXPECT_EQ(player.current_tempo, 500000u);
    set_bpm(1);
    EXPECT_EQ(player.current_tempo, 60000000u);
}

// Interrupts between passed-on clock ticks for a divisor, starting from an
// accumulator of 0.
std::vector<int> clock_tick_spacing(uint16_t divisor, int ticks) {
    record_reset();
    timer_install();
    player.timer_divisor = divisor;
    player.tick_split = 1;
    clock_accumulator = 0;
    std::vector<int> spacing;
    int since = 0;
    uint32_t last = plat_bios_ticks_read();
    while (int(spacing.size()) < ticks) {
        timer_interrupt();
        ++since;
        if (plat_bios_ticks_read() != last) {
            last = plat_bios_ticks_read();
            spacing.push_back(since);
            since = 0;
        }
    }
    timer_remove();
    return spacing;
}

TEST(TimerInterrupt, ClockTicksKeepTheirRateWhateverTheTempo) {
    EXPECT_EQ(clock_tick_spacing(0, 3), (std::vector<int>{1, 1, 1}));
    std::vector<int> at6201 = clock_tick_spacing(6201, 40);
    EXPECT_EQ(at6201[0], 1);  // the accumulator starts at 0
    long total = 0;
    for (size_t i = 1; i < at6201.size(); ++i) {
        EXPECT_TRUE(at6201[i] == 10 || at6201[i] == 11) << i;
        total += at6201[i];
    }
    EXPECT_NEAR(double(total) * 6201 / 39, 65536.0, 6201.0 / 39 + 1);
    std::vector<int> at12403 = clock_tick_spacing(12403, 20);
    for (size_t i = 1; i < at12403.size(); ++i) EXPECT_TRUE(at12403[i] == 5 || at12403[i] == 6) << i;
}

TEST(TimerInterrupt, EachClockTickDecaysAndShifts) {
    record_reset();
    reset_channels();
    channels[0].velocity_level = 100;
    monitor_state.tx_byte_count = 42;
    timer_install();
    timer_interrupt();  // divisor 0: every interrupt passes a tick on
    EXPECT_EQ(channels[0].velocity_level, 92);
    EXPECT_EQ(monitor_state.traffic_history[0], 42u);
    EXPECT_EQ(plat_bios_ticks_read(), 1u);
    timer_remove();
}

TEST(TimerInterrupt, InstallAndRemoveAreIdempotent) {
    record_reset();
    timer_remove();
    EXPECT_TRUE(rec.calls.empty());
    timer_install();
    timer_install();
    timer_remove();
    // No tempo was set, so the timer is left at its rate.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"timer_hook", "timer_unhook"}));
    timer_install();
    player.time_base = 96;
    set_bpm(120);
    timer_remove();
    EXPECT_EQ(rec.calls.back(), "timer_program 0");
    EXPECT_EQ(player.timer_divisor, 0);
}

TEST(TimerInterrupt, SplitTickRunsOnePassPerTick) {
    record_reset();
    reset_player_state();
    timer_install();
    player.time_base = 96;
    set_tempo(6000000);  // two interrupts per tick
    for (int i = 0; i < 10; ++i) timer_interrupt();
    EXPECT_EQ(player.pass_count, 5u);
    timer_remove();
}

TEST(TimerInterrupt, PassesOwedDuringALongPassRunBackToBack) {
    // Interrupts that arrive while a pass sends its bytes are each served by
    // one more pass straight after it, within the same outer interrupt.
    Smf smf;
    smf.tracks = {track("0: F8 | 0: F9 | 0: FA | 5: F8 | 0: FF 2F 00")};
    fresh_with_song(smf_bytes(smf));
    SongFile song = {};
    ASSERT_EQ(song_load(&song, "song.mid"), 0);
    reset_player_state();
    load_track_cursors(song);
    timer_install();
    set_bpm(120);
    player.active_tracks = 0xFFFFFFFFu;
    int nested = 0;
    rec.on_send = [&] {
        if (nested < 2) {
            ++nested;
            timer_interrupt();
        }
    };
    timer_interrupt();
    EXPECT_EQ(nested, 2);
    EXPECT_EQ(player.pass_count, 3u);
    EXPECT_EQ(service_nesting, 0);
    EXPECT_EQ(track_cursors[0].wait_ticks, 2u);  // 4 after the first pass, then two owed passes
    timer_remove();
    song_free(&song);
}

}  // namespace

namespace {

// A PC whose clocks move only as the resynchronisation reads them: every read
// of the tick count is one real tick later, and the real-time clock's second
// moves on at given reads of it. The BIOS count, however it was set, goes up
// by one per real tick and back to 0 at midnight.
struct ClockResync {
    uint32_t real_ticks = 0, rtc_reads = 0;
    std::vector<uint32_t> second_changes;  // RTC reads (from 1) at which its second has moved on
    uint32_t rtc_seconds = 0;             // seconds since midnight before that

    void start(uint32_t bios_ticks) {
        record_reset();
        rec.bios_clock_needs_resync = true;
        virtual_clock_set_bios_ticks(bios_ticks);
        rec.on_bios_ticks_read = [this] {
            ++real_ticks;
            uint32_t t = virtual_clock_bios_ticks() + 1;
            virtual_clock_set_bios_ticks(t >= 1573040 ? 0 : t);
        };
        rec.on_rtc_read = [this] {
            ++rtc_reads;
            uint32_t s = rtc_seconds;
            for (uint32_t at : second_changes) s += rtc_reads >= at;
            s %= 86400;
            auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
            rec.rtc_bcd[0] = bcd(s / 3600);
            rec.rtc_bcd[1] = bcd(s / 60 % 60);
            rec.rtc_bcd[2] = bcd(s % 60);
        };
    }
};

uint32_t ticks_of(uint32_t seconds) { return seconds * 39326u / 2160u; }

// Reads: the tick count (t0, real tick 1), the clock (r), then the clock and
// the tick count by turns until the clock moves on.
TEST(ClockResync, SetsTheCountAtTheNextSecondAndLastsTwentyTicks) {
    ClockResync pc;
    pc.rtc_seconds = 45296;  // 12:34:56
    pc.second_changes = {6};  // 5 ticks after t0
    pc.start(1000);
    resync_bios_clock();
    EXPECT_EQ(pc.real_ticks - 1, 20u) << "20 ticks from the first reading to the end";
    // Set to 12:34:57 when the second moved on, then the 15 ticks left on it.
    EXPECT_EQ(virtual_clock_bios_ticks(), ticks_of(45297) + 15);
}

TEST(ClockResync, LateOrStuckClockEndsWithoutWaiting) {
    const struct {
        uint32_t rtc_seconds, bios_ticks;
        std::vector<uint32_t> changes;
    } cases[] = {
        {45296, 500, {}},      // the second never moves: two seconds, then no wait
        {0, 500, {}},          // the same just after midnight, where r + 20 - spent lies below r
        {0, 500, {30}},        // the second moved on after more than 20 ticks
    };
    for (const auto& c : cases) {
        ClockResync pc;
        pc.rtc_seconds = c.rtc_seconds;
        pc.second_changes = c.changes;
        pc.start(c.bios_ticks);
        resync_bios_clock();
        EXPECT_LE(pc.real_ticks, 40u) << c.rtc_seconds;
        uint32_t r = ticks_of((c.rtc_seconds + uint32_t(c.changes.size())) % 86400);
        EXPECT_EQ(virtual_clock_bios_ticks(), r) << "set to the clock and not waited on";
    }
}

TEST(ClockResync, MidnightOnTheOldCountIsCountedAcross) {
    ClockResync pc;
    pc.rtc_seconds = 86399;  // 23:59:59; the old count turns to 0 at real tick 5
    pc.second_changes = {8};
    pc.start(1573035);
    resync_bios_clock();
    // 7 ticks passed on the old count, across its midnight; 13 on the new.
    EXPECT_EQ(virtual_clock_bios_ticks(), 13u);
    EXPECT_EQ(pc.real_ticks - 1, 20u);
}

TEST(ClockResync, WaitEndsWhenMidnightTurnsTheCount) {
    ClockResync pc;
    pc.rtc_seconds = 86398;
    pc.second_changes = {2};  // 23:59:59 at the first look after r
    pc.start(1573000);
    resync_bios_clock();
    // 23:59:59 is 1573021 ticks; 19 left to wait would reach 1573040, which
    // the BIOS never shows: the count turned to 0, and the wait ended there.
    EXPECT_EQ(virtual_clock_bios_ticks(), 0u);
    EXPECT_EQ(pc.real_ticks - 1, 20u);
}

}  // namespace
