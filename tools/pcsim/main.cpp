// pcsim: runs a DOS .COM program on an emulated PC in emulated time and prints
// the bytes that a MIDI module receives: on the first serial port's transmit
// line, or from the MPU-401's MIDI OUT.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <string>

#include "tools/pcsim/machine.h"

namespace {

// Printed whole to stderr after a bad() message and to stdout by --help. The defaults quoted in it
// repeat the initial values in PcOptions, so a change to one needs the same change in the other.
const char usage[] =
    "usage: pcsim [options] PROGRAM [ARGS...]\n"
    "Runs a DOS .COM program and prints each byte received on the MIDI line as\n"
    "'U HH' (U: emulated microseconds at its start bit), and each byte that the\n"
    "MPU-401's MIDI OUT sends as 'U HH mpu401', in time order, then 'exit N'.\n"
    "  --speed N          instructions per emulated microsecond (default 8)\n"
    "  --speed-ramp FROM:TO:MS[:AT]  a speed that goes from FROM to TO in a\n"
    "                     straight line over MS milliseconds, from AT ms on\n"
    "                     (default 0: power-on), then stays at TO\n"
    "  --key TIME:KEY     a key typed at TIME; KEY is one character, esc, enter,\n"
    "                     space, backspace, left, right, up, down, home or 0xHH;\n"
    "                     TIME in us, or with ms or s after it\n"
    "  --palmtop[=HHHH]   the palmtop BIOS is present (its setting word, hex)\n"
    "  --dosv-fonts       the DOS/V font services are present\n"
    "  --no-serial        no serial port in the BIOS table\n"
    "  --mpu401=PORT      the MPU-401's data port (hex, default 330)\n"
    "  --no-mpu401        no MPU-401\n"
    "  --mpu401-uart      the MPU-401 starts in UART mode, as a program that did\n"
    "                     not reset it leaves it\n"
    "  --mpu401-queue N   the bytes it holds for MIDI OUT (default 16)\n"
    "  --mpu401-sensing   a keyboard on its MIDI IN sends Active Sensing every 300 ms\n"
    "  --mpu401-input FILE  bytes sent to its MIDI IN: lines 'MICROSECONDS HH...'\n"
    "                     (a byte's frame starts then, or at the end of the one\n"
    "                     before) or 'tavrik --trace' lines 'PASS MICROSECONDS HH'\n"
    "  --mpu401-stall TIME  from TIME on the MPU-401 takes nothing (stays busy)\n"
    "  --screenshot PATH  the screen as a PNG at exit, or at --at TIME\n"
    "  --at TIME          when to take the screenshot\n"
    "  --dir DIR          the host folder that is drive C: (default .)\n"
    "  --stdin PATH       the program's standard input is this file, as with\n"
    "                     '< FILE': DOS reads its keys from it, and keys typed\n"
    "                     reach only the BIOS keyboard buffer\n"
    "  --console PATH     where the program's console output goes (default stderr)\n"
    "  --report PATH      a summary: timing, bit lengths, device state after exit\n"
    "  --limit TIME       stop after this much emulated time (default 600s)\n"
    "  --keyboard-handler TIME  how long the BIOS keyboard handler runs with\n"
    "                     interrupts enabled before it ends its interrupt (20us)\n";

// Reads a number and an optional unit, and stores microseconds: "250" gives 250, "1.5ms" gives
// 1500, "2s" gives 2000000. On false, *us keeps its old value, and the options rely on that to
// keep their defaults.
bool parse_time(const char* text, double* us) {
    char* end;
    double v = strtod(text, &end);
    if (end == text || v < 0) return false;
    if (*end == 0 || strcmp(end, "us") == 0) *us = v;
    else if (strcmp(end, "ms") == 0) *us = v * 1e3;
    else if (strcmp(end, "s") == 0) *us = v * 1e6;
    else return false;
    return true;
}

// Splits TIME:KEY at the last colon, so a colon as the key itself has to be written 0x3A. The
// key's scan code stays 0 unless the table below supplies one.
bool parse_key(const char* text, KeyPress* key) {
    const char* colon = strrchr(text, ':');
    if (!colon || colon == text) return false;
    std::string when(text, size_t(colon - text));
    const char* name = colon + 1;
    if (!parse_time(when.c_str(), &key->us)) return false;
    // The cursor keys have no character: DOS gives 0, then their scan code.
    static const struct {
        const char* name;
        uint8_t code, scan;
    } named[] = {{"esc", 27, 0}, {"enter", 13, 0}, {"space", ' ', 0}, {"backspace", 8, 0x0E},
                 {"left", 0, 0x4B}, {"right", 0, 0x4D}, {"home", 0, 0x47}, {"up", 0, 0x48},
                 {"down", 0, 0x50}};
    // Names are tried before single characters and without regard to case, so "ESC" and "esc" are
    // the same key, while a lone letter keeps the case it was typed in.
    for (const auto& n : named) {
        if (strcasecmp(name, n.name) == 0) {
            key->code = n.code;
            key->scan = n.scan;
            return true;
        }
    }
    // "0x41" gives the character 41h. A bare "0x" fails the length test here and, being two
    // characters long, the next one too, so it is refused.
    if (strncasecmp(name, "0x", 2) == 0 && strlen(name) > 2) key->code = uint8_t(strtoul(name, nullptr, 16));
    else if (strlen(name) == 1) key->code = uint8_t(name[0]);
    else return false;
    return true;
}

// A port in hex below FFFFh, where its status port still fits.
bool parse_port(const char* text, uint16_t* port) {
    char* end;
    unsigned long v = strtoul(text, &end, 16);
    // Zero is refused because a port of 0 in PcOptions means that there is no MPU-401; --no-mpu401
    // is the way to ask for that.
    if (end == text || *end || v == 0 || v >= 0xFFFF) return false;
    *port = uint16_t(v);
    return true;
}

// Returns 1, the exit status for a usage error, so that a caller can report and leave in one
// statement. A null value stands for an argument that was not given.
int bad(const char* what, const char* value) {
    fprintf(stderr, "pcsim: %s: %s\n%s", what, value ? value : "(missing)", usage);
    return 1;
}

// Files that main opens itself; an empty path means that the option was not given.
struct Paths {
    std::string report, console;
};

// Returns 0 to go on, 1 after a reported error and -1 after --help, which main turns into a status
// of 0. Options end at the first argument without a leading "--"; that one is the program, and
// whatever follows is its own, even if it starts with "--".
int parse(int argc, char** argv, PcOptions* o, Paths* p) {
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        std::string a = argv[i];
        // Fetched before it is known whether the option takes a value, hence null after the last
        // argument; each branch that needs it has to check.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool takes_value = true;
        if (a == "--speed") {
            o->speed = value ? atof(value) : 0;
            // A missing value and text that is not a number both arrive here as 0, so one test
            // refuses them along with zero and negative speeds.
            if (o->speed <= 0) return bad("bad speed", value);
        } else if (a == "--speed-ramp") {
            double from = 0, to = 0, ms = 0, at = 0;
            // Catches a character left over after AT: "4:8:100:50x" makes sscanf return 5, which
            // is refused. "4:8:100" returns 3 and leaves `at` at 0, for a ramp from 4 to 8 over
            // 100000 µs from power-on.
            char end;
            int n = value ? sscanf(value, "%lf:%lf:%lf:%lf%c", &from, &to, &ms, &at, &end) : 0;
            if ((n != 3 && n != 4) || from <= 0 || to <= 0 || ms <= 0 || at < 0) return bad("bad speed ramp", value);
            o->speed = from, o->ramp_to_speed = to, o->ramp_us = ms * 1e3, o->ramp_start_us = at * 1e3;
        } else if (a == "--key") {
            KeyPress k;
            if (!value || !parse_key(value, &k)) return bad("bad key", value);
            o->keys.push_back(k);
        } else if (a == "--mpu401-queue") {
            long n = value ? atol(value) : 0;
            if (n < 1 || n > 65536) return bad("bad queue length", value);
            o->mpu401_queue = size_t(n);
        } else if (a == "--at" || a == "--limit" || a == "--keyboard-handler" || a == "--mpu401-stall") {
            // The four options share one parse. The chained conditional below picks the field to
            // assign to, which works because all four fields are of type double.
            double us;
            if (!value || !parse_time(value, &us)) return bad("bad time", value);
            (a == "--at"                 ? o->screenshot_at_us
             : a == "--limit"            ? o->time_limit_us
             : a == "--keyboard-handler" ? o->keyboard_handler_us
                                         : o->mpu401_stall_us) = us;
        } else if (a == "--mpu401-input") {
            std::string error;
            if (!value) return bad("missing value for", argv[i]);
            if (!read_mpu401_input(value, &o->mpu401_input, &error)) {
                // The message already names the file and the line, so it is printed without the
                // usage text.
                fprintf(stderr, "pcsim: %s\n", error.c_str());
                return 1;
            }
        } else if (a == "--screenshot" || a == "--dir" || a == "--report" || a == "--console" || a == "--stdin") {
            if (!value) return bad("missing value for", argv[i]);
            if (a == "--screenshot") o->screenshot = value;
            if (a == "--dir") o->drive_dir = value;
            if (a == "--report") p->report = value;
            if (a == "--console") p->console = value;
            if (a == "--stdin") o->stdin_path = value;
        } else {
            // The options from here on are complete in one argument, with any setting after an
            // equals sign, so the next argument must not be skipped as a value.
            takes_value = false;
            // rfind with position 0 matches only at the start, which makes it a prefix test. The
            // 10 and the 9 below are the lengths of "--palmtop=" and "--mpu401=" and must follow
            // any change to those names.
            if (a == "--palmtop") o->palmtop = true;
            else if (a.rfind("--palmtop=", 0) == 0) o->palmtop = true, o->palmtop_setting = uint16_t(strtoul(a.c_str() + 10, nullptr, 16));
            else if (a == "--dosv-fonts") o->dosv_fonts = true;
            else if (a == "--no-serial") o->serial_port = false;
            else if (a.rfind("--mpu401=", 0) == 0) {
                if (!parse_port(a.c_str() + 9, &o->mpu401_port)) return bad("bad port", argv[i]);
            } else if (a == "--no-mpu401") o->mpu401_port = 0;
            else if (a == "--mpu401-uart") o->mpu401_left_in_uart_mode = true;
            else if (a == "--mpu401-sensing") o->mpu401_active_sensing = true;
            else if (a == "--help") return fputs(usage, stdout), -1;
            else return bad("unknown option", argv[i]);
        }
        // Steps over the value; the loop's own increment then steps over the option.
        if (takes_value) i++;
    }
    if (i >= argc) return bad("no program given", nullptr);
    o->program = argv[i++];
    for (; i < argc; i++) o->args.push_back(argv[i]);
    // Keys may be given in any order. The stable sort keeps the command line's order for equal
    // times: a at 5 ms, b at 1 ms, c at 5 ms become b, a, c.
    std::stable_sort(o->keys.begin(), o->keys.end(), [](const KeyPress& a, const KeyPress& b) { return a.us < b.us; });
    return 0;
}

