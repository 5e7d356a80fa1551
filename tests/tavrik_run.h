// Runs build/tavrik as a user runs it, on song files written for the test.
#pragma once
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/smf.h"

struct TavrikRun {
    int status;
    std::string out, err;
};

// The program with these arguments, standard input empty.
TavrikRun run_tavrik(const std::vector<std::string>& arguments);
