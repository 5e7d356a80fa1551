/*
 * Runs the program through the shell with its two output streams sent to files, which are read
 * back and then deleted.
 */
#include "tests/tavrik_run.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

// A quote inside the argument closes the string, adds an escaped quote and reopens it: it's
// becomes 'it'\''s'.
static std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TavrikRun run_tavrik(const std::vector<std::string>& arguments) {
    // Process number and counter together keep names apart between test processes and calls.
    static int n = 0;
    std::string base = temp_dir() + "/run" + std::to_string(getpid()) + "_" + std::to_string(n++);
    std::string cmd = TAVRIK_BINARY;
    for (const std::string& a : arguments) cmd += " " + quoted(a);
    cmd += " >" + base + ".out 2>" + base + ".err </dev/null";
    int raw = system(cmd.c_str());
    TavrikRun r{WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), slurp(base + ".out"), slurp(base + ".err")};
    unlink((base + ".out").c_str());
    unlink((base + ".err").c_str());
    return r;
}
