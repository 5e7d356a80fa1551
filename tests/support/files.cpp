/*
 * Gives the test process one private folder, made on first use and removed at exit, and moves
 * whole files in and out for the tests. The folder's path and the id of the process that made it
 * are the shared state. The exit handler compares that id with its own process, so a forked child
 * that exits normally deletes nothing.
 */
#include "tests/support/files.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

pid_t owner = 0;
const std::string* made = nullptr;  // never destroyed: the exit handler still needs it

void remove_temp_dir() {
    if (made && getpid() == owner) {
        std::error_code ignored;
        std::filesystem::remove_all(*made, ignored);
    }
}

}  // namespace

const std::string& temp_dir() {
    if (!made) {
        const char* base = getenv("TMPDIR");
        if (!base || !*base) base = "/tmp";
        std::string pattern = std::string(base) + "/tavrik-" + program_invocation_short_name + "-XXXXXX";
        if (!mkdtemp(pattern.data())) {
            fprintf(stderr, "cannot make a folder %s: %s\n", pattern.c_str(), strerror(errno));
            abort();
        }
        // mkdtemp has filled in the Xs in place, so the pattern now holds the real path.
        made = new std::string(pattern);
        owner = getpid();
        atexit(remove_temp_dir);
    }
    return *made;
}

std::string temp_path(const std::string& name) { return temp_dir() + "/" + name; }

std::string write_song(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = temp_path(name);
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before its path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> files_under(const std::string& top) {
    std::vector<std::string> files, dirs = {top};
    while (!dirs.empty()) {
        std::string dir = dirs.back();
        dirs.pop_back();
        DIR* d = opendir(dir.c_str());
        // A folder that cannot be opened is passed over, so a missing `top` gives an empty list.
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == ".." || name == "MANIFEST.tsv" || name == "README.md") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) dirs.push_back(path);
            else files.push_back(path);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}
