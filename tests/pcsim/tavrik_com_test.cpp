// TAVRIK.COM on the emulated PC, against the host build's trace of the same
// song: the same bytes in the same order on the MIDI line or out of the
// MPU-401, each leaving on its timer interrupt, at MIDI timing on a slow and a
// fast processor, and the machine given back as it was found.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/midi_message.h"
#include "tests/pcsim/pcsim_test_util.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"
#include "tools/pcsim/machine.h"
#include "tools/pcsim/pc.h"

namespace {

constexpr double frame_us = 320;     // ten bits at 31250 bit/s

Bytes concatenated_bytes(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
constexpr double slack_us = 500;     // what a byte may lag behind its pass and the line
constexpr double ticks_per_us = 1193180.0 / 65536 / 1e6;

std::string song_dir() {
    static std::string dir = [] {
        std::string d = temp_path("songs");
        mkdir(d.c_str(), 0755);
        return d;
    }();
    return dir;
}

// A tempo change on every beat, slower and faster by turns, under a scale.
Bytes tempo_song() {
    std::string events = "0: FF 51 03 07 A1 20";
    const char* tempos[] = {"04 93 E0", "0B 71 B0", "03 0D 40", "09 27 C0"};
    for (int i = 0; i < 12; i++) {
        char e[96];
        snprintf(e, sizeof e, " | 0: FF 51 03 %s | 0: 90 %02X 50 | 96: 80 %02X 00", tempos[i % 4], 0x3C + i, 0x3C + i);
        events += e;
    }
    return smf_bytes({0, 96, -1, 6, {track(events + " | 0: FF 2F 00")}});
}

// A chord on each of the 16 channels at once, twice: 48 bytes in one pass.
Bytes chord_song() {
    std::string events;
    for (int round = 0; round < 2; round++) {
        for (int c = 0; c < 16; c++) {
            char e[32];
            snprintf(e, sizeof e, "%d: %02X %02X 64 | ", c == 0 ? 48 : 0, 0x90 + c, 0x30 + c);
            events += e;
        }
        for (int c = 0; c < 16; c++) {
            char e[32];
            snprintf(e, sizeof e, "%d: %02X %02X 00 | ", c == 0 ? 96 : 0, 0x80 + c, 0x30 + c);
            events += e;
        }
    }
    return smf_bytes({0, 96, -1, 6, {track(events + "0: FF 2F 00")}});
}

// Three system exclusive messages due in the first pass, 296 bytes in all
// (the second with a two-byte length), at a time base above 96; an empty
// track chunk before them, and their track ends at the end of its chunk.
Bytes sysex_song() {
    Bytes messages;
    for (uint32_t length : {36u, 256u, 1u}) {
        messages.insert(messages.end(), {0x00, 0xF0});
        Bytes l = vlq(length);
        messages.insert(messages.end(), l.begin(), l.end());
        for (uint32_t i = 0; i + 1 < length; i++) messages.push_back(uint8_t((i * 37 + 11) & 0x7F));
        messages.push_back(0xF7);
    }
    Bytes tempo = track("0: FF 58 04 04 02 18 08 | 0: FF 59 02 00 00 | 0: FF 51 03 05 B8 D8 | 0: FF 2F 00");
    return smf_bytes({1, 120, -1, 6, {tempo, {}, messages}});
}

// 31 ms: notes, a program change and a system exclusive message.
Bytes short_song() {
    return smf_bytes({0, 96, -1, 6, {track("0: 90 3C 64 | 2: 80 3C 00 | 0: C5 13 | 0: F0 05 7E 7F 09 01 F7 | "
                                           "2: 95 40 7F | 2: 85 40 00 | 0: FF 2F 00")}});
}

// The host path of a song: under tests/data, or one made here.
std::string song_path(const std::string& name) {
    if (name.rfind("made:", 0) != 0) return std::string(TEST_DATA_DIR) + "/" + name;
    std::string file = name.substr(5) + ".mid", path = song_dir() + "/" + file;
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        write_song("songs/" + file, name == "made:tempo"   ? tempo_song()
                                    : name == "made:sysex" ? sysex_song()
                                    : name == "made:short" ? short_song()
                                                           : chord_song());
    return path;
}

// Which output TAVRIK.COM plays through: the serial port's line, or an
// MPU-401 in UART mode (/MPU).
enum class Output { serial_line, mpu401 };

void PrintTo(Output output, std::ostream* os) { *os << (output == Output::mpu401 ? "mpu401" : "serial line"); }

PcOptions tavrik_options(const std::string& path, double speed, Output output = Output::serial_line) {
    PcOptions o;
    o.program = TAVRIK_COM;
    size_t slash = path.find_last_of('/');
    o.drive_dir = path.substr(0, slash);
    o.args = {path.substr(slash + 1)};
    if (output == Output::mpu401) o.args.insert(o.args.begin(), "/MPU");
    o.speed = speed;
    o.console = nullptr;
    o.time_limit_us = 120e6;
    return o;
}

// The time of pass k (1 for the first): the k-th interrupt request after the
// sequencer's first tempo reached the timer.
std::vector<double> pass_times(const PcResult& r) {
    std::vector<double> passes;
    if (r.channel0_loads.empty()) return passes;
    double start = r.channel0_loads.front().us;
    for (double t : r.irq0_requests_us)
        if (t > start) passes.push_back(t);
    return passes;
}

// How each byte left, against its pass and the line ahead of it. The closing
// All Notes Off and All Sound Off bytes are sent by the foreground after the
// timer is removed, not by a pass: the first of them leaves once the passes
// still owed have run and the tear-down has begun, so only the ones after it
// are held to the line.
struct Timing {
    int early = 0;               // bytes that left before their pass (or the Esc key)
    double worst_lag_us = 0;     // after max(its pass, the end of the frame before it)
    long worst_index = -1;
    double worst_flat_us = 0;    // after its pass plus 320 us for each byte queued before it
    double closing_lag_us = 0;   // the first closing byte after the last byte of a pass
    double worst_drift_us = 0;   // the emulated pass times against the trace's
    double idle_us = 0;          // mean time between frames in one pass
};

Timing line_timing(const std::vector<TracedByte>& trace, const std::vector<DecodedFrame>& frames,
                   const std::vector<double>& passes, double origin, double closing_due_us) {
    Timing t;
    double line_free = -1e18, flat = -1e18, idle = 0;
    long idle_count = 0;
    size_t closing = frames.size() - closing_bytes().size();
    for (size_t i = 0; i < frames.size() && i < trace.size(); i++) {
        if (trace[i].pass == 0 || trace[i].pass > passes.size()) {
            ADD_FAILURE() << "byte " << i << " has no pass " << trace[i].pass;
            break;
        }
        double due = passes[trace[i].pass - 1], at = frames[i].start_us;
        if (i >= closing) due = std::max(due, closing_due_us);
        t.early += at < due;
        double lag = at - std::max(due, line_free);
        if (i == closing) t.closing_lag_us = lag;
        else if (lag > t.worst_lag_us) t.worst_lag_us = lag, t.worst_index = long(i);
        flat = std::max(due, flat + frame_us);
        if (i < closing) t.worst_flat_us = std::max(t.worst_flat_us, at - flat);
        if (i < closing) t.worst_drift_us = std::max(t.worst_drift_us, std::abs(due - origin - trace[i].us));
        if (i > 0 && i < closing && trace[i].pass == trace[i - 1].pass)
            idle += at - frames[i - 1].start_us - frame_us, idle_count++;
        line_free = at + frame_us;
    }
    t.idle_us = idle_count ? idle / double(idle_count) : 0;
    return t;
}

void expect_midi_bits(const PcResult& r) {
    long framing = 0, bits = 0;
    double low = 1e9, high = 0;
    for (const DecodedFrame& f : r.frames) {
        framing += f.framing_error;
        EXPECT_EQ(f.bits_measured, 9) << "frame at " << f.start_us;
        for (int k = 0; k < f.bits_measured; k++) low = std::min(low, f.bit_us[k]), high = std::max(high, f.bit_us[k]), bits++;
    }
    EXPECT_EQ(framing, 0);
    EXPECT_GT(bits, 0);
    EXPECT_GE(low, 32 * 0.99);
    EXPECT_LE(high, 32 * 1.01);
}

// The sound module's bytes: the frames decoded from the line, or what the
// MPU-401 sent.
std::vector<DecodedFrame> received(const PcResult& r, Output output) {
    return output == Output::serial_line ? r.frames : mpu401_frames(r);
}

// Through the MPU-401 no calibration runs: timer channel 2 and the serial
// line are left alone. Nothing written to the card was lost, and its last
// command, once the last byte was out, took it out of UART mode again.
void expect_mpu401_given_back(const PcResult& r) {
    EXPECT_EQ(r.timer2_accesses, 0);
    EXPECT_TRUE(r.line.empty());
    EXPECT_EQ(r.mpu401_lost, 0);
    EXPECT_FALSE(r.mpu401_uart_mode);
    ASSERT_FALSE(r.mpu401_commands.empty());
    EXPECT_EQ(r.mpu401_commands.back().command, 0xFF);
    if (!r.mpu401_bytes.empty()) {
        EXPECT_GE(r.mpu401_commands.back().us, r.mpu401_bytes.back().us + frame_us);
    }
}

// What the program leaves behind on a normal exit.
void expect_machine_given_back(const PcResult& r, Output output = Output::serial_line) {
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.vector08, r.bios_vector08) << "INT 08h not given back";
    EXPECT_EQ(r.channel0_reload, 65536u);
    EXPECT_FALSE(r.channel2_gate);
    if (output == Output::serial_line) EXPECT_EQ(r.channel2_reload, 0x0532u);  // the calibration's last
    else expect_mpu401_given_back(r);
    EXPECT_FALSE(r.speaker);
    EXPECT_FALSE(r.speaker_sounded);
    // The BIOS clock started 1092 ticks behind the real-time clock: only a
    // resync brings it within a tick.
    EXPECT_LE(std::abs(int64_t(r.bios_ticks) - int64_t(r.rtc_ticks)), 1) << r.bios_ticks << " " << r.rtc_ticks;
    EXPECT_EQ(r.video_modes_set, (std::vector<uint8_t>{6, 3}));
    EXPECT_EQ(r.video_mode, 3);
    EXPECT_EQ(r.transmitter_writes, 0);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    // Each interrupt ended once, at its own level; the BIOS's clock handler
    // ran once per 65536 timer counts all along.
    EXPECT_TRUE(r.interrupt_faults.empty()) << r.interrupt_faults.size() << ", first: " << r.interrupt_faults.front();
    EXPECT_NEAR(double(r.bios_clock_ticks), r.emulated_us * 1193180.0 / 65536 / 1e6, 2);
}

struct Song {
    const char* name;  // under tests/data, or "made:..."
    double escape_us;  // Esc typed then; negative: played to its end
};

const Song songs[] = {
    {"conformance/jazzsoft__test-c-major-scale.mid", -1},
    {"conformance/jazzsoft__test-multichannel-chords-0.mid", -1},
    {"conformance/jazzsoft__test-running-status-sysex.mid", -1},
    {"conformance/jazzsoft__test-gs-doggy-01-00-7b.mid", -1},
    {"conformance/jazzsoft__test-2-tracks-type-2.mid", -1},
    {"text-encoding/easyrpg__JJoke_1.mid", -1},
    {"songs/easyrpg__Battle_1.mid", 2.5e6},
    {"gs-sysex/jazzsoft__test-all-gs-sounds.mid", 2.5e6},
    {"made:tempo", -1},
    {"made:sysex", -1},
    {"made:chords", -1},
};

class TavrikOnThePc : public ::testing::TestWithParam<std::tuple<int, double, Output>> {};

TEST_P(TavrikOnThePc, SendsTheTracedBytesOnTimeAtMidiRate) {
    const Song& song = songs[std::get<0>(GetParam())];
    double speed = std::get<1>(GetParam());
    Output output = std::get<2>(GetParam());
    std::string path = song_path(song.name);
    std::vector<TracedByte> trace = trace_of(path);
    ASSERT_GE(trace.size(), closing_bytes().size()) << path;
    PcOptions o = tavrik_options(path, speed, output);
    if (song.escape_us >= 0) o.keys = {{song.escape_us, 27}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r, output);
    if (output == Output::serial_line) expect_midi_bits(r);
    std::vector<DecodedFrame> frames = received(r, output);

    Bytes sent = decoded_bytes(frames), traced = traced_bytes(trace);
    ASSERT_GE(sent.size(), closing_bytes().size());
    Bytes tail(sent.end() - closing_bytes().size(), sent.end());
    EXPECT_EQ(tail, closing_bytes());
    if (song.escape_us < 0) {
        ASSERT_EQ(hex_text(sent), hex_text(traced));
    } else {
        // Stopped by Esc: what the passes sent is the start of the trace, and
        // the passes ran until the key.
        size_t played = sent.size() - closing_bytes().size();
        ASSERT_LT(played, traced.size());
        EXPECT_EQ(hex_text(Bytes(sent.begin(), sent.begin() + long(played))),
                  hex_text(Bytes(traced.begin(), traced.begin() + long(played))));
        EXPECT_GT(frames[played - 1].start_us, song.escape_us - 1e6);
        for (size_t i = 0; i < closing_bytes().size(); i++) trace[played + i] = {trace[played - 1].pass, trace[played - 1].us, tail[i]};
        trace.resize(played + 96);
    }
    std::vector<double> passes = pass_times(r);
    Timing t = line_timing(trace, frames, passes, r.channel0_loads.front().us, std::max(song.escape_us, 0.0));
    EXPECT_EQ(t.early, 0);
    EXPECT_LE(t.worst_lag_us, slack_us);
    printf("[ figures  ] %s at %g/us%s: %zu bytes, worst lag %.0f us (byte %ld), worst against a flat 320 us a byte %.0f us, "
           "closing after %.0f us, idle between frames %.1f us, pass drift %.0f us, %.1f M instructions/s\n",
           song.name, speed, output == Output::mpu401 ? " through the MPU-401" : "", frames.size(), t.worst_lag_us, t.worst_index, t.worst_flat_us, t.closing_lag_us, t.idle_us, t.worst_drift_us,
           double(r.instructions) / r.wall_seconds / 1e6);
}

INSTANTIATE_TEST_SUITE_P(CorpusAndMade, TavrikOnThePc,
                         ::testing::Combine(::testing::Range(0, int(std::size(songs))), ::testing::Values(8.0, 40.0),
                                            ::testing::Values(Output::serial_line, Output::mpu401)),
                         [](const ::testing::TestParamInfo<std::tuple<int, double, Output>>& info) {
                             std::string name = songs[std::get<0>(info.param)].name;
                             name = name.substr(name.find_first_of("/:") + 1);
                             std::string id;
                             for (char c : name.substr(0, name.rfind(".mid")))
                                 id += isalnum(uint8_t(c)) ? c : '_';
                             if (std::get<2>(info.param) == Output::mpu401) id += "_mpu401";
                             return id + "_at_" + std::to_string(int(std::get<1>(info.param)));
                         });

// The calibration finds the bit delay on every processor whose delay loop can
// be made 32 us long, the fastest included: a first timer reading too short
// to count a single input clock is no overflow.
class TavrikAtEverySpeed : public ::testing::TestWithParam<double> {};

TEST_P(TavrikAtEverySpeed, PlaysTheTracedBytesAtMidiRate) {
    std::string path = song_path("made:short");
    double speed = GetParam();
    PcOptions o = tavrik_options(path, speed);
    // Above 40 instructions a microsecond the run stops once the song and its
    // closing bytes are out: the clock resync's second that follows would
    // cost minutes of emulation there.
    bool whole = speed <= 40;
    if (!whole) o.time_limit_us = 200e3;
    PcResult r = run_pc(o);
    if (whole) {
        ASSERT_TRUE(r.exited) << r.error;
        expect_machine_given_back(r);
    } else {
        ASSERT_NE(r.error.find("time limit reached"), std::string::npos) << r.error;
    }
    EXPECT_EQ(r.console, "");
    expect_midi_bits(r);
    Bytes sent = decoded_bytes(r.frames), traced = traced_bytes(trace_of(path));
    EXPECT_EQ(hex_text(sent), hex_text(traced));
}

INSTANTIATE_TEST_SUITE_P(Speeds, TavrikAtEverySpeed, ::testing::Values(8.0, 40.0, 200.0, 500.0, 1000.0),
                         [](const ::testing::TestParamInfo<double>& info) { return std::to_string(int(info.param)); });

// Speeds in fine steps near both ends of the range: a machine either refuses
// to play, with the calibration's message, or plays the traced bytes with
// every bit within 1 % of 32 us, also where one delay unit is a whole
// percent of the bit.
class TavrikAtTheEndsOfItsRange : public ::testing::TestWithParam<double> {};

TEST_P(TavrikAtTheEndsOfItsRange, PlaysWithinOnePercentOrRefuses) {
    std::string path = song_path("made:short");
    double speed = GetParam();
    PcOptions o = tavrik_options(path, speed);
    bool fast = speed > 40;  // stopped once the song is out, as above
    if (fast) o.time_limit_us = 400e3;
    PcResult r = run_pc(o);
    if (r.exited && r.exit_status == 1) {
        EXPECT_EQ(r.console.rfind("MIDI timing calibration failed: ", 0), 0u) << r.console;
        EXPECT_TRUE(r.frames.empty());
        return;
    }
    if (!fast) {
        ASSERT_TRUE(r.exited) << r.error;
    }
    expect_midi_bits(r);
    Bytes sent = decoded_bytes(r.frames), traced = traced_bytes(trace_of(path));
    EXPECT_EQ(hex_text(sent), hex_text(traced));
    BitStats b = bit_stats(r.frames);
    printf("[ figures  ] speed %g: mean bit %.3f us (%+.2f %%), %.3f to %.3f\n", speed, b.mean_us,
           (b.mean_us / 32 - 1) * 100, b.min_us, b.max_us);
}

INSTANTIATE_TEST_SUITE_P(Speeds, TavrikAtTheEndsOfItsRange,
                         ::testing::Values(2.6, 2.7, 2.72, 2.75, 2.8, 2.9, 3.0, 3.1, 3.2, 3.35, 3.5, 990.0, 1000.0,
                                           1010.0, 1020.0, 1030.0, 1050.0, 1100.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             std::string id = std::to_string(int(info.param * 100));
                             return id;
                         });

// A machine whose speed still changes while it calibrates (DOSBox at
// cycles=max speeds up tenfold in its first half second): the line plays at
// the right rate once the speed holds, or start-up refuses. It never plays at
// a rate found on the way.
// A channel message's frames go out as one run of bits: each data byte's
// start bit follows the stop bit before it at once, one frame (320 us) after
// that frame's start, on a slow machine as on a fast one. Between any two
// frames the stop bit is whole.
TEST(TavrikOnThePcServices, AChannelMessagesFramesGoOutBackToBack) {
    std::string path = song_path("made:short");
    for (double speed : {3.0, 40.0}) {
        PcResult r = run_pc(tavrik_options(path, speed));
        ASSERT_TRUE(r.exited) << r.error;
        expect_midi_bits(r);
        EXPECT_EQ(hex_text(decoded_bytes(r.frames)), hex_text(traced_bytes(trace_of(path))));
        int data_left = 0, back_to_back = 0;
        size_t song_frames = r.frames.size() - closing_bytes().size();  // then those, sent one by one
        for (size_t i = 0; i < r.frames.size(); i++) {
            uint8_t b = r.frames[i].byte;
            double since = i ? r.frames[i].start_us - r.frames[i - 1].start_us : 1e9;
            EXPECT_GE(since, frame_us * 0.99) << "frame " << i << " at speed " << speed;
            if (b < 0x80 && data_left > 0 && i < song_frames) {
                EXPECT_LE(since, frame_us * 1.01) << "frame " << i << " at speed " << speed;
                --data_left, ++back_to_back;
            } else {
                data_left = b >= 0x80 && b < 0xF0 ? midi_channel_data_bytes(b) : 0;
            }
        }
        EXPECT_EQ(back_to_back, 9) << speed;  // the song's data bytes
    }
}

// Where the timer interrupts more often than a message's frames last (a
// time base of 960 at 120 bpm: 1924 times a second; and the fastest tick,
// 3000), chords on all channels lose no timer request: the frames hold
// interrupts off one by one there.
TEST(TavrikOnThePcServices, AFastTimerLosesNoRequestUnderDenseChords) {
    for (const char* tempo : {"07 A1 20", "01 00 00"}) {
        std::string events = "0: FF 51 03 " + std::string(tempo);
        for (int round = 0; round < 3; round++)
            for (int c = 0; c < 16; c++) {
                char e[48];
                snprintf(e, sizeof e, " | %d: %02X %02X 64 | 0: %02X %02X 50", c == 0 ? 960 : 0, 0x90 + c, 0x30 + c,
                         0x90 + c, 0x40 + c);
                events += e;
            }
        std::string path = song_dir() + "/fast_timer.mid";
        write_song(path.substr(temp_dir().size() + 1), smf_bytes({0, 960, -1, 6, {track(events + " | 0: FF 2F 00")}}));
        PcResult r = run_pc(tavrik_options(path, 8));
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(hex_text(decoded_bytes(r.frames)), hex_text(traced_bytes(trace_of(path))));
        EXPECT_GE(r.irq0_delivered + 1, long(r.irq0_requests_us.size())) << tempo;
    }
}

TEST(TavrikOnThePcServices, ASpeedThatChangesWhileItCalibratesNeverPlaysAtAWrongRate) {
    const struct {
        double from, to, ms;
    } ramps[] = {{20, 200, 500}, {200, 20, 500}, {3, 8, 2000}, {8, 16, 100}};
    for (const auto& ramp : ramps) {
        PcOptions o = tavrik_options(song_path("made:short"), ramp.from);
        o.ramp_to_speed = ramp.to;
        o.ramp_us = ramp.ms * 1e3;
        o.time_limit_us = 3.5e6;
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        if (r.exit_status == 1) {
            EXPECT_EQ(r.console, "MIDI timing calibration failed: the delay loop measured inconsistently.\r\n");
            EXPECT_TRUE(r.frames.empty());
        } else {
            expect_midi_bits(r);
            EXPECT_EQ(r.frames.size(), trace_of(song_path("made:short")).size());
        }
        printf("[ figures  ] ramp %g to %g over %g ms: %s, first byte at %.0f ms\n", ramp.from, ramp.to, ramp.ms,
               r.exit_status == 0 ? "played" : "refused", r.frames.empty() ? 0.0 : r.frames[0].start_us / 1e3);
    }
}

// A PC whose clock is switched while it plays (a turbo switch, a palmtop's
// power saving): 8 instructions a microsecond, then 12 from the middle of
// the first of six exclusive messages of 3000 bytes. The rest of that one and
// the next go out too fast; once a second of exclusive data has gone out, the
// line is checked before the next message, calibrated again, and the last
// four messages and the rest of the song go out at the MIDI rate.
TEST(TavrikOnThePcServices, AClockSwitchedWhileItPlaysIsFoundBetweenLongExclusiveMessages) {
    std::string events;
    for (int m = 0; m < 6; m++) {
        events += std::string(m ? "0" : "10") + ": F0 " + hex_text(vlq(3000));
        for (int i = 0; i < 2999; i++) events += " " + hex_text({uint8_t((i * 7 + m) & 0x7F)});
        events += " F7 | ";
    }
    std::string path = song_dir() + "/switched.mid";
    write_song(path.substr(temp_dir().size() + 1),
               smf_bytes({0, 96, -1, 6, {track(events + "0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")}}));
    std::vector<TracedByte> trace = trace_of(path);
    PcOptions o = tavrik_options(path, 8);
    o.ramp_to_speed = 12;
    o.ramp_us = 5e3;
    o.ramp_start_us = 0.7e6;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    // The last four messages, the note and the closing bytes, decoded as sent.
    size_t tail = 4 * 3001 + 6 + closing_bytes().size();
    ASSERT_GE(r.frames.size(), tail);
    std::vector<DecodedFrame> last(r.frames.end() - long(tail), r.frames.end());
    Bytes sent = decoded_bytes(last);
    Bytes traced = traced_bytes(std::vector<TracedByte>(trace.end() - long(tail), trace.end()));
    EXPECT_EQ(hex_text(sent), hex_text(traced));
    PcResult tail_only = r;
    tail_only.frames = last;
    expect_midi_bits(tail_only);
}

// Outside that range start-up refuses, and says which way the machine is off.
TEST(TavrikOnThePcServices, CalibrationRefusalsNameTheRightCause) {
    const struct {
        double speed;
        const char* message;
    } cases[] = {
        {2, "MIDI timing calibration failed: this PC is too slow for 31250 bit/s.\r\n"},
        {1100, "MIDI timing calibration failed: this PC is too fast for the delay loop.\r\n"},
        {100000, "MIDI timing calibration failed: this PC is too fast for the delay loop.\r\n"},
    };
    for (const auto& c : cases) {
        PcOptions o = tavrik_options(song_path("made:short"), c.speed);
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.exit_status, 1) << c.speed;
        EXPECT_EQ(r.console, c.message) << c.speed;
        EXPECT_TRUE(r.frames.empty()) << c.speed;
        EXPECT_TRUE(r.channel0_loads.empty()) << c.speed;
        // The line is timed before the screen opens: a refusal leaves the
        // display as it was.
        EXPECT_TRUE(r.video_modes_set.empty()) << c.speed;
    }
}