// The line's frames and the MPU-401's bytes, merged in time order.
void print_received(const PcResult& r) {
    // The merge looks only at the head of each list, so both have to be in time order already.
    size_t f = 0, m = 0;
    while (f < r.frames.size() || m < r.mpu401_bytes.size()) {
        // The size tests come before the indexing, so a list that has run out is never read and
        // the other one drains. At equal times the serial line's frame goes first.
        if (m == r.mpu401_bytes.size() || (f < r.frames.size() && r.frames[f].start_us <= r.mpu401_bytes[m].us)) {
            const DecodedFrame& d = r.frames[f++];
            // The cast drops the fraction of a microsecond: 1041.7 prints as 1041.
            printf("%llu %02X%s\n", static_cast<unsigned long long>(d.start_us), d.byte, d.framing_error ? " framing-error" : "");
        } else {
            const SentByte& b = r.mpu401_bytes[m++];
            printf("%llu %02X mpu401\n", static_cast<unsigned long long>(b.us), b.byte);
        }
    }
}

}  // namespace

// Exits with 0 after a run without an error, 1 for bad arguments or a file that cannot be opened,
// and 2 when the run stopped with an error. The emulated program's own status appears only in the
// "exit N" line.
int main(int argc, char** argv) {
    PcOptions options;
    Paths paths;
    if (int status = parse(argc, argv, &options, &paths)) return status < 0 ? 0 : status;
    FILE* console = nullptr;
    if (!paths.console.empty()) {
        // Opened before the run, so that a bad path fails at once, and in binary mode, so that the
        // program's bytes are written unchanged.
        console = fopen(paths.console.c_str(), "wb");
        if (!console) return bad("cannot write", paths.console.c_str());
        options.console = console;
    }
    PcResult r = run_pc(options);
    // Only a file opened above is closed; the default console is stderr, which the messages below
    // still need.
    if (console) fclose(console);
    print_received(r);
    if (r.exited) printf("exit %d\n", r.exit_status);
    // Pushes the received bytes out before the warnings and the error go to stderr, so that they
    // come in this order where both streams share a terminal.
    fflush(stdout);
    if (!paths.report.empty()) {
        FILE* report = fopen(paths.report.c_str(), "w");
        if (!report) return bad("cannot write", paths.report.c_str());
        write_report(report, r, options);
        fclose(report);
    }
    for (const std::string& w : r.warnings) fprintf(stderr, "pcsim: warning: %s\n", w.c_str());
    if (!r.error.empty()) {
        fprintf(stderr, "pcsim: %s\n", r.error.c_str());
        return 2;
    }
    return 0;
}
