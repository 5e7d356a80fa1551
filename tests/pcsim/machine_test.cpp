// The emulated PC running small DOS programs assembled for these tests: the
// DOS services, the keyboard, the timer interrupt and the line, the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "tests/pcsim/pcsim_test_util.h"
#include "tools/pcsim/machine.h"
#include "tools/pcsim/pc.h"

namespace {

TEST(PcDos, ConsoleOutputTheCommandTailAndTheExitStatus) {
    PcOptions o = fixture_options("hello");
    o.args = {"song", "x.mid"};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(r.console, "Hello, DOS\r\ntail: song x.mid|on stderr\r\n");
}

TEST(PcDos, FilesOnTheHostFolderAndMemoryBlocks) {
    std::string dir = temp_path("drive");
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/Sub").c_str(), 0755);
    std::ofstream(dir + "/Sub/data.TXT") << "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    PcOptions o = fixture_options("files");
    o.drive_dir = dir;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 0);
    // Length 1Ah; 16 bytes read from offset 2; a missing file: error 2 and CF;
    // a closed handle: error 6; after shrinking the program to 1000h
    // paragraphs a 2000h block lands behind it and its control paragraph; the
    // largest block left, then larger again once it is freed.
    EXPECT_EQ(r.console, "001A 0010 CDEFGHIJKLMNOPQR 0002FFFF 0006 2001 00085FFE 7FFF");
}

TEST(PcDos, KeysArriveAtTheirTimesWhileTheClockRuns) {
    PcOptions o = fixture_options("keys");
    o.keys = {{500e3, 'x'}, {900e3, 27}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 27);
    // Polled for half a second: 9 BIOS ticks of 54.9 ms went by.
    EXPECT_EQ(r.console, "x 0009 \x1B");
    EXPECT_NEAR(r.emulated_us, 900e3, 100);
}

// A speed that changes over time: the clock and the keys keep their times,
// and the processor runs as many instructions as the ramp gives.
TEST(PcDos, ASpeedRampKeepsTheTimesAndRunsTheRampsInstructions) {
    PcOptions o = fixture_options("keys");
    o.speed = 8;
    o.ramp_to_speed = 16;
    o.ramp_us = 1e6;
    o.keys = {{500e3, 'x'}, {1.5e6, 27}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.console, "x 0009 \x1B");
    EXPECT_NEAR(r.emulated_us, 1.5e6, 100);
    // 12 instructions a microsecond on average over the ramp's second, then 16.
    EXPECT_NEAR(double(r.instructions), 12e6 + 16 * 0.5e6, 2000);
    // The same ramp from 0.2 s on: 8 a microsecond until then.
    o.ramp_start_us = 0.2e6;
    r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.console, "x 0009 \x1B");
    EXPECT_NEAR(double(r.instructions), 8 * 0.2e6 + 12e6 + 16 * 0.3e6, 2000);
}

// A cursor key has no character: DOS gives 0, and its scan code at the next read.
TEST(PcDos, AKeyWithoutACharacterComesAsZeroThenItsScanCode) {
    PcOptions o = fixture_options("keys");
    o.keys = {{500e3, 0, 0x4B}};  // Left
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 0x4B);
    EXPECT_EQ(r.console, std::string("\0 0009 K", 8));
}

TEST(PcDos, ATypedKeyIsInTheBiosBufferAtItsTimeBeforeDosIsAsked) {
    PcOptions o = fixture_options("keybuffer");
    o.keys = {{300e3, 27}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 27);
    // Scan code 01h with the character; DOS takes it from there; none is left.
    EXPECT_EQ(r.console, "011B 001B 0000");
    EXPECT_NEAR(r.emulated_us, 300e3, 100);
}

// With a file as standard input DOS reads its keys from the file; a key typed
// lands in the BIOS buffer and stays there.
TEST(PcDos, AFileAsStandardInputGivesTheKeysAndTypedOnesStayInTheBiosBuffer) {
    std::string input = temp_path("keys.txt");
    std::ofstream(input) << "xy";
    PcOptions o = fixture_options("keys");
    o.stdin_path = input;
    o.keys = {{100, 'q'}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 'y');
    EXPECT_EQ(r.console, "x 0000 y");

    o.stdin_path = temp_path("empty.txt");
    std::ofstream(o.stdin_path).close();
    o.time_limit_us = 1e6;
    r = run_pc(o);
    EXPECT_FALSE(r.exited);
    EXPECT_NE(r.error.find("time limit"), std::string::npos) << r.error;  // polled for ever: 'q' is not read

    o = fixture_options("keybuffer");
    o.stdin_path = temp_path("empty.txt");
    o.keys = {{300e3, 27}};
    r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    // The BIOS has the key; DOS, reading the file, has none to give.
    EXPECT_EQ(r.console, "011B 0000 0000");
}