// A tempo of 100 us a quarter note at 96 ticks asks for a tick of one timer
// count, shorter than the timer interrupt takes: the tick is held at its floor,
// so that the foreground still reads Esc and the clock still runs.
TEST(TavrikOnThePcServices, ATempoFasterThanTheFloorStillEndsOnEsc) {
    std::string path = song_dir() + "/fastest.mid";
    std::string events = "0: FF 51 03 00 00 64";
    for (int i = 0; i < 400; i++) events += " | 0: 90 3C 50 | 96: 80 3C 00";
    write_song(path.substr(temp_dir().size() + 1), smf_bytes({0, 96, -1, 6, {track(events + " | 0: FF 2F 00")}}));
    std::vector<TracedByte> trace = trace_of(path);
    PcOptions o = tavrik_options(path, 8);
    o.keys = {{1e6, 27}};
    o.time_limit_us = 5e6;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    // 120 beats a minute until the song's tempo, which the first pass gives
    // the timer: its period in progress cut to end 398 counts after that
    // pass's interrupt, then 398 from there on.
    ASSERT_GE(r.channel0_loads.size(), 3u);
    EXPECT_EQ(r.channel0_loads[0].count, 6201u);
    EXPECT_LT(r.channel0_loads[1].count, 398u);
    EXPECT_EQ(r.channel0_loads[2].count, 398u);
    ASSERT_GT(r.frames.size(), closing_bytes().size());
    size_t played = r.frames.size() - closing_bytes().size();
    EXPECT_GE(r.frames[played].start_us, 1e6);
    EXPECT_LE(r.frames[played].start_us, 1e6 + 100e3) << "the closing bytes began that long after Esc";
    Bytes sent, traced;
    for (size_t i = 0; i < played; i++) sent.push_back(r.frames[i].byte);
    for (size_t i = 0; i < played && i < trace.size(); i++) traced.push_back(trace[i].byte);
    EXPECT_EQ(hex_text(sent), hex_text(traced));
    // The song is held at the floor, 32 ms a note: about 30 a second from
    // when it starts (after the calibration) to the key.
    double notes = (1e6 - r.channel0_loads[0].us) / 32e3;
    EXPECT_GT(double(played), (notes - 5) * 6);
    EXPECT_LT(double(played), (notes + 5) * 6);
}

