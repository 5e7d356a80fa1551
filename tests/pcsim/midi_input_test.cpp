// The PC binding's MIDI input on the emulated PC: MIDIECHO.COM reads an
// MPU-401's MIDI IN through plat_midi_input_read and sends each byte on, in
// the foreground or inside a timer interrupt, to the serial line or out of
// the same card.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "tests/pcsim/pcsim_test_util.h"
#include "tests/support/smf.h"
#include "tests/support/tavrik_run.h"
#include "tools/pcsim/machine.h"

namespace {

constexpr double frame_us = 320;  // ten bits at 31250 bit/s

struct Echo {
    bool mpu401;        // /MPU: out of the same card, else on the serial line
    bool in_interrupt;  // /TIMER: read inside a timer interrupt
    size_t mpu401_queue;
    double speed;
};

void PrintTo(const Echo& e, std::ostream* os) {
    *os << (e.mpu401 ? "mpu401" : "serial line") << (e.in_interrupt ? ", in a timer interrupt" : ", in a loop")
        << ", queue " << e.mpu401_queue << ", speed " << e.speed;
}

PcOptions echo_options(const Echo& e, const std::vector<SentByte>& input, size_t count, double key_us) {
    PcOptions o;
    o.program = MIDIECHO_COM;
    o.speed = e.speed;
    o.console = nullptr;
    o.time_limit_us = 20e6;
    if (e.mpu401) o.args.push_back("/MPU");
    if (e.in_interrupt) o.args.push_back("/TIMER");
    o.args.push_back(std::to_string(count));
    o.mpu401_queue = e.mpu401_queue;
    o.mpu401_input = input;
    o.keys = {{key_us, 'q'}};
    return o;
}

// When each byte of `input` reaches the card: its frame ends a frame after
// its time or after the end of the frame before it.
std::vector<double> arrivals(const std::vector<SentByte>& input) {
    std::vector<double> at;
    double line_free = 0;
    for (const SentByte& b : input) at.push_back(line_free = std::max(b.us, line_free) + frame_us);
    return at;
}

std::vector<uint8_t> input_bytes(const std::vector<SentByte>& input) {
    std::vector<uint8_t> bytes;
    for (const SentByte& b : input) bytes.push_back(b.byte);
    return bytes;
}

// A keyboard's messages apart, a message and an exclusive message of 200
// bytes, each all at one moment (their frames back to back), and a message
// whose first byte starts inside the exclusive message's last frame. The
// serial line's calibration takes about 0.11 s: the input starts after it.
std::vector<SentByte> played_input() {
    std::vector<SentByte> input;
    auto at = [&](double us, const Bytes& bytes) {
        for (uint8_t b : bytes) input.push_back({us, b});
    };
    at(300e3, hex("90 3C 40"));
    at(302e3, hex("3E 40"));
    at(310e3, hex("80 3C 00"));
    at(311e3, hex("FE"));
    Bytes exclusive = {0xF0};
    for (int i = 0; i < 198; i++) exclusive.push_back(uint8_t((i * 37 + 11) & 0x7F));
    exclusive.push_back(0xF7);
    at(320e3, exclusive);
    at(320e3 + 199.5 * frame_us, hex("B0 07 64"));
    return input;
}

std::vector<DecodedFrame> echoed_frames(const PcResult& r, const Echo& e) {
    return e.mpu401 ? mpu401_frames(r) : r.frames;
}

// The card put in UART mode once, by the output or by the input, and given
// back in its intelligent mode once, by the output's close or by the
// input's; the timer as it was.
void expect_given_back(const PcResult& r) {
    EXPECT_FALSE(r.mpu401_uart_mode);
    std::vector<uint8_t> commands;
    for (const MpuCommand& c : r.mpu401_commands) commands.push_back(c.command);
    EXPECT_EQ(commands, hex("FF 3F FF"));
    EXPECT_EQ(r.mpu401_lost, 0) << "bytes written to the card while it took none";
    EXPECT_EQ(r.vector08, r.bios_vector08);
    EXPECT_EQ(r.channel0_reload, 65536u);
    EXPECT_TRUE(r.warnings.empty()) << r.warnings.front();
    EXPECT_TRUE(r.interrupt_faults.empty()) << r.interrupt_faults.front();
}

class MidiEchoOnThePc : public ::testing::TestWithParam<Echo> {};

// Every byte goes on in order, none before it has arrived. Through the same
// card with room for one byte for its MIDI OUT the output waits for the card
// at nearly every byte, and the input that comes in meanwhile must be kept.
TEST_P(MidiEchoOnThePc, SendsOnEveryByteOfTheInputInOrder) {
    const Echo& e = GetParam();
    std::vector<SentByte> input = played_input();
    PcResult r = run_pc(echo_options(e, input, input.size(), 450e3));
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 0) << r.console;
    EXPECT_EQ(r.console, "echoed " + std::to_string(input.size()) + "\r\n");
    EXPECT_EQ(r.mpu401_input_bytes, long(input.size()));
    EXPECT_EQ(r.mpu401_input_dropped, 0);
    EXPECT_EQ(r.mpu401_input_lost, 0);
    std::vector<DecodedFrame> frames = echoed_frames(r, e);
    ASSERT_EQ(decoded_bytes(frames), input_bytes(input));
    std::vector<double> arrived = arrivals(input);
    for (size_t i = 0; i < frames.size(); i++) {
        EXPECT_FALSE(frames[i].framing_error) << i;
        EXPECT_GE(frames[i].start_us, arrived[i]) << i;
    }
    expect_given_back(r);
    if (!e.mpu401) {
        EXPECT_TRUE(r.mpu401_bytes.empty());
    }
}

