// The player's window on an X display, as a desktop sees it: tavrik runs
// under an Xvfb server of the test's own, and the test reads the window as a
// window manager would (its title properties, its size and size hints, its
// pixels), resizes it, destroys it from outside and takes the server away.
// Without Xvfb the tests are skipped, or fail in CI (CI set).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/png_read.h"
#include "tests/support/tavrik_run.h"

// After GoogleTest's headers: Xlib's macros (None, Status, ...) would clash with theirs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// An Xvfb server of this test's own, on the display it chose itself.
struct XServer {
    pid_t pid = -1;
    std::string display;  // ":N"
    Display* x = nullptr;  // the test's own connection
    std::string error;     // what the last server that did not start said
};

bool xvfb_installed() { return access("/usr/bin/Xvfb", X_OK) == 0; }

// A window that goes while the test looks at it (SDL makes its window again
// for OpenGL) is no error of the test's.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

#define NEED_XVFB()                                                            \
    do {                                                                       \
        if (!xvfb_installed()) {                                               \
            if (getenv("CI")) FAIL() << "Xvfb is missing (tools/install-deps)"; \
            GTEST_SKIP() << "Xvfb is missing";                                 \
        }                                                                      \
    } while (0)

XServer start_xvfb_once(int width, int height) {
    XServer s;
    int fds[2];
    if (pipe(fds) != 0) return s;
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::string err = temp_path("xvfb.err");
    s.pid = fork();
    if (s.pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // it goes with the test, however the test ends
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int log = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(log, 2);
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    if (n > 0) {
        s.display = ":" + std::to_string(atoi(number));
        s.x = XOpenDisplay(s.display.c_str());
    }
    if (!s.x) s.error = slurp(err);
    XSetErrorHandler(ignore_x_error);
    return s;
}

void stop_xvfb(XServer& s);

// Another server starting on the machine at the same moment may take the
// display first; then a new one is started, later each time, so that a
// loaded machine with other servers starting gets its turn.
XServer start_xvfb(int width, int height) {
    for (int attempt = 0;; ++attempt) {
        XServer s = start_xvfb_once(width, height);
        if (s.x || attempt == 19) return s;
        stop_xvfb(s);
        usleep(useconds_t(100000 * (1 + attempt % 5)));
    }
}

void stop_xvfb(XServer& s) {
    if (s.x) XCloseDisplay(s.x);
    s.x = nullptr;
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        waitpid(s.pid, nullptr, 0);
    }
    s.pid = -1;
}

// The player runs on the server's display: DISPLAY set, no driver forced.
struct OnDisplay {
    explicit OnDisplay(const XServer& s) {
        setenv("DISPLAY", s.display.c_str(), 1);
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("WAYLAND_DISPLAY");
    }
    ~OnDisplay() { unsetenv("DISPLAY"); }
};

bool has_minimum_size(Display* x, Window w) {
    XSizeHints hints = {};
    long supplied = 0;
    return XGetWMNormalHints(x, w, &hints, &supplied) && (hints.flags & PMinSize);
}

// tavrik's window (its class is "tavrik"), mapped and done with opening (its
// minimum size, given last, is set); 0 while there is none.
Window tavrik_window(Display* x) {
    Window root_return, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, DefaultRootWindow(x), &root_return, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XClassHint hint = {};
        XWindowAttributes a;
        if (XGetClassHint(x, children[i], &hint)) {
            if (hint.res_name && strcmp(hint.res_name, "tavrik") == 0 && XGetWindowAttributes(x, children[i], &a) &&
                a.map_state == IsViewable && has_minimum_size(x, children[i]))
                found = children[i];
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
    }
    if (children) XFree(children);
    return found;
}

// A text property of the window as UTF-8 (decoded by its type), or "?".
std::string text_property(Display* x, Window w, const char* name) {
    XTextProperty p;
    if (!XGetTextProperty(x, w, &p, XInternAtom(x, name, False))) return "?";
    char** list = nullptr;
    int count = 0;
    std::string out = "?";
    if (Xutf8TextPropertyToTextList(x, &p, &list, &count) == Success && count > 0) out = list[0];
    if (list) XFreeStringList(list);
    XFree(p.value);
    return out;
}