// A RIFF MIDI file (an odd data chunk, so with its pad byte, and a chunk
// after it) plays as the song it holds, in a block no larger than the chunk.
TEST(TavrikOnThePcServices, ARiffMidiFilePlaysAsTheSongItHolds) {
    std::string plain = song_path("conformance/jazzsoft__test-c-major-scale.mid");
    std::ifstream in(plain, std::ios::binary);
    Bytes song((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(song.size() % 2, 1u);
    Bytes riff = riff_rmid(song);
    Bytes info = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    riff.insert(riff.end(), info.begin(), info.end());
    riff[4] = uint8_t(riff[4] + info.size());
    std::string path = song_dir() + "/SCALE.RMI";
    write_song(path.substr(temp_dir().size() + 1), riff);
    PcOptions o = tavrik_options(path, 8);
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    expect_midi_bits(r);
    Bytes sent = decoded_bytes(r.frames), traced = traced_bytes(trace_of(plain));
    EXPECT_EQ(hex_text(sent), hex_text(traced));
    ASSERT_FALSE(r.paragraphs_asked.empty());
    // The song's image is the first block asked; the seeks' memory follows.
    EXPECT_EQ(r.paragraphs_asked.front(), (song.size() + 15) / 16);
}

// Four exclusive messages of 3000 bytes at one moment, almost a second each on
// the line; Esc typed during the first. The pass, inside the timer interrupt,
// finds the key in the BIOS buffer between two messages: the tear-down starts
// after the first message, not after all four.
TEST(TavrikOnThePcServices, EscInARunOfLongMessagesEndsThePassAfterTheMessageInProgress) {
    const size_t length = 3000, message = 1 + length;
    std::string events;
    for (int m = 0; m < 4; m++) {
        events += "0: F0 " + hex_text(vlq(length));
        for (size_t i = 0; i + 1 < length; i++) events += " " + hex_text({uint8_t((i + m) & 0x7F)});
        events += " F7 | ";
    }
    std::string path = song_dir() + "/messages.mid";
    write_song(path.substr(temp_dir().size() + 1), smf_bytes({0, 96, -1, 6, {track(events + "0: 90 3C 40 | 96: 80 3C 00 | 0: FF 2F 00")}}));
    std::vector<TracedByte> trace = trace_of(path);
    for (Output output : {Output::serial_line, Output::mpu401}) {
        SCOPED_TRACE(output == Output::mpu401 ? "through the MPU-401" : "on the line");
        PcOptions o = tavrik_options(path, 8, output);
        o.keys = {{0.4e6, 27}};
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        expect_machine_given_back(r, output);
        if (output == Output::serial_line) expect_midi_bits(r);
        std::vector<DecodedFrame> frames = received(r, output);
        ASSERT_EQ(frames.size(), message + 96);
        ASSERT_LT(frames[0].start_us, 0.4e6);
        Bytes sent = decoded_bytes(frames);
        Bytes traced = traced_bytes(std::vector<TracedByte>(trace.begin(), trace.begin() + long(message)));
        Bytes closing = closing_bytes();
        traced.insert(traced.end(), closing.begin(), closing.end());
        EXPECT_EQ(hex_text(sent), hex_text(traced));
        // Between them: the passes owed to the second of line time, which send
        // nothing, and the foreground's turn; the next message would be 0.96 s.
        double gap = frames[message].start_us - (frames[message - 1].start_us + frame_us);
        EXPECT_LT(gap, 50e3) << "the closing bytes came that long after the message";
    }
}

// Standard input a file ("TAVRIK SONG.MID < NUL"): the keyboard's Esc
// reaches the BIOS buffer, where the timer interrupt sees it between two
// messages, but never DOS's character input. It ends the song all the same,
// with the closing bytes and the clock set again.
TEST(TavrikOnThePcServices, EscEndsTheSongWhenStandardInputIsAFile) {
    std::string path = song_path("songs/easyrpg__Battle_1.mid");
    std::vector<TracedByte> trace = trace_of(path);
    PcOptions o = tavrik_options(path, 8);
    o.stdin_path = temp_path("empty-input");
    std::ofstream(o.stdin_path).close();
    o.keys = {{1.5e6, 27}};
    o.time_limit_us = 10e6;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    ASSERT_GT(r.frames.size(), closing_bytes().size());
    size_t played = r.frames.size() - closing_bytes().size();
    ASSERT_LT(played, trace.size());
    EXPECT_LE(r.frames[played].start_us, 1.5e6 + 100e3) << "the closing bytes began that long after Esc";
    Bytes sent = decoded_bytes(r.frames);
    Bytes traced = traced_bytes(std::vector<TracedByte>(trace.begin(), trace.begin() + played));
    Bytes closing = closing_bytes();
    traced.insert(traced.end(), closing.begin(), closing.end());
    EXPECT_EQ(hex_text(sent), hex_text(traced));
}

// Keys typed while a song plays, each with a keyboard handler that runs with
// interrupts enabled for longer than a BIOS clock tick: a timer interrupt that
// passes a clock tick on comes in while IRQ1 is in service. Each interrupt is
// ended once, at its own level; none of the timer's is lost, also during a
// long exclusive message; the clock keeps its rate.
TEST(TavrikOnThePcServices, AClockTickInsideTheKeyboardInterruptEndsOnlyItself) {
    std::string events = "0: FF 51 03 01 86 A0";  // 100 ms a quarter note: 962 ticks a second
    for (int i = 0; i < 40; i++) events += " | 0: 90 3C 50 | 24: 80 3C 00";
    events += " | 0: F0 " + hex_text(vlq(1000));
    for (int i = 0; i < 999; i++) events += " 55";
    events += " F7 | 24: 90 40 50 | 24: 80 40 00 | 0: FF 2F 00";
    std::string path = song_dir() + "/keys.mid";
    write_song(path.substr(temp_dir().size() + 1), smf_bytes({0, 96, -1, 6, {track(events)}}));
    std::vector<TracedByte> trace = trace_of(path);
    PcOptions o = tavrik_options(path, 8);
    o.keyboard_handler_us = 60e3;
    o.keys = {{0.3e6, 'a'}, {0.6e6, 'b'}, {1.3e6, ' '}};  // the last during the message
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.irq1_delivered, 3);
    expect_machine_given_back(r);
    Bytes sent = decoded_bytes(r.frames), traced = traced_bytes(trace);
    EXPECT_EQ(hex_text(sent), hex_text(traced));
    // Every request of the timer was taken: none waited so long that the next
    // one fell on it (the last may come as the program ends).
    EXPECT_GE(r.irq0_delivered + 1, long(r.irq0_requests_us.size()));
}

// A short song of its own program, so that each song of a run shows.
Bytes run_song(uint8_t program) {
    return smf_bytes({0, 96, -1, 6, {track("0: C0 " + hex_text({program}) + " | 0: 90 3C 64 | 4: 80 3C 00 | 0: FF 2F 00")}});
}

std::string run_folder(const std::string& name) {
    std::string dir = temp_path(name);
    mkdir(dir.c_str(), 0755);
    return dir;
}

Bytes bytes_of(const std::vector<DecodedFrame>& frames, size_t from = 0, size_t to = SIZE_MAX) {
    Bytes out;
    for (size_t i = from; i < frames.size() && i < to; i++) out.push_back(frames[i].byte);
    return out;
}

// TAVRIK /D=1 *.MID: the folder's songs in name order (DOS gives them in
// another), a second between them, the serial port set up and calibrated
// once; the damaged one's box waits for its key, and the run ends with 1.
TEST(TavrikOnThePcRun, APatternPlaysItsSongsInNameOrderWithAPause) {
    std::string dir = run_folder("pattern-run");
    std::string a = write_song("pattern-run/A.MID", run_song(1));
    std::string b = write_song("pattern-run/B.MID", run_song(2));
    write_song("pattern-run/C.MID", Bytes(100, 'x'));
    write_song("pattern-run/NOTES.TXT", Bytes(10, 'n'));
    PcOptions o = tavrik_options(a, 8);
    o.args = {"/D=1", "*.MID"};
    o.keys = {{8e6, 'x'}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    expect_midi_bits(r);
    Bytes first = trace_bytes(a), second = trace_bytes(b);
    ASSERT_EQ(r.frames.size(), first.size() + second.size());
    EXPECT_EQ(hex_text(bytes_of(r.frames)), hex_text(concatenated_bytes({first, second})));
    // Between the songs: the clock set again from the real-time clock (up to
    // a second), the second asked for, the screen drawn; without /D the same
    // less that second.
    double gap = r.frames[first.size()].start_us - r.frames[first.size() - 1].start_us;
    o.args = {"*.MID"};
    PcResult without = run_pc(o);
    ASSERT_TRUE(without.exited) << without.error;
    ASSERT_EQ(without.frames.size(), r.frames.size());
    double plain_gap = without.frames[first.size()].start_us - without.frames[first.size() - 1].start_us;
    EXPECT_NEAR(gap - plain_gap, 1e6, 0.06e6) << gap << " against " << plain_gap;
    EXPECT_EQ(r.video_modes_set, (std::vector<uint8_t>{6, 3})) << "the screen opened once";
    EXPECT_GE(r.emulated_us, 8e6) << "the last song's box waited for the key";
    EXPECT_EQ(r.vector08, r.bios_vector08);
}

// A run sets the BIOS clock from the real-time clock once, after the last
// byte of its last song, however it ends: the next song starts at once after
// a tear-down. A run in which no song took the timer leaves the clock alone.
TEST(TavrikOnThePcRun, TheClockIsSetOnceAfterTheLastSong) {
    std::string dir = run_folder("clock-run");
    std::string a = write_song("clock-run/A.MID", run_song(5));
    std::string b = write_song("clock-run/B.MID", run_song(6));
    Bytes first = trace_bytes(a), second = trace_bytes(b);
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<KeyPress> keys;
        Bytes sent;  // empty: no song played
    } cases[] = {
        {"two songs to their ends", {"A.MID", "B.MID"}, {}, concatenated_bytes({first, second})},
        {"the same song twice", {"A.MID", "A.MID"}, {}, concatenated_bytes({first, first})},
        {"Esc in the first of two", {"A.MID", "B.MID"}, {{0.15e6, 27}}, {}},
        {"no song found", {"MISSING.MID"}, {{1.5e6, ' '}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PcOptions o = tavrik_options(a, 8);
        o.args = c.args;
        o.keys = c.keys;
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.vector08, r.bios_vector08);
        if (c.args[0] == "MISSING.MID") {
            EXPECT_TRUE(r.frames.empty());
            EXPECT_EQ(r.rtc_reads, 0);
            EXPECT_NEAR(double(r.rtc_ticks) - double(r.bios_ticks), 1092, 1) << "the clock left as it was found";
            continue;
        }
        expect_machine_given_back(r);  // the clock within a tick of the real-time clock
        if (!c.sent.empty()) {
            EXPECT_EQ(hex_text(bytes_of(r.frames)), hex_text(c.sent));
        }
        ASSERT_FALSE(r.frames.empty());
        ASSERT_GT(r.rtc_reads, 0);
        EXPECT_GT(r.first_rtc_read_us, r.frames.back().start_us + frame_us) << "read before the last byte had left";
    }
}

// Six exclusive messages of 300 bytes (96 ms on the line, many ticks at 120
// beats a minute), each followed at the same tick by a tempo change, faster
// and slower by turns, and notes.
Bytes burst_tempo_song() {
    std::string events;
    for (int i = 0; i < 6; i++) {
        Bytes message = {0xF0};
        Bytes length = vlq(300);
        message.insert(message.end(), length.begin(), length.end());
        for (int k = 0; k < 299; k++) message.push_back(uint8_t((k * 7 + i) & 0x7F));
        message.push_back(0xF7);
        events += std::string(i ? "96: " : "0: ") + hex_text(message) + " | 0: FF 51 03 " +
                  (i % 2 ? "09 27 C0" : "04 93 E0");
        for (int n = 0; n < 4; n++) {
            char e[48];
            snprintf(e, sizeof e, " | %d: 9%d %02X 50 | 24: 8%d %02X 00", n ? 24 : 0, i, 0x40 + n, i, 0x40 + n);
            events += e;
        }
        events += " | ";
    }
    return smf_bytes({0, 96, -1, 6, {track(events + "0: FF 2F 00")}});
}

// A tempo change holds from the interrupt of the pass that reaches it, as in
// the trace, whatever the pass sent before it: the bytes of a note or a
// burst of exclusive data that outlasts many ticks. No byte leaves before its
// tick of the trace's tempo map, and every pass due once the line is idle
// again starts on that tick, to the end of the song.
TEST(TavrikOnThePcServices, PassesKeepTheTempoMapAfterABurst) {
    const struct {
        const char* what;
        Bytes song;
    } songs_made[] = {
        {"a note before each tempo change", tempo_song()},
        {"long exclusive messages before faster and slower tempos", burst_tempo_song()},
    };
    for (const auto& m : songs_made) {
        song_dir();
        std::string path = write_song("songs/burst-" + std::to_string(&m - songs_made) + ".mid", m.song);
        std::vector<TracedByte> trace = trace_of(path);
        for (Output output : {Output::serial_line, Output::mpu401}) {
            SCOPED_TRACE(std::string(m.what) + (output == Output::mpu401 ? ", through the MPU-401" : ""));
            PcResult r = run_pc(tavrik_options(path, 8, output));
            ASSERT_TRUE(r.exited) << r.error;
            expect_machine_given_back(r, output);
            std::vector<DecodedFrame> frames = received(r, output);
            ASSERT_EQ(hex_text(decoded_bytes(frames)), hex_text(traced_bytes(trace)));
            // A pass due while the line still carries a burst runs behind it,
            // with the passes owed; one due after the line fell idle starts on
            // its interrupt.
            double origin = r.channel0_loads.front().us, worst_early = 0, worst_late = 0;
            size_t played = frames.size() - closing_bytes().size(), on_time = 0;
            for (size_t i = 1; i < played; i++) {
                double due = origin + double(trace[i].us), line_free = frames[i - 1].start_us + frame_us;
                worst_early = std::max(worst_early, std::max(due, line_free) - frames[i].start_us);
                if (trace[i].pass == trace[i - 1].pass || due < line_free + 5e3) continue;
                worst_late = std::max(worst_late, frames[i].start_us - due);
                on_time++;
            }
            EXPECT_GE(on_time, 10u);
            EXPECT_LE(worst_early, 100);
            EXPECT_LE(worst_late, slack_us);
        }
    }
}

// TAVRIK SONGS\*.MID RUN.M3U: a damaged song in the middle shows its box for
// no longer than 10 s while more follow, then the run goes on; a list names
// songs relative to its folder.
TEST(TavrikOnThePcRun, AFailedSongShowsItsBoxAndTheRunGoesOn) {
    std::string dir = run_folder("box-run");
    run_folder("box-run/SONGS");
    std::string a = write_song("box-run/SONGS/A.MID", run_song(3));
    write_song("box-run/SONGS/B.MID", Bytes(64, 'x'));
    std::string c = write_song("box-run/SONGS/C.MID", run_song(4));
    write_song("box-run/RUN.M3U", Bytes{'#', '\r', '\n', 'S', 'O', 'N', 'G', 'S', '\\', 'A', '\r', '\n'});
    PcOptions o = tavrik_options(dir + "/RUN.M3U", 8);
    o.args = {"SONGS\\*.MID", "RUN.M3U"};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    Bytes first = trace_bytes(a), third = trace_bytes(c);
    EXPECT_EQ(hex_text(bytes_of(r.frames)), hex_text(concatenated_bytes({first, third, first})));
    ASSERT_GT(r.frames.size(), first.size());
    double gap = r.frames[first.size()].start_us - r.frames[first.size() - 1].start_us;
    EXPECT_GE(gap, 10e6) << "the box of the damaged song, after the clock is set again";
    EXPECT_LT(gap, 12e6);
}

TEST(TavrikOnThePcServices, PalmtopCallsComeInTheirOrder) {
    PcOptions o = tavrik_options(song_path("conformance/jazzsoft__test-gs-doggy-01-00-7b.mid"), 8);
    o.palmtop = true;
    o.palmtop_setting = 0x5A3C;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    // Before the serial port: check, 4A00h, 4900h, 4A01h. Around playback: the
    // setting to 0 (AL the old word's low byte), then the saved word back.
    std::vector<std::pair<uint16_t, uint16_t>> calls, expected = {
        {0x4DD4, 0}, {0x4A00, 0}, {0x4900, 0}, {0x4A01, 0}, {0x4DD4, 0}, {0x463C, 0}, {0x4DD4, 0}, {0x4600, 0x5A3C}};
    for (const Int15Call& c : r.int15) calls.push_back({c.ax, (c.ax >> 8) == 0x46 ? c.bx : 0});
    EXPECT_EQ(calls, expected);
    // The serial preparation comes before the first serial port write.
    ASSERT_FALSE(r.line.empty());
    EXPECT_LT(r.int15[3].us, r.line.front().us);
    EXPECT_LT(r.int15[5].us, r.channel0_loads.front().us);
    EXPECT_GT(r.int15[7].us, r.frames.back().start_us);
}

TEST(TavrikOnThePcServices, WithoutThePalmtopOnlyTheChecksAreMade) {
    PcOptions o = tavrik_options(song_path("conformance/jazzsoft__test-gs-doggy-01-00-7b.mid"), 8);
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_EQ(r.int15.size(), 3u);
    for (const Int15Call& c : r.int15) EXPECT_EQ(c.ax, 0x4DD4);
}

TEST(TavrikOnThePcServices, NoSerialPortEndsWithStatus1BeforeTheDisplay) {
    PcOptions o = tavrik_options(song_path("conformance/jazzsoft__test-c-major-scale.mid"), 8);
    o.serial_port = false;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "Serial interface not found.\r\n");
    EXPECT_TRUE(r.video_modes_set.empty());
    EXPECT_TRUE(r.line.empty());
    EXPECT_TRUE(r.channel0_loads.empty());
}

// /MPU finds the card as power-on or another program left it, with a
// keyboard's Active Sensing on its MIDI IN (waiting before the program starts,
// or coming during the song) and with a queue of any size, and plays the
// traced bytes through it. Where nothing answers, "MPU-401 not found." and
// status 1, before the display opens, with the timer and the line untouched.
TEST(TavrikOnThePcServices, TheMpu401IsFoundAsItWasLeftOrReportedMissing) {
    const struct {
        const char* what;
        const char* option;
        uint16_t port;  // the card's, 0 for none
        bool left_in_uart_mode, active_sensing;
        size_t queue;
        bool found;
    } cases[] = {
        {"as power-on leaves it", "/MPU", 0x330, false, false, 16, true},
        {"left in UART mode", "/MPU", 0x330, true, false, 16, true},
        {"left in UART mode with Active Sensing waiting", "/MPU", 0x330, true, true, 16, true},
        {"Active Sensing during the song", "/MPU", 0x330, false, true, 16, true},
        {"a queue of one byte", "/MPU", 0x330, false, false, 1, true},
        {"at 300h", "/MPU=300", 0x300, false, false, 16, true},
        {"at 330h, asked for at 300h", "/MPU=300", 0x330, false, false, 16, false},
        {"no card", "/MPU", 0, false, false, 16, false},
    };
    std::string path = song_path("conformance/jazzsoft__test-c-major-scale.mid");
    Bytes traced = trace_bytes(path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PcOptions o = tavrik_options(path, 8);
        o.args.insert(o.args.begin(), c.option);
        o.mpu401_port = c.port;
        o.mpu401_left_in_uart_mode = c.left_in_uart_mode;
        o.mpu401_active_sensing = c.active_sensing;
        o.mpu401_queue = c.queue;
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        Bytes sent = mpu401_sent(r);
        if (c.found) {
            expect_machine_given_back(r, Output::mpu401);
            EXPECT_EQ(r.console, "");
            EXPECT_EQ(hex_text(sent), hex_text(traced));
            continue;
        }
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.console, "MPU-401 not found.\r\n");
        EXPECT_TRUE(r.video_modes_set.empty());
        EXPECT_TRUE(r.channel0_loads.empty());
        EXPECT_EQ(r.timer2_accesses, 0);
        EXPECT_TRUE(r.line.empty());
        EXPECT_TRUE(sent.empty());
    }
}

