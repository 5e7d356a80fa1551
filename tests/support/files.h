// The test process's own temporary folder, and whole files in and out.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// A folder of this process's own under $TMPDIR (/tmp when TMPDIR is unset or
// empty), made at the first call. It is removed with all it holds when the
// process exits; a child that the process forks leaves it alone.
const std::string& temp_dir();
// temp_dir() + "/" + name.
std::string temp_path(const std::string& name);
// Writes `bytes` as `name` in temp_dir() and returns its path.
std::string write_song(const std::string& name, const std::vector<uint8_t>& bytes);
// A file's whole contents; empty when it cannot be read.
std::string slurp(const std::string& path);
// Every file under `top`, its subfolders included, sorted by path; a data
// folder's MANIFEST.tsv and README.md are left out.
std::vector<std::string> files_under(const std::string& top);