TEST(PcDos, AWaitForAKeyThatNeverComesStopsTheRun) {
    PcOptions o = fixture_options("keys");
    o.keys = {{1000, 'a'}};
    PcResult r = run_pc(o);
    EXPECT_FALSE(r.exited);
    EXPECT_NE(r.error.find("waits for a key"), std::string::npos) << r.error;
}

TEST(PcDos, AMissingProgramIsAnError) {
    PcOptions o = fixture_options("no-such-program");
    PcResult r = run_pc(o);
    EXPECT_FALSE(r.exited);
    EXPECT_NE(r.error.find("cannot read"), std::string::npos);
}

// timer_line: channel 0 at 11932 counts, one byte from each of the first
// three interrupts, bits timed on channel 2.
class PcTimerLine : public ::testing::TestWithParam<double> {};

TEST_P(PcTimerLine, BytesLeaveOnTheirTicksWithMidiTiming) {
    PcOptions o = fixture_options("timer_line", GetParam());
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    ASSERT_EQ(r.frames.size(), 3u);
    const uint8_t expected[] = {0x90, 0x3C, 0x40};
    ASSERT_GE(r.channel0_loads.size(), 1u);
    double load = r.channel0_loads[0].us;
    EXPECT_EQ(r.channel0_loads[0].count, 11932u);
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.frames[i].byte, expected[i]);
        EXPECT_FALSE(r.frames[i].framing_error);
        double tick = load + double(i + 1) * 11932 / 1.19318;
        EXPECT_GE(r.frames[i].start_us, tick);
        EXPECT_LE(r.frames[i].start_us, tick + 20);
    }
    // The program times its bits by polling channel 2: within one poll.
    BitStats b = bit_stats(r.frames);
    EXPECT_EQ(b.bits, 27);
    EXPECT_NEAR(b.mean_us, 32, 0.2);
    EXPECT_GT(b.min_us, 30.5);
    EXPECT_LT(b.max_us, 33.5);
    // Everything given back.
    EXPECT_EQ(r.irq0_delivered, 5);
    EXPECT_EQ(r.vector08, r.bios_vector08);
    EXPECT_EQ(r.channel0_reload, 65536u);
    EXPECT_FALSE(r.channel2_gate);
    EXPECT_FALSE(r.speaker);
    EXPECT_FALSE(r.speaker_sounded);
    EXPECT_EQ(r.channel0_loads.back().count, 65536u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PcTimerLine, ::testing::Values(8.0, 40.0));

TEST(PcTimer, TheBiosTickRunsAtItsRateWhenNobodyTakesOver) {
    // keys polls for 2 s: the BIOS's own handler counts 36 or 37 ticks.
    PcOptions o = fixture_options("keys");
    o.keys = {{2e6, 'q'}, {2e6, 'q'}};
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.console.substr(0, 7), "q 0024 ");  // 2 s x 18.2065 = 36.4
    EXPECT_EQ(r.irq0_delivered, 36);
}