// An MPU-401 that stops taking bytes is given up the first time a byte
// waits too long: the run ends soon after, with "MPU-401 stopped taking
// data." and status 1, nothing written to the card while it takes nothing,
// and the timer and the clock given back. The stall may come while the
// song is silent, after an Esc: the tear-down finds it. Without a stall, Esc
// ends the run as ever.
TEST(TavrikOnThePcServices, AnMpu401ThatStopsTakingBytesIsGivenUp) {
    std::string a = song_path("conformance/jazzsoft__test-c-major-scale.mid");
    Bytes traced = trace_bytes(a);
    const struct {
        const char* what;
        double stall_us, escape_us;  // negative: none
    } cases[] = {
        {"a stall while it plays", 1.0e6, -1},
        {"a stall, then Esc while the byte waits", 1.0e6, 1.05e6},
        {"a stall while the song is silent, then Esc", 1.1e6, 1.2e6},
        {"Esc without a stall", -1, 1.2e6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PcOptions o = tavrik_options(a, 8, Output::mpu401);
        o.args.push_back(o.args.back());  // the song twice: the run would go on
        o.mpu401_stall_us = c.stall_us;
        if (c.escape_us >= 0) o.keys = {{c.escape_us, 27}};
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.vector08, r.bios_vector08);
        EXPECT_EQ(r.channel0_reload, 65536u);
        EXPECT_EQ(r.video_mode, 3);
        EXPECT_LE(std::abs(int64_t(r.bios_ticks) - int64_t(r.rtc_ticks)), 1);
        EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
        Bytes sent = mpu401_sent(r);
        ASSERT_LE(sent.size(), traced.size());
        if (c.stall_us < 0) {
            expect_mpu401_given_back(r);
            EXPECT_EQ(r.exit_status, 0);
            EXPECT_EQ(r.console, "");
            Bytes tail(sent.end() - long(closing_bytes().size()), sent.end());
            EXPECT_EQ(tail, closing_bytes());
            continue;
        }
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.console, "MPU-401 stopped taking data.\r\n");
        EXPECT_EQ(r.mpu401_lost, 0) << "bytes written while it took none";
        EXPECT_EQ(hex_text(sent), hex_text(Bytes(traced.begin(), traced.begin() + long(sent.size()))));
        ASSERT_FALSE(sent.empty());
        EXPECT_LT(r.mpu401_bytes.back().us, c.stall_us + frame_us);
        EXPECT_LT(r.emulated_us, c.stall_us + 2.5e6) << "the run went on after the card stalled";
    }
}

