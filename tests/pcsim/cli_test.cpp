// build/pcsim as a user runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/pcsim/pcsim_test_util.h"

namespace {

// What one run of pcsim left behind. The status is pcsim's own exit code, which is separate from
// the exit status of the DOS program it runs: that one appears only as the "exit N" line in out.
struct PcsimRun {
    int status;
    std::string out, err;
};

// Runs pcsim through the shell and waits for it to end. The arguments go into the command line
// unquoted, so spaces separate them and a path with a space or a shell character in it would break
// the call.
PcsimRun pcsim(const std::string& args) {
    // Counts across all calls in this process, so a second run in the same test does not overwrite
    // the first one's .out and .err files.
    static int n = 0;
    std::string base = temp_path("cli" + std::to_string(n++));
    std::string cmd = std::string(PCSIM_BINARY) + " " + args + " >" + base + ".out 2>" + base + ".err </dev/null";
    int raw = system(cmd.c_str());
    // system() returns a wait status, not an exit code, so it has to be unpacked. -1 stands for a
    // shell that did not exit normally or could not be started.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(base + ".out"), slurp(base + ".err")};
}

TEST(PcsimCommand, PrintsEachByteAtItsStartBitThenTheExitStatus) {
    std::string report = temp_path("report.txt");
    PcsimRun r = pcsim("--speed 40 --report " + report + " " + fixture("timer_line"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::regex line("[0-9]+ (90|3C|40)\n");
    std::istringstream lines(r.out);
    std::string l;
    std::vector<std::string> got;
    while (std::getline(lines, l)) got.push_back(l);
    // Fatal on a mismatch, because the lines below index got[0] to got[3].
    ASSERT_EQ(got.size(), 4u) << r.out;
    // getline has removed the newline that the pattern ends with, so it is put back before
    // matching.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(std::regex_match(got[size_t(i)] + "\n", line)) << got[size_t(i)];
    EXPECT_EQ(got[3], "exit 0");
    std::string summary = slurp(report);
    EXPECT_NE(summary.find("framing_errors 0\n"), std::string::npos);
    EXPECT_NE(summary.find("vector08_is_bios 1\n"), std::string::npos);
    EXPECT_NE(summary.find("speed 40\n"), std::string::npos);
}

TEST(PcsimCommand, KeysOptionsAndConsole) {
    std::string console = temp_path("console.txt");
    PcsimRun r = pcsim("--key 100ms:a --key 0.2s:0x41 --console " + console + " " + fixture("keys"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The second key's code becomes the program's exit status: 0x41 is 65, or 'A'. pcsim itself
    // still ends with 0.
    EXPECT_EQ(r.out, "exit 65\n");
    EXPECT_EQ(slurp(console), "a 0001 A");
    // Keys by name: Home has no character, and its scan code comes next.
    PcsimRun named = pcsim("--key 100ms:home --console " + console + " " + fixture("keys"));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "exit 71\n");
    // The length is given because the text starts with a NUL, at which a plain C string would end.
    // 'G' is 47h, the 71 above.
    EXPECT_EQ(slurp(console), std::string("\0 0001 G", 8));
    EXPECT_EQ(pcsim("--key 100ms:pgup " + fixture("keys")).status, 1);
}

TEST(PcsimCommand, PrintsTheMpu401sBytesAndMovesOrRemovesIt) {
    std::string report = temp_path("mpu401-report.txt");
    PcsimRun r = pcsim("--report " + report + " " + fixture("mpu401"));
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string l;
    std::vector<std::string> got;
    while (std::getline(lines, l)) got.push_back(l);
    // 17 byte lines and the exit line. The program writes 20 bytes: one leaves at once, 16 fit the
    // queue and 3 are lost.
    ASSERT_EQ(got.size(), 18u) << r.out;
    for (size_t i = 0; i < 17; i++) {
        char byte[16];
        snprintf(byte, sizeof byte, " %02zX mpu401", i);
        EXPECT_TRUE(std::regex_match(got[i], std::regex("[0-9]+" + std::string(byte)))) << got[i];
    }
    EXPECT_EQ(got[17], "exit 0");
    std::string summary = slurp(report);
    EXPECT_NE(summary.find("mpu401_port 330\n"), std::string::npos);
    EXPECT_NE(summary.find("mpu401_bytes 17\n"), std::string::npos);
    EXPECT_NE(summary.find("mpu401_lost 3\n"), std::string::npos);
    EXPECT_NE(summary.find("mpu401_command 2 FF\n"), std::string::npos) << summary;
    // Either option leaves nothing at 330h. The program still ends normally, but no byte is
    // printed and stderr names the unanswered port.
    for (const char* elsewhere : {"--mpu401=300", "--no-mpu401"}) {
        PcsimRun moved = pcsim(std::string(elsewhere) + " " + fixture("mpu401"));
        EXPECT_EQ(moved.status, 0) << elsewhere;
        EXPECT_EQ(moved.out, "exit 0\n") << elsewhere;
        EXPECT_NE(moved.err.find("port 331h read"), std::string::npos) << elsewhere;
    }
    // Left in UART mode, holding one byte: the first reset is not answered,
    // and two bytes go out.
    PcsimRun left = pcsim("--mpu401-uart --mpu401-queue 1 --console " + temp_path("mpu401-console.txt") + " " +
                          fixture("mpu401"));
    EXPECT_EQ(left.status, 0) << left.err;
    EXPECT_EQ(slurp(temp_path("mpu401-console.txt")), "none 00FE none none 00FE ");
    // Two byte lines and the exit line.
    EXPECT_EQ(std::count(left.out.begin(), left.out.end(), '\n'), 3) << left.out;
    for (const char* bad : {"--mpu401=", "--mpu401=33g", "--mpu401=0", "--mpu401=FFFF", "--mpu401-queue 0"})
        EXPECT_EQ(pcsim(std::string(bad) + " " + fixture("mpu401")).status, 1) << bad;
}

// An input file for the MPU-401's MIDI IN: its bytes, the dropped and the
// lost ones in the report; a line that is not one of its forms ends pcsim
// before the run with the line's number.
TEST(PcsimCommand, TheMpu401sInputFromAFileAndItsCountsInTheReport) {
    std::string input = temp_path("mpu401-input.txt"), report = temp_path("mpu401-input-report.txt");
    // The last line is left open after its time, so the loop's bytes join it. Each temporary
    // stream closes at the end of its statement, which keeps the appends in order.
    std::ofstream(input) << "# before UART mode\n100 01\n\n20000";
    for (int i = 0; i < 20; i++) std::ofstream(input, std::ios::app) << " 10";
    std::ofstream(input, std::ios::app) << "\n1 60000 90\n1 60000 FD\n";
    // The first key starts UART mode and the second starts the reading, so the 20 bytes at 20 ms
    // arrive while nothing reads them.
    PcsimRun r = pcsim("--mpu401-input " + input + " --key 10ms:a --key 50ms:b --report " + report + " " +
                       fixture("mpu401_in"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exit 0\n");
    std::string summary = slurp(report);
    // 1 + 20 + 2 bytes. The one at 100 us comes before UART mode and is dropped; of the 20, the
    // card holds 16 and loses 4.
    EXPECT_NE(summary.find("mpu401_input_bytes 23\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("mpu401_input_dropped 1\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("mpu401_input_lost 4\n"), std::string::npos) << summary;

    // Opened without app, this replaces the earlier contents. The valid first line makes the
    // error's line number 2.
    std::ofstream(input) << "100 01\n200 3G\n";
    PcsimRun bad = pcsim("--mpu401-input " + input + " " + fixture("mpu401_in"));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find(input + ":2: '3G' is not a byte of two hex digits"), std::string::npos) << bad.err;
    EXPECT_EQ(pcsim("--mpu401-input " + temp_path("absent.txt") + " " + fixture("mpu401_in")).status, 1);
    EXPECT_EQ(pcsim("--mpu401-input").status, 1);
}

TEST(PcsimCommand, UsageErrorsAndEmulationFailures) {
    // Status 1 means the command line was refused; status 2, further down, means the emulation
    // began but the program did not finish.
    EXPECT_EQ(pcsim("--speed 0 x.com").status, 1);
    EXPECT_EQ(pcsim("--bogus x.com").status, 1);
    EXPECT_EQ(pcsim("--speed-ramp 100:1000 x.com").status, 1);
    EXPECT_EQ(pcsim("--speed-ramp 100:0:500 x.com").status, 1);
    EXPECT_EQ(pcsim("").status, 1);
    // The program needs two keys. After the first it blocks waiting for another, which can never
    // come.
    PcsimRun stuck = pcsim("--key 1ms:a " + fixture("keys"));
    EXPECT_EQ(stuck.status, 2);
    EXPECT_NE(stuck.err.find("waits for a key"), std::string::npos);
    EXPECT_EQ(stuck.out, "");
    // With no key at all the program keeps polling for its first one instead of blocking, so only
    // the time limit ends the run.
    PcsimRun endless = pcsim("--limit 0.3s " + fixture("keys"));
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("time limit"), std::string::npos);
}

}  // namespace