// mpu401: reset, UART mode, UART mode again, reset, UART mode, then 20 bytes
// written without waiting for the card (and, with R, a reset once it is ready).
TEST(PcMpu401, AcknowledgesOutsideUartModeAndSendsFromItsQueueAtMidiRate) {
    const struct {
        const char* what;
        uint16_t port;
        bool left_in_uart_mode, active_sensing;
        size_t queue;
        const char* argument;
        const char* answers;
        size_t sent;
        long lost;
        bool uart_at_exit;
    } cases[] = {
        // The second UART mode command is ignored; the reset after it leaves
        // UART mode without an acknowledgement. Of the bytes, one goes out at
        // once and the queue takes 16; at exit the card sends them on.
        {"as power-on leaves it", 0x330, false, false, 16, "", "00FE 00FE none none 00FE ", 17, 3, true},
        // The first reset only leaves UART mode.
        {"left in UART mode", 0x330, true, false, 16, "", "none 00FE none none 00FE ", 17, 3, true},
        {"with a queue of one byte", 0x330, false, false, 1, "", "00FE 00FE none none 00FE ", 2, 18, true},
        // Ready again once the second byte is on its way: the reset drops
        // the 15 still queued.
        {"reset with bytes queued", 0x330, false, false, 16, "R", "00FE 00FE none none 00FE ", 2, 18, false},
        // Active Sensing that came before the program reaches it in UART mode
        // only, and holds the card busy until it is read: this program never
        // reads it, so no command is taken and every byte is lost.
        {"Active Sensing outside UART mode", 0x330, false, true, 16, "", "00FE 00FE none none 00FE ", 17, 3, true},
        {"Active Sensing in UART mode", 0x330, true, true, 16, "", "busy busy busy busy busy ", 0, 20, true},
        // Nothing at 331h: the port reads FFh, never ready.
        {"at another port", 0x300, false, false, 16, "", "busy busy busy busy busy ", 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PcOptions o = fixture_options("mpu401");
        o.args = {c.argument};
        o.mpu401_port = c.port;
        o.mpu401_left_in_uart_mode = c.left_in_uart_mode;
        o.mpu401_active_sensing = c.active_sensing;
        o.mpu401_queue = c.queue;
        PcResult r = run_pc(o);
        ASSERT_TRUE(r.exited) << r.error;
        EXPECT_EQ(r.console, c.answers);
        ASSERT_EQ(r.mpu401_bytes.size(), c.sent);
        EXPECT_EQ(r.mpu401_lost, c.lost);
        for (size_t i = 0; i < r.mpu401_bytes.size(); i++) {
            EXPECT_EQ(r.mpu401_bytes[i].byte, i);
            if (i > 0) {
                EXPECT_DOUBLE_EQ(r.mpu401_bytes[i].us - r.mpu401_bytes[i - 1].us, 320) << i;
            }
        }
        EXPECT_EQ(r.mpu401_uart_mode, c.uart_at_exit);
    }
}

// mpu401_in: UART mode at the first key, nothing read until the second, then
// every byte read at once until FDh.
class PcMpu401Input : public ::testing::TestWithParam<double> {};

TEST_P(PcMpu401Input, EachByteReachesTheProgramWhenItsFrameEndsInUartModeWhileThereIsRoom) {
    PcOptions o = fixture_options("mpu401_in", GetParam());
    o.keys = {{10e3, 'a'}, {50e3, 'b'}};
    // Before UART mode, and while its command is in progress: dropped. Twenty
    // at one moment, their frames back to back, while the program reads
    // nothing: sixteen held, four lost. A message at one moment, a byte
    // whose frame starts inside the message's last, and the end.
    o.mpu401_input = {{1000, 0x01}, {9900, 0x02}};
    for (uint8_t b = 0x10; b < 0x24; b++) o.mpu401_input.push_back({20e3, b});
    for (uint8_t b : {0x90, 0x3C, 0x40}) o.mpu401_input.push_back({60e3, b});
    o.mpu401_input.push_back({60.5e3, 0x7F});
    o.mpu401_input.push_back({70e3, 0xFD});
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.mpu401_input_bytes, 27);
    EXPECT_EQ(r.mpu401_input_dropped, 2);
    EXPECT_EQ(r.mpu401_input_lost, 4);
    // The acknowledgement, the sixteen held, read once the second key has
    // come, then each byte at the first status read after its frame ended.
    ASSERT_EQ(r.mpu401_reads.size(), 1 + 16 + 5u);
    EXPECT_EQ(r.mpu401_reads[0].byte, 0xFE);
    for (size_t i = 0; i < 16; i++) {
        const SentByte& read = r.mpu401_reads[1 + i];
        EXPECT_EQ(read.byte, 0x10 + i);
        EXPECT_GE(read.us, 50e3);
        EXPECT_LT(read.us, 50e3 + 100);
    }
    const SentByte arrivals[] = {{60320, 0x90}, {60640, 0x3C}, {60960, 0x40}, {61280, 0x7F}, {70320, 0xFD}};
    for (size_t i = 0; i < 5; i++) {
        const SentByte& read = r.mpu401_reads[17 + i];
        EXPECT_EQ(read.byte, arrivals[i].byte) << i;
        EXPECT_GE(read.us, arrivals[i].us) << i;
        EXPECT_LT(read.us, arrivals[i].us + 2) << i;
    }
    EXPECT_TRUE(r.mpu401_uart_mode);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PcMpu401Input, ::testing::Values(8.0, 40.0));