TEST(TavrikOnThePcServices, NoArgumentPrintsTheBannerAndTouchesNothing) {
    PcOptions o = tavrik_options("/x", 8);
    o.args.clear();
    o.screenshot = temp_path("banner.png");
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.console.rfind("Lorvane, Tavrik version 0.10\r\n", 0), 0u) << r.console;
    EXPECT_NE(r.console.find("usage: tavrik [/SWITCH]... SONG[.MID]|PATTERN|LIST.M3U...\r\n"), std::string::npos);
    // On the text screen, from the top line: "Lorvane".
    std::vector<uint8_t> screen = read_png_bitmap(o.screenshot);
    ASSERT_EQ(screen.size(), 80u * 200);
    for (int j = 0; j < 8; j++) EXPECT_EQ(screen[j * 80], glyph8('L')[j]) << j;
    EXPECT_TRUE(r.video_modes_set.empty());
    EXPECT_TRUE(r.line.empty());
}

// A name whose last component has no '.' is opened as given where DOS finds
// it, and with ".MID" where it does not (a folder is no song).
TEST(TavrikOnThePcServices, ANameWithoutExtensionOpensAsGivenWhereItExists) {
    std::string drive = temp_path("names");
    for (const char* d : {"", "/MUSIC.OLD", "/DIR", "/SUB"}) mkdir((drive + d).c_str(), 0755);
    Bytes song = short_song();
    for (const char* f : {"/MUSIC.OLD/SONG", "/DIR/SONG.MID", "/SUB.MID"}) write_song("names" + std::string(f), song);
    std::string traced = hex_text(trace_bytes(song_path("made:short")));
    for (const char* name : {"MUSIC.OLD\\SONG", "DIR\\SONG", "SUB"}) {
        PcOptions o = tavrik_options(drive + "/x", 8);
        o.args = {name};
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.exit_status, 0) << name;
        Bytes sent = decoded_bytes(r.frames);
        EXPECT_EQ(hex_text(sent), traced) << name;
    }
}