std::string echo_name(const ::testing::TestParamInfo<Echo>& info) {
    const Echo& e = info.param;
    return std::string(e.mpu401 ? "mpu401" : "line") + (e.in_interrupt ? "_timer" : "_loop") +
           (e.mpu401_queue == 16 ? "" : "_queue" + std::to_string(e.mpu401_queue)) + "_at_" +
           std::to_string(int(e.speed));
}

INSTANTIATE_TEST_SUITE_P(Outputs, MidiEchoOnThePc,
                         ::testing::Values(Echo{false, false, 16, 8}, Echo{false, false, 16, 40},
                                           Echo{false, true, 16, 8}, Echo{false, true, 16, 40},
                                           Echo{true, false, 16, 8}, Echo{true, false, 16, 40},
                                           Echo{true, true, 16, 8}, Echo{true, true, 16, 40},
                                           Echo{true, true, 1, 8}, Echo{true, true, 1, 40}),
                         echo_name);

// Once the program stops reading, the card holds 16 bytes and loses the rest;
// the bytes read before are all sent on.
TEST(MidiEchoOnThePcStopped, TheCardLosesWhatComesBeyondTheSixteenItHolds) {
    for (const Echo& e : {Echo{false, false, 16, 8}, Echo{false, true, 16, 40}, Echo{true, false, 16, 40},
                          Echo{true, true, 16, 8}}) {
        SCOPED_TRACE(::testing::PrintToString(e));
        std::vector<SentByte> input;
        for (uint8_t b : hex("90 3C 40 80 3C 00")) input.push_back({300e3, b});
        for (int i = 0; i < 40; i++) input.push_back({400e3 + i * 1000.0, uint8_t(i)});
        PcResult r = run_pc(echo_options(e, input, 6, 500e3));
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.exit_status, 0);
        EXPECT_EQ(decoded_bytes(echoed_frames(r, e)), hex("90 3C 40 80 3C 00"));
        EXPECT_EQ(r.mpu401_input_bytes, 46);
        EXPECT_EQ(r.mpu401_input_lost, 24);
        EXPECT_EQ(r.mpu401_input_dropped, 0);
        expect_given_back(r);
    }
}

// A song's trace as the input, as `tavrik --trace` writes it, through the
// card that plays it: its bytes, the closing ones at the end all at one
// moment, go on as traced.
TEST(MidiEchoOnThePcTrace, ASongsTraceFedToTheInputComesOutAsTraced) {
    Bytes song = smf_bytes({0, 96, -1, 6, {track("0: 90 3C 64 | 4: 80 3C 00 | 0: C5 13 | 0: F0 05 7E 7F 09 01 F7 | "
                                                 "4: 95 40 7F | 4: 85 40 00 | 0: FF 2F 00")}});
    std::string song_path = write_song("input_song.mid", song);
    TavrikRun traced = run_tavrik({"--trace", song_path});
    ASSERT_EQ(traced.status, 0) << traced.err;
    std::string trace_path = temp_path("input_song.trace");
    std::ofstream(trace_path) << traced.out;
    std::vector<SentByte> input;
    std::string error;
    ASSERT_TRUE(read_mpu401_input(trace_path, &input, &error)) << error;
    std::vector<TracedByte> trace = trace_of(song_path);
    ASSERT_EQ(input.size(), trace.size());
    for (size_t i = 0; i < input.size(); i++) {
        EXPECT_EQ(input[i].us, double(trace[i].us)) << i;
        EXPECT_EQ(input[i].byte, trace[i].byte) << i;
    }
    Bytes expected = traced_bytes(trace);
    for (double speed : {8.0, 40.0}) {
        SCOPED_TRACE(speed);
        PcResult r = run_pc(echo_options(Echo{true, true, 16, speed}, input, input.size(), 300e3));
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.exit_status, 0) << r.console;
        EXPECT_EQ(mpu401_sent(r), expected);
        EXPECT_EQ(r.mpu401_input_lost, 0);
        EXPECT_EQ(r.mpu401_input_dropped, 0);
    }
}

// Where nothing answers at 330h the input cannot be opened; the serial line
// that opened before it is closed again.
TEST(MidiEchoOnThePcNoCard, TheInputIsRefusedWhereNoCardAnswers) {
    for (uint16_t port : {uint16_t(0), uint16_t(0x300)}) {
        SCOPED_TRACE(port);
        PcOptions o = echo_options(Echo{false, false, 16, 8}, {}, 1, 100e3);
        o.mpu401_port = port;
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_TRUE(r.mpu401_commands.empty());
    }
}

}  // namespace
