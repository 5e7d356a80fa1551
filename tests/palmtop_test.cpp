// The palmtop PC's BIOS calls, against the recording binding.
#include <gtest/gtest.h>

#include "palmtop/palmtop.h"
#include "tests/harness.h"

namespace {

TEST(Palmtop, AbsentMeansNoCalls) {
    record_reset();
    EXPECT_EQ(palmtop_setting(0), 0);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"palmtop_check"}));
}

}  // namespace