// Half a second a note on one channel, each with its volume and bend, the
// pedal down and a program every four seconds: state for a seek to chase, and
// a gap of half a second between events for a key to fall into on the PC and
// in virtual time alike (where the foreground sees it up to a clock tick later).
Bytes keys_song() {
    std::string events = "0: B0 40 7F | 0: C0 05";
    for (int i = 0; i < 48; i++) {
        char e[128];
        snprintf(e, sizeof e, " | 0: B0 07 %02X | 0: E0 00 %02X | 0: 90 %02X 40 | 96: 80 %02X 00", (i * 5) % 128,
                 (i * 2) % 128, 0x3C + i % 12, 0x3C + i % 12);
        events += e;
        if (i % 8 == 4) {
            snprintf(e, sizeof e, " | 0: C0 %02X", i);
            events += e;
        }
    }
    return smf_bytes({0, 96, -1, 6, {track(events + " | 0: FF 2F 00")}});
}

struct ScriptedKey {
    double us;
    const char* name;  // as pcsim's --key and tavrik's --key name it
    uint8_t code, scan;
};

// When the song starts on the PC: start-up (the calibration among it) takes
// the PC a while, where virtual time starts with the song.
double song_start_on_the_pc(PcOptions o) {
    o.keys.clear();
    o.time_limit_us = 1e6;
    PcResult r = run_pc(o);
    return r.channel0_loads.empty() ? 0 : r.channel0_loads.front().us;
}

