// The serial port's set-up, against the recording binding.
#include <gtest/gtest.h>

#include "midi_out/midi_out.h"
#include "tests/harness.h"

namespace {

TEST(SerialOpen, ProgramsTheFirstPort) {
    record_reset();
    EXPECT_EQ(serial_open(0, 38400, 8, 1, 0), 0x3F8);
    std::vector<std::pair<int, int>> writes;
    for (const auto& w : rec.port_writes) writes.push_back({w.port, w.value});
    EXPECT_EQ(writes, (std::vector<std::pair<int, int>>{{0x3FB, 0x80}, {0x3F9, 0}, {0x3F8, 3}, {0x3FB, 3}, {0x3FC, 3}}));
}

TEST(SerialOpen, NoPortWritesNothingButThePalmtopIsPrepared) {
    record_reset();
    rec.palmtop = true;
    EXPECT_EQ(serial_open(4, 38400, 8, 1, 0), 0);
    EXPECT_TRUE(rec.port_writes.empty());
    EXPECT_FALSE(called("serial_table 4"));
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"palmtop_check", "palmtop 4A00 0000", "palmtop 4900 0000",
                                                   "palmtop 4A01 0000"}));
}

}  // namespace
