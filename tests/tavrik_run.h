// Runs build/tavrik as a user runs it, on song files written for the test.
#pragma once
#include <string>
#include <vector>

#include "tests/support/smf.h"

struct TavrikRun {
    int status;
    std::string out, err;
};

// The program with these arguments, standard input empty.
TavrikRun run_tavrik(const std::vector<std::string>& arguments);
// A fresh folder for this test process, and a file's whole contents.
std::string temp_dir();
std::string slurp(const std::string& path);
// Writes `bytes` as `name` in temp_dir() and returns its path.
std::string write_song(const std::string& name, const Bytes& bytes);