// The same keys at the same moments of the song on TAVRIK.COM and in the host
// build's trace: the same bytes, and each key's bytes after its moment.
void expect_keys_as_traced(const std::string& path, const std::vector<ScriptedKey>& keys,
                           const std::vector<std::string>& switches = {}, const std::vector<std::string>& options = {}) {
    std::vector<std::string> trace_options = options;
    PcOptions o = tavrik_options(path, 8);
    o.args.insert(o.args.begin(), switches.begin(), switches.end());
    double start = song_start_on_the_pc(o);
    for (const ScriptedKey& k : keys) {
        char text[48];
        snprintf(text, sizeof text, "--key=%gms:%s", k.us / 1000, k.name);
        trace_options.push_back(text);
        o.keys.push_back(KeyPress{k.us + start, k.code, k.scan});
    }
    std::vector<TracedByte> trace = trace_of(path, trace_options);
    ASSERT_GE(trace.size(), closing_bytes().size());
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    expect_midi_bits(r);
    Bytes sent = decoded_bytes(r.frames), traced = traced_bytes(trace);
    EXPECT_EQ(hex_text(sent), hex_text(traced));
}

TEST(TavrikOnThePcKeys, SpaceTheArrowsAndHomeSendWhatTheTraceOfTheSameKeysSends) {
    std::string path = song_dir() + "/keys.mid";
    write_song(path.substr(temp_dir().size() + 1), keys_song());
    std::vector<ScriptedKey> keys = {
        {2.2e6, "space", ' ', 0},   {3.2e6, "space", ' ', 0},    {4.2e6, "right", 0, 0x4D},
        {16.2e6, "left", 0, 0x4B}, {20.2e6, "home", 0, 0x47},
    };
    expect_keys_as_traced(path, keys);
    // Paused at Space: every pedal up and All Notes Off within a few
    // milliseconds of the key; nothing more until Space again, then the pedal
    // down where it was.
    PcOptions o = tavrik_options(path, 8);
    for (const ScriptedKey& k : keys) o.keys.push_back(KeyPress{k.us, k.code, k.scan});
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    size_t at = 0;
    while (at < r.frames.size() && r.frames[at].start_us < 2.2e6) at++;
    ASSERT_LT(at + 194, r.frames.size());
    EXPECT_LT(r.frames[at].start_us, 2.2e6 + 20e3);
    for (int c = 0; c < 16; c++) {
        Bytes twelve;
        for (int i = 0; i < 12; i++) twelve.push_back(r.frames[at + 12 * c + i].byte);
        uint8_t status = uint8_t(0xB0 + c);
        EXPECT_EQ(hex_text(twelve),
                  hex_text({status, 0x40, 0x00, status, 0x42, 0x00, status, 0x45, 0x00, status, 0x7B, 0x00}))
            << c;
    }
    EXPECT_GE(r.frames[at + 192].start_us, 3.2e6);
    EXPECT_LT(r.frames[at + 192].start_us, 3.2e6 + 20e3);
    EXPECT_EQ(hex_text({r.frames[at + 192].byte, r.frames[at + 193].byte, r.frames[at + 194].byte}), "B0 40 7F");
}

// Two Rights close together move the song on by twenty seconds, however
// short the gap: one that comes while the first seek is under way adds to it,
// or starts the next once it is over. From 2.2 s of the 24-second song, on
// to 22.2 s: the notes of its last two seconds are all that follow.
TEST(TavrikOnThePcKeys, EverySeekKeyCounts) {
    std::string path = song_dir() + "/keys.mid";
    write_song(path.substr(temp_dir().size() + 1), keys_song());
    PcOptions plain = tavrik_options(path, 8);
    double start = song_start_on_the_pc(plain);
    for (double gap_us : {2e3, 20e3, 50e3, 120e3}) {
        SCOPED_TRACE(gap_us);
        PcOptions o = plain;
        o.keys = {KeyPress{start + 2.2e6, 0, 0x4D}, KeyPress{start + 2.2e6 + gap_us, 0, 0x4D}};
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        int notes = 0;
        for (const DecodedFrame& f : r.frames) notes += f.start_us > start + 2.2e6 && f.byte == 0x90;
        EXPECT_LE(notes, 4);
        EXPECT_GE(notes, 3);
    }
}

// The options as the PC's switches: the same bytes as the host build's
// options give, with Space and the arrows on top.
TEST(TavrikOnThePcKeys, TheSwitchesPlayAsTheHostsOptions) {
    std::string path = song_path("conformance/jazzsoft__test-sysex-gs-40-1x-15-drum-part-change.mid");
    expect_keys_as_traced(path, {{1.2e6, "space", ' ', 0}, {1.5e6, "space", ' ', 0}},
                          {"/TEMPO=150", "/RESET=GS", "/SYSEXWAIT=40", "/REPEAT=2"},
                          {"--tempo=150", "--reset=gs", "--sysex-wait=40", "--repeat=2"});
}

// The mixer: the PC's switches and keys give the host's options' and keys'
// bytes, on a song that makes channel 11 a drum part.
TEST(TavrikOnThePcKeys, TheMixerPlaysAsTheHostsMixer) {
    std::string path = song_path("conformance/jazzsoft__test-sysex-gs-40-1x-15-drum-part-change.mid");
    expect_keys_as_traced(path, {}, {"/MUTE=1", "/TRANSPOSE=2", "/VOLUME=50"},
                          {"--mute=1", "--transpose=2", "--volume=50"});
    expect_keys_as_traced(path,
                          {{0.3e6, "down", 0, 0x50},
                           {0.4e6, "m", 'm', 0},
                           {0.6e6, "]", ']', 0},
                           {0.8e6, "-", '-', 0},
                           {1.0e6, "up", 0, 0x48},
                           {1.1e6, "up", 0, 0x48},
                           {1.2e6, "s", 's', 0},
                           {1.5e6, "[", '[', 0},
                           {1.7e6, "+", '+', 0},
                           {1.9e6, "m", 'm', 0}},
                          {"/SOLO=3,10"}, {"--solo=3,10"});
}

