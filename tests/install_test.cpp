// What `cmake --install` puts in place, as a user meets it: the program, its
// manual page (rendered by man without a warning, naming every option), the
// bash completion (completing options, outputs, sound and song files), the
// documents and TAVRIK.COM.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "library_sonames.h"
#include "tests/support/files.h"

namespace {

// A shell command's standard output, and its exit status.
struct Shell {
    // The exit code, or -1 if the command could not be started or was ended by a signal.
    int status;
    std::string out;
};

// Runs the command through sh and collects its standard output alone. A caller that wants the
// error output too adds 2>&1, and one that wants only the errors writes 2>&1 >/dev/null, in that
// order. For a pipeline the status is that of its last command.
Shell shell(const std::string& command) {
    Shell s{-1, ""};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return s;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) s.out.append(buffer, n);
    // Called only after the output has been read to its end, so the command never meets a closed
    // pipe. It returns a wait status, not an exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS.
    int raw = pclose(p);
    s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return s;
}

// Inside single quotes the shell takes spaces, $ and the like literally. The string itself must
// hold no single quote, which would end the quoting early.
std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

// The build installed once into a prefix of the test's own.
const std::string& prefix() {
    // Kept for the whole process, so whichever test asks first pays for the install and the others
    // share it.
    static std::string dir;
    if (dir.empty()) {
        // The path is set before the install runs, so a failed install is reported once and not
        // tried again by each later caller.
        dir = temp_path("prefix");
        Shell s = shell(sh_quoted(CMAKE_COMMAND) + " --install " + sh_quoted(BUILD_DIR) + " --prefix " + sh_quoted(dir) +
                        " 2>&1");
        EXPECT_EQ(s.status, 0) << s.out;
    }
    return dir;
}

// True for a regular file only, also through a symbolic link; a folder of that name counts as
// missing.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The long options that --help lists.
std::set<std::string> long_options() {
    std::set<std::string> options;
    std::istringstream help(shell(sh_quoted(prefix() + "/bin/tavrik") + " --help").out);
    std::string word;
    while (help >> word) {
        // Passes over ordinary words, short options and a bare "--", which has only two
        // characters.
        if (word.rfind("--", 0) != 0 || word.size() < 3) continue;
        // Cuts off a value or punctuation: "--repeat[=N]," gives "--repeat". With none of these
        // characters the whole word is kept, and the set drops repeats.
        size_t end = word.find_first_of("=,:;)[");
        options.insert(word.substr(0, end));
    }
    return options;
}

