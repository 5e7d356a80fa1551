// build/pcsim as a user runs it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/pcsim/pcsim_test_util.h"

namespace {

struct PcsimRun {
    int status;
    std::string out, err;
};

PcsimRun pcsim(const std::string& args) {
    static int n = 0;
    std::string base = temp_path("cli" + std::to_string(n++));
    std::string cmd = std::string(PCSIM_BINARY) + " " + args + " >" + base + ".out 2>" + base + ".err </dev/null";
    int raw = system(cmd.c_str());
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
    ASSERT_EQ(got.size(), 4u) << r.out;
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
    EXPECT_EQ(r.out, "exit 65\n");
    EXPECT_EQ(slurp(console), "a 0001 A");
    // Keys by name: Home has no character, and its scan code comes next.
    PcsimRun named = pcsim("--key 100ms:home --console " + console + " " + fixture("keys"));
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "exit 71\n");
    EXPECT_EQ(slurp(console), std::string("\0 0001 G", 8));
    EXPECT_EQ(pcsim("--key 100ms:pgup " + fixture("keys")).status, 1);
}

TEST(PcsimCommand, UsageErrorsAndEmulationFailures) {
    EXPECT_EQ(pcsim("--speed 0 x.com").status, 1);
    EXPECT_EQ(pcsim("--bogus x.com").status, 1);
    EXPECT_EQ(pcsim("").status, 1);
    PcsimRun stuck = pcsim("--key 1ms:a " + fixture("keys"));
    EXPECT_EQ(stuck.status, 2);
    EXPECT_NE(stuck.err.find("waits for a key"), std::string::npos);
    EXPECT_EQ(stuck.out, "");
    PcsimRun endless = pcsim("--limit 0.3s " + fixture("keys"));
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("time limit"), std::string::npos);
}

}  // namespace