// The monitor: a song's bytes, at their traced times from 1.5 s on, into the
// MPU-401's MIDI IN go on as they came to the serial line, or to the card's
// own MIDI OUT with /MPU, none lost; Esc then ends it with the tear-down and
// gives the machine back.
TEST(TavrikOnThePcMonitor, TheInputsBytesGoOnToTheOutputAsTheyCame) {
    std::string path = song_path("conformance/jazzsoft__test-sysex-gs-40-1x-15-drum-part-change.mid");
    std::vector<TracedByte> trace = trace_of(path);
    ASSERT_GT(trace.size(), closing_bytes().size());
    trace.resize(trace.size() - closing_bytes().size());
    std::vector<SentByte> input;
    for (const TracedByte& t : trace) input.push_back(SentByte{1.5e6 + double(t.us), t.byte});
    Bytes expected = with_closing(traced_bytes(trace));
    for (Output output : {Output::serial_line, Output::mpu401}) {
        for (double speed : {8.0, 40.0}) {
            SCOPED_TRACE(speed);
            PcOptions o = tavrik_options(path, speed, output);
            o.args.back() = "/MON";
            o.mpu401_input = input;
            o.keys = {KeyPress{input.back().us + 0.5e6, 27, 0x01}};
            PcResult r = run_pc(o);
            ASSERT_TRUE(r.exited) << r.error;
            expect_machine_given_back(r, output);
            Bytes sent = output == Output::mpu401 ? mpu401_sent(r) : decoded_bytes(r.frames);
            EXPECT_EQ(hex_text(sent), hex_text(expected));
            EXPECT_EQ(r.mpu401_input_lost, 0);
            EXPECT_EQ(r.mpu401_input_dropped, 0);
            if (output == Output::serial_line) expect_midi_bits(r);
        }
    }
    // Without a card the monitor has no input: said as /MPU says it.
    PcOptions o = tavrik_options(path, 8);
    o.args.back() = "/MON";
    o.mpu401_port = 0;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.console, "MPU-401 not found.\r\n");
    EXPECT_TRUE(r.frames.empty());
}

TEST(TavrikOnThePcServices, AMissingSongWaitsForAKeyAndSendsNothing) {
    PcOptions o = tavrik_options(song_dir() + "/missing", 8);
    o.keys = {{1.5e6, ' '}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 1) << "a song failed";
    EXPECT_TRUE(r.frames.empty());
    EXPECT_TRUE(r.channel0_loads.empty());
    EXPECT_EQ(r.vector08, r.bios_vector08);
    EXPECT_EQ(r.video_modes_set, (std::vector<uint8_t>{6, 3}));
    EXPECT_GE(r.emulated_us, 1.5e6);
}

}  // namespace

namespace {

// The screen of `song` (a path in song_dir()) as the host's trace draws it at
// `host_at` and as TAVRIK.COM on a DOS/V machine at `speed` draws it at
// `pc_at_us`: two 80 x 200 bitmaps, empty where a run failed.
struct Screens {
    std::vector<uint8_t> host, pc;
};
Screens host_and_pc_screens(const std::string& song, const char* host_at, double pc_at_us, uint32_t speed) {
    Screens out;
    std::string host_png = temp_path("screen-host.png");
    TavrikRun shot = run_tavrik({"--trace", song, "--screenshot", host_png, "--at", host_at});
    EXPECT_EQ(shot.status, 0) << shot.err;
    PcOptions o = tavrik_options(song, speed);
    o.dosv_fonts = true;
    o.screenshot = temp_path("screen-pc.png");
    o.screenshot_at_us = pc_at_us;
    PcResult r = run_pc(o);
    EXPECT_TRUE(r.exited) << r.error;
    if (shot.status != 0 || !r.exited) return out;
    out.host = read_png_bitmap(host_png);
    out.pc = read_png_bitmap(o.screenshot);
    return out;
}

// Screen bytes that differ between the two, in lines and bytes from..to.
int differing_bytes(const Screens& s, int first_line, int last_line, int first_byte, int last_byte) {
    int differing = 0;
    for (int y = first_line; y <= last_line; y++)
        for (int b = first_byte; b <= last_byte; b++) differing += s.pc[size_t(y * 80 + b)] != s.host[size_t(y * 80 + b)];
    return differing;
}

// A title longer than the PC's near heap: cut to what fits there, the screen
// shows its start as the host's does.
TEST(TavrikOnThePcScreen, ATitleLongerThanItsMemoryShowsItsStart) {
    std::string text;
    for (int i = 0; text.size() < 3000 * 3; ++i) text += hex_text({uint8_t('A' + i % 26)}) + " ";
    text.pop_back();
    char length[16];
    snprintf(length, sizeof length, "%02X %02X ", 0x80 | 3000 >> 7, 3000 & 0x7F);
    Bytes song = smf_bytes({0, 96, -1, 6, {track("0: FF 03 " + std::string(length) + text + " | 0: 90 3C 40 | 384: 80 3C 00 | 0: FF 2F 00")}});
    std::string copy = song_dir() + "/LONGNAME.MID";
    std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(song.data()), long(song.size()));
    Screens s = host_and_pc_screens(copy, "1", 1.5e6, 8);
    ASSERT_EQ(s.pc.size(), 80u * 200);
    ASSERT_EQ(s.host.size(), 80u * 200);
    EXPECT_EQ(differing_bytes(s, 8, 23, 20, 79), 0);
    int drawn = 0;
    for (int y = 8; y <= 23; y++)
        for (int b = 20; b < 80; b++) drawn += s.pc[size_t(y * 80 + b)] != 0;
    EXPECT_GT(drawn, 100) << "the title is drawn";
}

// The status screen of TAVRIK.COM on a DOS/V machine against the host build's
// screenshot of the same song: the Shift JIS title through the font routines
// and the tone names, pixel for pixel (the clock, the file name and the bars,
// which depend on the moment and the path, are left out).
TEST(TavrikOnThePcScreen, DosVTitleAndToneNamesMatchTheHostBuild) {
    std::string song = std::string(TEST_DATA_DIR) + "/text-encoding/easyrpg__JFanfare_6.mid";
    struct stat st;
    ASSERT_EQ(stat(song.c_str(), &st), 0) << song;
    std::string copy = song_dir() + "/FANFARE.MID";
    std::ifstream in(song, std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();

    Screens s = host_and_pc_screens(copy, "3", 3.5e6, 40);
    ASSERT_EQ(s.pc.size(), 80u * 200);
    ASSERT_EQ(s.host.size(), 80u * 200);
    struct Region {
        const char* what;
        int first_line, last_line, first_byte, last_byte;
    } regions[] = {{"title", 8, 23, 20, 79}, {"program numbers and tone names", 48, 175, 20, 47}};
    for (const Region& g : regions)
        EXPECT_EQ(differing_bytes(s, g.first_line, g.last_line, g.first_byte, g.last_byte), 0) << g.what;
    bool title_drawn = false;
    for (int b = 20; b < 80; b++) title_drawn |= s.pc[size_t(12 * 80 + b)] != 0;
    EXPECT_TRUE(title_drawn) << "the title came through the font routines";
}

}  // namespace

namespace {

// TAVRIK RUN.M3U on the PC: the list's songs in turn, by names relative to
// the list's folder, each with its tear-down; a comment line skipped.
TEST(TavrikOnThePcList, AListFilePlaysItsSongsInTurn) {
    std::string dir = temp_path("pc-list");
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/LISTS").c_str(), 0755);
    Smf one, two;
    one.tracks = {track("0: C0 11 | 0: 90 3C 64 | 4: 80 3C 00 | 0: FF 2F 00")};
    two.tracks = {track("0: C0 12 | 0: 90 3E 64 | 4: 80 3E 00 | 0: FF 2F 00")};
    std::string a = write_song("pc-list/LISTS/ONE.MID", smf_bytes(one));
    std::string b = write_song("pc-list/TWO.MID", smf_bytes(two));
    std::string list = "#EXTM3U\r\nONE.MID\r\n..\\TWO.MID\r\n";
    write_song("pc-list/LISTS/RUN.M3U", Bytes(list.begin(), list.end()));
    PcOptions o = tavrik_options(dir + "/LISTS/RUN.M3U", 8);
    o.args = {"LISTS\\RUN.M3U"};
    o.drive_dir = dir;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    expect_machine_given_back(r);
    Bytes sent = decoded_bytes(r.frames), expected = trace_bytes(a), second = trace_bytes(b);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(hex_text(sent), hex_text(expected));
}

}  // namespace