TEST(Install, PutsTheProgramItsPagesAndItsFilesInPlace) {
    const char* files[] = {
        "bin/tavrik",
        "share/man/man1/tavrik.1.gz",
        "share/bash-completion/completions/tavrik",
        "share/doc/tavrik/README.md",
        "share/doc/tavrik/console-font.md",
        "share/doc/tavrik/copyright",
        "share/doc/tavrik/changelog.gz",
        "share/doc/tavrik/docs/demo.png",
        "share/doc/tavrik/docs/monitor.png",
        "share/tavrik/TAVRIK.COM",
        "share/tavrik/demo.mid",
#if TAVRIK_DLOPEN
        MODULE_INSTALL_DIR "/" TAVRIK_ALSA_MODULE,
        MODULE_INSTALL_DIR "/" TAVRIK_PNG_MODULE,
#endif
    };
    // The expectation does not stop the loop, so one run names all the files that are missing.
    for (const char* f : files) EXPECT_TRUE(exists(prefix() + "/" + f)) << f;
    Shell version = shell(sh_quoted(prefix() + "/bin/tavrik") + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("tavrik ") + PROJECT_VERSION + "\n");
    // The installed player plays the installed song.
    Shell trace = shell(sh_quoted(prefix() + "/bin/tavrik") + " --trace " + sh_quoted(prefix() + "/share/tavrik/demo.mid") +
                        " | wc -l");
    EXPECT_EQ(trace.status, 0);
    // The status just checked is that of wc, so it is this count that shows the player really
    // traced the song.
    EXPECT_GT(atoi(trace.out.c_str()), 96) << "the song's bytes, then the tear-down's";
    // The PNG writer, found from the installed program's place.
    std::string png = temp_path("installed.png");
    // Throws away the trace and keeps the error output, which explains a failure.
    Shell shot = shell(sh_quoted(prefix() + "/bin/tavrik") + " --trace --screenshot " + sh_quoted(png) + " " +
                       sh_quoted(prefix() + "/share/tavrik/demo.mid") + " 2>&1 >/dev/null");
    EXPECT_EQ(shot.status, 0) << shot.out;
    // The eight bytes with which every PNG file begins.
    EXPECT_EQ(slurp(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST(Install, TheManualPageRendersWithoutWarningsAndNamesEveryOption) {
    if (access("/usr/bin/man", X_OK) != 0) {
        // A developer's machine may lack man and skip the test, but under CI a missing tool is a
        // failure, so the check cannot vanish unnoticed.
        if (getenv("CI")) FAIL() << "man is missing (tools/install-deps)";
        GTEST_SKIP() << "man is missing";
    }
    std::string page = prefix() + "/share/man/man1/tavrik.1.gz";
    // The page itself goes to /dev/null, so whatever is left in the output is a complaint from
    // man.
    Shell rendered = shell("MANWIDTH=80 man --warnings -l " + sh_quoted(page) + " 2>&1 >/dev/null");
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.out, "") << "man's warnings";
    // A second run for the text. The fixed width keeps the line breaks independent of the
    // terminal.
    Shell text = shell("MANWIDTH=80 man -l " + sh_quoted(page) + " 2>/dev/null");
    for (const std::string& option : long_options())
        EXPECT_NE(text.out.find(option), std::string::npos) << option << " is not in the manual page";
    // The path holds this test's own prefix, so it can only be there if the page was filled in for
    // the place of the install.
    EXPECT_NE(text.out.find(prefix() + "/share/tavrik/TAVRIK.COM"), std::string::npos)
        << "the page names the files where the install put them";
    // The line breaks on both sides require a heading that stands alone at the left margin, not
    // the word somewhere in the text.
    for (const char* section : {"SYNOPSIS", "OPTIONS", "KEYS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"})
        EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
}

// The Debian package that the README's command makes from the same build:
// lintian finds no error and no warning in it (a Debian changelog and
// copyright file, a compressed manual page, no maintainer script calling
// ldconfig for modules that are no shared libraries), and the changelog's
// newest entry is this version.
TEST(Package, LintianFindsNoErrorOrWarning) {
#if PACKAGE_BUILD_SANITIZED
    GTEST_SKIP() << "packages are made from builds without sanitizers (whose runtimes stand in for the C library's)";
#endif
    for (const char* tool : {"/usr/bin/lintian", "/usr/bin/dpkg-shlibdeps"}) {
        if (access(tool, X_OK) == 0) continue;
        if (getenv("CI")) FAIL() << tool << " is missing (tools/install-deps)";
        GTEST_SKIP() << tool << " is missing";
    }
    std::string out = temp_path("package");
    std::string cpack = std::string(CMAKE_COMMAND);
    // Takes the cpack that lies beside the cmake of the build: /usr/bin/cmake gives
    // /usr/bin/cpack. If the path has no slash, rfind's npos plus 1 is 0, and plain "cpack" is
    // looked up in PATH.
    cpack = cpack.substr(0, cpack.rfind('/') + 1) + "cpack";
    // The package is made in the test's own folder, which leaves the build folder's earlier
    // packages out of the test.
    Shell made = shell(sh_quoted(cpack) + " -G DEB --config " + sh_quoted(std::string(BUILD_DIR) + "/CPackConfig.cmake") +
                       " -B " + sh_quoted(out) + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
    std::string deb = out + "/tavrik_" + PROJECT_VERSION + "_amd64.deb";
    // Everything below reads this file, so the test ends here without it.
    ASSERT_TRUE(exists(deb)) << made.out;
    Shell lint = shell("lintian --fail-on error,warning " + sh_quoted(deb) + " 2>/dev/null");
    std::string unpacked = out + "/unpacked";
    // Lists the shared objects of the package and of the build with the libraries they need. It is
    // a function because gtest evaluates a message only on failure, so the unpacking is done only
    // when there is something to explain.
    auto objects = [&] {
        return shell("dpkg-deb -x " + sh_quoted(deb) + " " + sh_quoted(unpacked) + " && cd " + sh_quoted(unpacked) +
                     " && for f in $(find . -name '*.so') " + sh_quoted(std::string(BUILD_DIR)) +
                     "/*.so; do ls -l --time-style=full-iso $f; readelf -d $f | grep NEEDED; done 2>&1")
            .out;
    };
    EXPECT_EQ(lint.status, 0) << lint.out << objects();
    // Stricter than the status, which reflects errors and warnings: a tag of any other kind that
    // lintian prints fails here.
    EXPECT_EQ(lint.out, "") << "lintian's tags";
    // Lists the names in the package's control archive, where a maintainer script would be.
    Shell scripts = shell("dpkg-deb --ctrl-tarfile " + sh_quoted(deb) + " | tar -t");
    EXPECT_EQ(scripts.out.find("postinst"), std::string::npos) << scripts.out;
    Shell changelog = shell("dpkg-deb --fsys-tarfile " + sh_quoted(deb) +
                            " | tar -xO ./usr/share/doc/tavrik/changelog.gz | gzip -dc | head -1");
    EXPECT_EQ(changelog.out, std::string("tavrik (") + PROJECT_VERSION + ") unstable; urgency=medium\n");
}

// What the completion offers for the words typed so far (the last one being
// completed), with `program` standing for tavrik.
std::vector<std::string> complete(const std::string& program, const std::vector<std::string>& words,
                                  const std::string& folder) {
    std::string array;
    for (const std::string& w : words) array += " " + sh_quoted(w);
    // Bash runs a script file and not a -c string, which would need a second layer of quoting
    // around the words.
    std::string script = temp_path("complete.sh");
    FILE* f = fopen(script.c_str(), "w");
    // Sets up what bash itself would before calling _tavrik. Word 0 is the program, so the index
    // of the last word equals the number of words after it: for {"-s", ""} COMP_WORDS has three
    // entries and COMP_CWORD is 2. The cd comes first because file names are completed relative to
    // the current folder.
    fprintf(f, "cd %s || exit 1\nsource %s || exit 1\nCOMP_WORDS=(%s%s)\nCOMP_CWORD=%zu\n_tavrik\n"
               "printf '%%s\\n' \"${COMPREPLY[@]}\"\n",
            sh_quoted(folder).c_str(), sh_quoted(prefix() + "/share/bash-completion/completions/tavrik").c_str(),
            sh_quoted(program).c_str(), array.c_str(), words.size());
    fclose(f);
    // Error output is merged in, so a complaint from bash turns up as an unexpected offer and
    // fails the comparison.
    Shell s = shell("bash " + sh_quoted(script) + " 2>&1");
    std::vector<std::string> got;
    std::istringstream lines(s.out);
    // With nothing to offer, printf still prints one empty line; dropping it gives an empty list.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) got.push_back(line);
    // Sorted by byte value, so the expected lists must be too: "B.MID" before "a.mid", and
    // "--volume=" before "-V".
    std::sort(got.begin(), got.end());
    return got;
}

TEST(Install, TheCompletionOffersOptionsOutputsAndFiles) {
    using Words = std::vector<std::string>;
    // A stand-in for tavrik that lists two sequencer ports and a raw MIDI device.
    std::string stub = temp_path("lister");
    write_song("lister", {});
    // The stub answers -l alone and fails on anything else, so the ports offered below can only
    // come from its list.
    FILE* f = fopen(stub.c_str(), "w");
    fputs("#!/bin/sh\n[ \"$1\" = -l ] || exit 2\n"
          "echo ' Device     Name'\necho ' hw:1,0     USB MIDI'\n"
          "echo ' Port    Client                           Port'\n"
          "echo ' 14:0    Midi Through                     Midi Through Port-0'\n"
          "echo '128:0    FLUID Synth (123)                Synth input port (123:0)'\n",
          f);
    fclose(f);
    chmod(stub.c_str(), 0755);
    // Holds a file of each kind that some option completes, two with endings in capitals, one with
    // a space in its name, a subfolder to descend into, and notes.txt, which no row may offer.
    std::string folder = temp_path("songs");
    mkdir(folder.c_str(), 0755);
    mkdir((folder + "/more").c_str(), 0755);
    for (const char* name : {"a.mid", "B.MID", "c.wav", "d.FLAC", "e.png", "f.sf2", "list.m3u", "notes.txt",
                             "with space.mid"})
        write_song("songs/" + std::string(name), {});

    // A "=" stands as a word of its own because bash splits the line there: --reset=g arrives as
    // three words. An offer ending in "=" expects a value, and an option whose value may be left
    // out, such as --repeat, is offered both ways. For -p, a word with a path in it completes
    // files, others the ports; -d has a value that cannot be guessed, so nothing is offered.
    const struct {
        Words words;
        Words offered;
    } cases[] = {
        {{"--ver"}, {"--verbose", "--version"}},
        {{"-"}, {"--", "--at=", "--delay=", "--gain=", "--help", "--key=", "--list", "--loop-points", "--monitor",
                 "--monitor=", "--mute=", "--output=", "--port=", "--quiet", "--repeat", "--repeat=", "--reset-wait=", "--reset=",
                 "--screenshot=", "--shuffle", "--shuffle=", "--solo=", "--soundfont=", "--sysex-wait=", "--tail=",
                 "--tempo=", "--trace", "--transpose=", "--verbose", "--version", "--volume=", "-V", "-d", "-g", "-h",
                 "-l", "-o", "-p", "-q", "-r", "-s", "-v"}},
        {{"--reset", "=", "g"}, {"gm", "gs"}},
        {{"-s", ""}, {"f.sf2", "more"}},
        {{"-p", ""}, {"128:0", "14:0", "builtin", "hw:1,0"}},
        {{"--port", "=", "1"}, {"128:0", "14:0"}},
        {{"-p", "./a"}, {"./a.mid"}},
        {{"-o", ""}, {"c.wav", "d.FLAC", "more"}},
        {{"--screenshot", "=", ""}, {"e.png", "more"}},
        {{"-q", ""}, {"B.MID", "a.mid", "list.m3u", "more", "with space.mid"}},
        {{"-d", ""}, {}},
    };
    for (const auto& c : cases) {
        std::string typed;
        for (const std::string& w : c.words) typed += w + " ";
        EXPECT_EQ(complete(stub, c.words, folder), c.offered) << typed;
    }
    // Every option of --help is offered.
    std::vector<std::string> all = complete(stub, {"--"}, folder);
    for (const std::string& option : long_options()) {
        // --help's names were cut before the "=", so an option that takes a value matches its
        // offer only with the sign put back.
        bool offered = std::find(all.begin(), all.end(), option) != all.end() ||
                       std::find(all.begin(), all.end(), option + "=") != all.end();
        EXPECT_TRUE(offered) << option;
    }
}

}  // namespace