// The input file: times and bytes, a trace's lines, comments and blank lines;
// any other line is refused, named by its number.
TEST(PcMpu401InputFile, TimedBytesAndTraceLinesAndTheLineThatIsNeither) {
    std::string path = temp_path("input.txt");
    std::ofstream(path) << "# a keyboard, then a trace\n\n1000 90 3C 40\n  2000\t80 3c 00  \r\n"
                        << "1 5197 F0\n1 5197 41\n2 10394 f7\n12000 FE\n";
    std::vector<SentByte> bytes;
    std::string error;
    ASSERT_TRUE(read_mpu401_input(path, &bytes, &error)) << error;
    const SentByte expected[] = {{1000, 0x90}, {1000, 0x3C}, {1000, 0x40}, {2000, 0x80}, {2000, 0x3C},
                                 {2000, 0x00}, {5197, 0xF0}, {5197, 0x41}, {10394, 0xF7}, {12000, 0xFE}};
    ASSERT_EQ(bytes.size(), std::size(expected));
    for (size_t i = 0; i < bytes.size(); i++) {
        EXPECT_EQ(bytes[i].us, expected[i].us) << i;
        EXPECT_EQ(bytes[i].byte, expected[i].byte) << i;
    }

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"1000 90\nabc 90\n", ":2: 'abc' is not a time in microseconds"},
        {"# none yet\n1000\n", ":2: no bytes after the time"},
        {"1000 9\n", ":1: '9' is not a byte of two hex digits"},
        {"1000 90 3C0\n", ":1: '3C0' is not a byte of two hex digits"},
        {"1000 0x90\n", ":1: '0x90' is not a byte"},
        {"1 5197 F0 41\n", ":1: '5197' is not a byte"},
        {"x 5197 F0\n", ":1: 'x' is not a pass number"},
        {"1 5197 1F0\n", ":1: '1F0' is not a byte"},
        {"1 5197 F0\n\n1 4000 41\n", ":3: its time is before the line above's"},
        {"-5 90\n", ":1: '-5' is not a time"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.text);
        std::ofstream(path) << c.text;
        bytes.clear();
        EXPECT_FALSE(read_mpu401_input(path, &bytes, &error));
        EXPECT_NE(error.find(path + c.error), std::string::npos) << error;
    }
    EXPECT_FALSE(read_mpu401_input(temp_path("absent.txt"), &bytes, &error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(PcScreen, GraphicsModeTextAndVideoMemoryInTheScreenshot) {
    PcOptions o = fixture_options("video");
    o.keys = {{1e6, 'q'}};
    o.screenshot = temp_path("video.png");
    o.screenshot_at_us = 500e3;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.exit_status, 3);  // the mode it found
    EXPECT_EQ(r.video_modes_set, (std::vector<uint8_t>{6, 3}));
    EXPECT_EQ(r.video_mode, 3);
    std::vector<uint8_t> bitmap = read_png_bitmap(o.screenshot);
    ASSERT_EQ(bitmap.size(), 80u * 200);
    for (int x = 0; x < 80; x++) EXPECT_EQ(bitmap[100 * 80 + x], x >= 10 && x < 20 ? 0xFF : 0) << x;
    // "HI" in text row 1, columns 2 and 3, as the 8 x 8 glyphs.
    for (int j = 0; j < 8; j++) {
        EXPECT_EQ(bitmap[(8 + j) * 80 + 2], glyph8('H')[j]);
        EXPECT_EQ(bitmap[(8 + j) * 80 + 3], glyph8('I')[j]);
    }
    int lit = 0;
    for (int j = 0; j < 8; j++) lit += glyph8('H')[j] != 0;
    EXPECT_GT(lit, 4);
    // No fonts, no palmtop: the checks were made and answered no.
    ASSERT_EQ(r.int15.size(), 1u);
    EXPECT_EQ(r.int15[0].ax, 0x4DD4);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.sbcs_glyphs, 0);
}

TEST(PcScreen, DosVFontsAndThePalmtopWhenPresent) {
    PcOptions o = fixture_options("video");
    o.keys = {{1e6, 'q'}};
    o.dosv_fonts = true;
    o.palmtop = true;
    o.screenshot = temp_path("video-dosv.png");
    o.screenshot_at_us = 500e3;
    PcResult r = run_pc(o);
    ASSERT_TRUE(r.exited) << r.error;
    EXPECT_EQ(r.console, "P");
    ASSERT_EQ(r.int15.size(), 2u);
    EXPECT_EQ(r.int15[0].ax, 0x5000);
    EXPECT_EQ(r.int15[1].ax, 0x4DD4);
    EXPECT_EQ(r.sbcs_glyphs, 1);
    uint8_t glyph[32];
    ASSERT_TRUE(dosv_glyph('A', false, glyph));
    std::vector<uint8_t> bitmap = read_png_bitmap(o.screenshot);
    ASSERT_EQ(bitmap.size(), 80u * 200);
    for (int j = 0; j < 16; j++) EXPECT_EQ(bitmap[j * 80 + 40], glyph[j]) << j;
}

TEST(PcScreen, DosVDoubleByteGlyphsComeFromTheJapaneseFont) {
    uint8_t glyph[32];
    ASSERT_TRUE(dosv_glyph(0x82A0, true, glyph));  // HIRAGANA LETTER A
    int lit = 0;
    for (uint8_t b : glyph) lit += __builtin_popcount(b);
    EXPECT_GT(lit, 20);
    EXPECT_FALSE(dosv_glyph(0x00, false, glyph));
}

}  // namespace