// The title the window shows, once it has been given (the song's, not the
// "tavrik" it opens with).
std::string settled_title(Display* x, Window w) {
    std::string title;
    for (int i = 0; i < 100; ++i) {
        title = text_property(x, w, "_NET_WM_NAME");
        if (title != "tavrik" && title != "?") break;
        usleep(50000);
    }
    return title;
}

struct Size {
    int w = 0, h = 0;
};

Size window_size(Display* x, Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, w, &a)) return Size{};
    return Size{a.width, a.height};
}

// The window's pixels as grey levels 0 to 255, row by row.
std::vector<uint8_t> window_pixels(Display* x, Window w, Size size) {
    std::vector<uint8_t> grey;
    XImage* image = XGetImage(x, w, 0, 0, unsigned(size.w), unsigned(size.h), AllPlanes, ZPixmap);
    if (!image) return grey;
    for (int y = 0; y < size.h; ++y)
        for (int x0 = 0; x0 < size.w; ++x0) {
            unsigned long p = XGetPixel(image, x0, y);
            grey.push_back(uint8_t(((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3));
        }
    XDestroyImage(image);
    return grey;
}

// The reference picture as the window should show it at `size`: the frame,
// each line doubled, scaled to fit with its aspect kept (box-filtered, as a
// smooth scaling gives it) and centred on black; or, with `cropped`, shown
// at its own size from the top left as a window too small for it crops it.
std::vector<double> expected_pixels(const PngImage& frame, Size size, bool cropped) {
    std::vector<double> out(size_t(size.w) * size_t(size.h), 0.0);
    int factor = std::min(size.w / 640, size.h / 400);
    int pw = 640, ph = 400;
    if (!cropped && factor >= 1) {
        pw = 640 * factor;
        ph = 400 * factor;
    } else if (!cropped && size.w * 400 < size.h * 640) {
        pw = size.w;
        ph = size.w * 400 / 640;
    } else if (!cropped) {
        ph = size.h;
        pw = size.h * 640 / 400;
    }
    int left = cropped ? 0 : (size.w - pw) / 2, top = cropped ? 0 : (size.h - ph) / 2;
    double sx_scale = pw / 640.0, sy_scale = ph / 400.0;
    for (int y = 0; y < size.h; ++y)
        for (int x = 0; x < size.w; ++x) {
            // The part of the picture under this pixel, averaged.
            double x0 = (x - left) / sx_scale, x1 = (x + 1 - left) / sx_scale;
            double y0 = (y - top) / sy_scale, y1 = (y + 1 - top) / sy_scale;
            if (x0 < 0 || y0 < 0 || x1 > 640.001 || y1 > 400.001) continue;
            double sum = 0, area = 0;
            for (int sy = int(floor(y0)); sy < int(ceil(y1)) && sy < 400; ++sy)
                for (int sx = int(floor(x0)); sx < int(ceil(x1)) && sx < 640; ++sx) {
                    double a = (std::min(x1, sx + 1.0) - std::max(x0, double(sx))) *
                               (std::min(y1, sy + 1.0) - std::max(y0, double(sy)));
                    sum += a * (frame.pixel(sx, sy / 2) ? 255 : 0);
                    area += a;
                }
            out[size_t(y) * size_t(size.w) + size_t(x)] = area > 0 ? sum / area : 0;
        }
    return out;
}

double mean_difference(const std::vector<uint8_t>& got, const std::vector<double>& expected) {
    if (got.size() != expected.size() || got.empty()) return 255;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) sum += fabs(got[i] - expected[i]);
    return sum / double(got.size());
}

std::string titled_song(const std::string& name, const std::string& title) {
    Smf smf;
    std::string hex_title;
    char b[4];
    for (unsigned char c : title) {
        snprintf(b, sizeof b, " %02X", c);
        hex_title += b;
    }
    char head[32];
    snprintf(head, sizeof head, "0: FF 03 %02X", unsigned(title.size()));
    std::string notes;
    for (int i = 0; i < 400; ++i) notes += " | " + std::string(i ? "47" : "0") + ": 90 3C 40 | 1: 80 3C 00";
    smf.tracks = {track(head + hex_title + notes + " | 0: FF 2F 00")};
    return write_song(name, smf_bytes(smf));
}

// The window's title is the song's, in UTF-8 both where desktops read it
// (_NET_WM_NAME) and in the older WM_NAME; its size is no larger than the
// work area, by a whole factor where one fits, and it has a minimum size.
TEST(X11Window, TitleSizeAndSizeHints) {
    NEED_XVFB();
    setlocale(LC_CTYPE, "C.UTF-8");  // Xlib gives the test the titles in UTF-8
    const struct {
        int screen_w, screen_h;
        int work_h;  // a panel takes the rest; 0 for none
        Size expected;
    } cases[] = {
        {1280, 800, 0, {640, 400}},     // twice would fill the screen, with no room for a frame
        {1920, 1200, 1150, {1280, 800}},
        {800, 480, 0, {640, 400}},
        {640, 400, 0, {563, 352}},      // too small for the picture and a frame: scaled down to fit
    };
    const std::string name = "ワルツ für Tavrik.mid", title = "Serial Line Waltz";
    std::string song = titled_song(name, title);
    for (const auto& c : cases) {
        XServer server = start_xvfb(c.screen_w, c.screen_h);
        ASSERT_NE(server.x, nullptr) << "Xvfb did not start: " << server.error;
        if (c.work_h) {
            long area[4] = {0, 0, c.screen_w, c.work_h};
            XChangeProperty(server.x, DefaultRootWindow(server.x), XInternAtom(server.x, "_NET_WORKAREA", False),
                            XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(area), 4);
            XSync(server.x, False);
        }
        OnDisplay on(server);
        std::string seen_name, seen_wm_name;
        Size size;
        XSizeHints hints = {};
        long supplied = 0;
        bool looked = false;
        Playback p = play_to_fifo(song, Stdin::dev_null, [&](PlayerRun& run) {
            Window w = tavrik_window(server.x);
            if (!w) return true;
            seen_name = settled_title(server.x, w);
            seen_wm_name = text_property(server.x, w, "WM_NAME");
            size = window_size(server.x, w);
            XGetWMNormalHints(server.x, w, &hints, &supplied);
            looked = true;
            kill(run.pid, SIGTERM);
            return false;
        });
        stop_xvfb(server);
        ASSERT_TRUE(looked) << c.screen_w << "x" << c.screen_h << ": no window; " << p.err;
        EXPECT_EQ(p.status, 128 + SIGTERM) << p.err;
        EXPECT_EQ(seen_name, "tavrik: " + name + " \u2014 " + title);
        EXPECT_EQ(seen_wm_name, "tavrik: " + name + " \u2014 " + title);
        EXPECT_EQ(size.w, c.expected.w) << c.screen_w << "x" << c.screen_h;
        EXPECT_EQ(size.h, c.expected.h) << c.screen_w << "x" << c.screen_h;
        EXPECT_EQ(hints.min_width, 320);
        EXPECT_EQ(hints.min_height, 200);
    }
}

// However the window is resized, it shows the whole picture with its aspect:
// by a whole factor, centred on black, where one fits, else scaled down.
TEST(X11Window, ResizedItKeepsTheWholePicture) {
    NEED_XVFB();
    // A song that cannot be loaded: its message box waits, and the screen stays.
    std::string song = write_song("box.mid", Bytes{'n', 'o', ' ', 's', 'o', 'n', 'g'});
    std::string png = temp_path("box.png");
    ASSERT_EQ(run_tavrik({"--trace", "--screenshot", png, song}).status, 1);
    PngImage frame;
    ASSERT_TRUE(png_read(png, &frame));

    XServer server = start_xvfb(1600, 1000);
    ASSERT_NE(server.x, nullptr) << "Xvfb did not start: " << server.error;
    OnDisplay on(server);
    const Size sizes[] = {{480, 300}, {1300, 820}, {500, 500}, {700, 300}};
    std::vector<double> scaled_error(4, 255), cropped_error(4, 255);
    bool done = false;
    Playback p = play_to_fifo(song, Stdin::dev_null, [&](PlayerRun& run) {
        Window w = tavrik_window(server.x);
        if (!w || done) return !done;
        // The screen drawn first (loading the fonts takes its time).
        for (int tries = 0; tries < 200; ++tries) {
            std::vector<uint8_t> first = window_pixels(server.x, w, window_size(server.x, w));
            if (std::count(first.begin(), first.end(), 255) > 1000) break;
            usleep(50000);
        }
        for (size_t i = 0; i < 4; ++i) {
            XResizeWindow(server.x, w, unsigned(sizes[i].w), unsigned(sizes[i].h));
            XSync(server.x, False);
            std::vector<double> scaled = expected_pixels(frame, sizes[i], false);
            std::vector<double> cropped = expected_pixels(frame, sizes[i], true);
            // The player redraws within the message box's wait.
            for (int tries = 0; tries < 40; ++tries) {
                usleep(50000);
                Size now = window_size(server.x, w);
                if (now.w != sizes[i].w || now.h != sizes[i].h) continue;
                std::vector<uint8_t> got = window_pixels(server.x, w, now);
                scaled_error[i] = mean_difference(got, scaled);
                cropped_error[i] = mean_difference(got, cropped);

                if (scaled_error[i] < 8) break;
            }
        }
        done = true;
        kill(run.pid, SIGTERM);
        return false;
    });
    stop_xvfb(server);
    ASSERT_TRUE(done) << "no window; " << p.err;
    EXPECT_FALSE(p.timed_out);
    EXPECT_EQ(p.status, 128 + SIGTERM) << "a signal ends the message box's wait";
    for (size_t i = 0; i < 4; ++i) {
        // The date and time on the screen differ from the reference's; the
        // rest is the same picture.
        EXPECT_LT(scaled_error[i], 8) << sizes[i].w << "x" << sizes[i].h;
        EXPECT_LT(scaled_error[i] * 3, cropped_error[i]) << sizes[i].w << "x" << sizes[i].h << ": cropped?";
    }
}

// Playing a song long enough to be interrupted, to a FIFO that holds the
// tear-down.
std::string long_song() {
    Smf smf;
    std::string events = "0: 90 3C 40 | 1: 80 3C 00";
    for (int i = 0; i < 600; ++i) events += " | 9: 90 3C 40 | 1: 80 3C 00";
    smf.tracks = {track(events + " | 0: FF 2F 00")};
    return write_song("window_long.mid", smf_bytes(smf));
}

// Losing the window (destroyed by another client, or the server gone) ends
// playback with its tear-down, then says so and ends with status 1.
TEST(X11Window, LosingTheWindowEndsPlaybackWithItsTearDown) {
    NEED_XVFB();
    std::string song = long_song();
    Bytes traced = trace_bytes(song);
    // A destroyed window is named by whichever request meets it first: one
    // on the window itself, or a drawing on it.
    const struct {
        bool kill_server;
        std::vector<std::string> errs;
    } cases[] = {
        {false,
         {"tavrik: the window was lost: X error BadWindow (invalid Window parameter)\n",
          "tavrik: the window was lost: X error BadDrawable (invalid Pixmap or Window parameter)\n"}},
        {true, {"tavrik: the window was lost: its connection to the X display ended\n"}},
    };
    for (const auto& c : cases) {
        XServer server = start_xvfb(1280, 800);
        ASSERT_NE(server.x, nullptr) << "Xvfb did not start: " << server.error;
        OnDisplay on(server);
        bool lost = false;
        Playback p = play_to_fifo(song, Stdin::dev_null, [&](PlayerRun& run) {
            if (lost || run.so_far->bytes.size() < 30) return true;
            Window w = tavrik_window(server.x);
            if (!w) return true;
            lost = true;
            if (c.kill_server) {
                stop_xvfb(server);
            } else {
                XDestroyWindow(server.x, w);
                XSync(server.x, False);
            }
            return true;
        });
        stop_xvfb(server);
        ASSERT_TRUE(lost) << p.err;
        ASSERT_FALSE(p.timed_out) << c.errs[0];
        EXPECT_EQ(p.status, 1) << p.err;
        EXPECT_NE(std::find(c.errs.begin(), c.errs.end(), p.err), c.errs.end()) << p.err;
        ASSERT_GE(p.bytes.size(), 96u + 30u);
        EXPECT_EQ(Bytes(p.bytes.end() - 96, p.bytes.end()), closing_bytes()) << "the tear-down was sent";
        EXPECT_LT(p.bytes.size(), traced.size()) << "the song was cut short";
        EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end() - 96, traced.begin()));
    }
}

}  // namespace
