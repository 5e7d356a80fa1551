#include "platform/host/host_window.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/host/host_library.h"
#include "platform/platform.h"

namespace {

// SDL2, loaded with the first window: without it (or without a display) the
// player runs headless, with its status line on the terminal.
#define SDL_CALLS(X)                                                                                   \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetDisplayUsableBounds)          \
    X(SDL_GetCurrentVideoDriver) X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_HideWindow)         \
    X(SDL_SetWindowTitle) X(SDL_SetWindowMinimumSize) X(SDL_CreateRenderer) X(SDL_DestroyRenderer)  \
    X(SDL_GetRendererOutputSize) X(SDL_SetRenderDrawColor) X(SDL_RenderClear) X(SDL_RenderCopy)     \
    X(SDL_RenderPresent) X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_SetTextureScaleMode)      \
    X(SDL_LockTexture) X(SDL_UnlockTexture) X(SDL_PollEvent) X(SDL_WaitEventTimeout) X(SDL_GetTicks)
struct SdlCalls {
    SDL_CALLS(HOST_LIBRARY_SLOT)
};
SdlCalls sdl;
HostLibrary sdl_library = {TAVRIK_SDL2_SONAME};

bool sdl_loaded() { return HOST_LIBRARY_LOADED(sdl_library, SDL_CALLS, sdl); }

// Xlib, which SDL's X11 driver has loaded: its error handlers. By default
// they end the process at once when the connection is lost (the server gone)
// or the window is destroyed by another client, before any tear-down.
#define X11_CALLS(X) X(XSetErrorHandler) X(XSetIOErrorHandler) X(XGetErrorText)
struct X11Calls {
    X11_CALLS(HOST_LIBRARY_SLOT)
};
X11Calls x11;
HostLibrary x11_library = {TAVRIK_X11_SONAME};

bool x11_loaded() { return HOST_LIBRARY_LOADED(x11_library, X11_CALLS, x11); }

enum : int {
    shown_height = 2 * screen_height,  // lines doubled for the PC's aspect
    // The smallest the window can be made: half size, still legible.
    min_width = screen_width / 2,
    min_height = shown_height / 2,
    // Room kept in the work area for the window manager's frame and title bar.
    frame_width = 16,
    frame_height = 48,
};

SDL_Window* window;
SDL_Renderer* renderer;
SDL_Texture* texture;
uint8_t shown[16384];     // the frame as the window shows it
bool needs_redraw;        // uncovered, resized, or never drawn
bool closed;              // closed by the user; it stays hidden until closed here
// The window's X connection is gone, or the server refused the window: SDL is
// not called again. `lost_reason` says why.
bool lost;
char lost_reason[160];
// Where a lost connection returns to: the public operation that was talking
// to the display when Xlib found the loss, which Xlib gives no way back from.
jmp_buf lost_jump;
bool jump_set;
uint32_t redraws;
uint16_t keys[32];        // pressed and not yet polled, oldest first
int key_count;

void push_key(uint16_t key) {
    if (key_count < 32) keys[key_count++] = key;
}

uint16_t key_character(const SDL_KeyboardEvent& key) {
    SDL_Keycode sym = key.keysym.sym;
    if (sym == SDLK_ESCAPE) return 27;
    if (sym == SDLK_LEFT) return plat_key_left;
    if (sym == SDLK_RIGHT) return plat_key_right;
    if (sym == SDLK_HOME) return plat_key_home;
    if (sym == SDLK_UP) return plat_key_up;
    if (sym == SDLK_DOWN) return plat_key_down;
    if (sym == SDLK_KP_PLUS) return '+';
    if (sym == SDLK_KP_MINUS) return '-';
    if (sym == SDLK_KP_ENTER) return '\r';
    // < and > as typed on a keyboard that has them shifted on , and .
    bool shifted = key.keysym.mod & KMOD_SHIFT;
    if (shifted && sym == SDLK_COMMA) return '<';
    if (shifted && sym == SDLK_PERIOD) return '>';
    return sym > 0 && sym < 128 ? uint16_t(sym) : 0;
}

void take_event(const SDL_Event& e) {
    if (e.type == SDL_QUIT || (e.type == SDL_WINDOWEVENT && e.window.event == SDL_WINDOWEVENT_CLOSE)) {
        if (!closed) {
            closed = true;
            sdl.SDL_HideWindow(window);
            push_key(27);
        }
    } else if (e.type == SDL_WINDOWEVENT) {
        needs_redraw = true;  // exposed, resized, restored: draw again
    } else if (e.type == SDL_KEYDOWN && !e.key.repeat) {
        SDL_Scancode code = e.key.keysym.scancode;
        if (code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI) return;  // Shift, Ctrl, Alt alone are no key
        push_key(key_character(e.key));
    }
}

void take_events() {
    SDL_Event e;
    while (sdl.SDL_PollEvent(&e)) take_event(e);
}

// The doubled frame fitted into w x h with its aspect: by the largest whole
// factor that fits, or where none does, scaled down to fit.
void fit_picture(int w, int h, int* pw, int* ph) {
    int factor = w / screen_width < h / shown_height ? w / screen_width : h / shown_height;
    if (factor >= 1) {
        *pw = screen_width * factor;
        *ph = shown_height * factor;
    } else if (w * shown_height < h * screen_width) {  // narrower than the picture
        *pw = w;
        *ph = w * shown_height / screen_width;
    } else {
        *ph = h;
        *pw = h * screen_width / shown_height;
    }
}

// The whole picture, as large as the window allows, centred, the border
// black; scaled down smoothly, up by whole pixels.
SDL_Rect picture_rect() {
    int w = screen_width, h = shown_height;
    if (sdl.SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return SDL_Rect{0, 0, screen_width, shown_height};
    int pw, ph;
    fit_picture(w, h, &pw, &ph);
    sdl.SDL_SetTextureScaleMode(texture, pw >= screen_width ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    return SDL_Rect{(w - pw) / 2, (h - ph) / 2, pw, ph};
}

void draw(const uint8_t* frame) {
    void* pixels;
    int pitch;
    if (sdl.SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
    for (uint16_t y = 0; y < screen_height; ++y) {
        const uint8_t* line = frame + frame_line_offset(y);
        uint32_t* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + y * pitch);
        for (int x = 0; x < screen_width; ++x) out[x] = (line[x >> 3] & (0x80 >> (x & 7))) ? 0xFFFFFFFFu : 0xFF000000u;
    }
    sdl.SDL_UnlockTexture(texture);
    SDL_Rect to = picture_rect();
    sdl.SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    sdl.SDL_RenderClear(renderer);
    sdl.SDL_RenderCopy(renderer, texture, nullptr, &to);
    sdl.SDL_RenderPresent(renderer);
    memcpy(shown, frame, sizeof shown);
    needs_redraw = false;
    ++redraws;
}

// The window's first size: the picture fitted into the desktop's work area
// with room for the window manager's frame, at least the smallest size.
void initial_size(int* w, int* h) {
    *w = screen_width;
    *h = shown_height;
    SDL_Rect usable;
    if (sdl.SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
    fit_picture(usable.w - frame_width, usable.h - frame_height, w, h);
    if (*w < min_width || *h < min_height) {
        *w = min_width;
        *h = min_height;
    }
}

// ---- A lost X connection -------------------------------------------------------
void lose_window(const char* reason) {
    if (!lost) snprintf(lost_reason, sizeof lost_reason, "%s", reason);
    lost = true;
}

// An X error: the window destroyed by another client, or a request the
// server refused. Either way the window is not to be relied on; playback
// ends at the next key poll.
int on_x_error(Display* display, XErrorEvent* error) {
    char text[96];
    x11.XGetErrorText(display, error->error_code, text, sizeof text);
    char reason[128];
    snprintf(reason, sizeof reason, "X error %s", text);
    lose_window(reason);
    return 0;
}

// The connection itself is gone. Xlib ends the process when this returns, so
// it does not: it goes back to the operation that was talking to the display.
int on_x_connection_lost(Display*) {
    lose_window("its connection to the X display ended");
    if (jump_set) longjmp(lost_jump, 1);
    return 0;  // nowhere to go back to: Xlib ends the process
}

// Where the display is X, its loss is caught instead of ending the process.
void catch_x_errors() {
    const char* driver = sdl.SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0 || !x11_loaded()) return;
    x11.XSetErrorHandler(on_x_error);
    x11.XSetIOErrorHandler(on_x_connection_lost);
}

// Each public operation that calls SDL starts with WINDOW_GUARD(result): a
// lost connection found on the way returns `result` from it. They never call
// one another, so that one jump target is ever set.
#define WINDOW_GUARD(result)               \
    if (lost) return result;               \
    if (setjmp(lost_jump) != 0) {          \
        jump_set = false;                  \
        return result;                     \
    }                                      \
    jump_set = true;                       \
    struct GuardEnd {                      \
        ~GuardEnd() { jump_set = false; }  \
    } guard_end

// The drivers of a screen someone looks at: X and Wayland where a session
// names them, the console's own graphics otherwise. SDL's own fallbacks show
// nothing and are taken only when asked for by name (as the tests do).
const char* asked_video_driver() {
    const char* asked = getenv("SDL_VIDEODRIVER");
    return asked && *asked ? asked : nullptr;
}

void choose_video_drivers() {
    if (asked_video_driver()) return;
    static char drivers[32];
    drivers[0] = 0;
    if (getenv("DISPLAY")) strcat(drivers, "x11,");
    if (getenv("WAYLAND_DISPLAY")) strcat(drivers, "wayland,");
    strcat(drivers, "KMSDRM");
    sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
}

// Whether one of those drivers can find a screen at all: with no session
// named and no graphics card (the console's driver looks for /dev/dri/card*),
// none can, and SDL with the forty libraries it brings is not even loaded.
bool a_screen_may_be_there() {
    return asked_video_driver() || getenv("DISPLAY") || getenv("WAYLAND_DISPLAY") || access("/dev/dri", F_OK) == 0;
}

}  // namespace

namespace {

void forget_window() {
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
}

void destroy_window() {
    if (texture) sdl.SDL_DestroyTexture(texture);
    if (renderer) sdl.SDL_DestroyRenderer(renderer);
    if (window) sdl.SDL_DestroyWindow(window);
    forget_window();
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace

bool host_window_open() {
    if (window) return true;
    if (!a_screen_may_be_there() || !sdl_loaded()) return false;
    // Signals are the host binding's to handle, not SDL's.
    sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    choose_video_drivers();
    lost = false;
    WINDOW_GUARD((forget_window(), false));
    if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    catch_x_errors();
    int w, h;
    initial_size(&w, &h);
    window = sdl.SDL_CreateWindow("tavrik", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, SDL_WINDOW_RESIZABLE);
    if (window) renderer = sdl.SDL_CreateRenderer(window, -1, 0);
    if (renderer) texture = sdl.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              screen_width, screen_height);
    // After the renderer, which may make the window again for OpenGL and
    // forget the hint.
    if (texture) sdl.SDL_SetWindowMinimumSize(window, min_width, min_height);
    if (!texture || lost) {
        if (lost) forget_window();
        else destroy_window();
        return false;
    }
    needs_redraw = true;
    closed = false;
    redraws = 0;
    key_count = 0;
    return true;
}

void host_window_close() {
    if (sdl_library.state != 1) return;  // no window was ever opened
    if (lost) {
        forget_window();  // a lost display is left as it is: SDL would only talk to it again
        return;
    }
    WINDOW_GUARD(forget_window());
    destroy_window();
}

const char* host_window_lost() { return lost ? lost_reason : nullptr; }

bool host_window_is_open() { return window != nullptr; }

namespace {

void show(const uint8_t* frame) {
    take_events();
    if (closed) return;
    if (needs_redraw || memcmp(frame, shown, sizeof shown) != 0) draw(frame);
}

uint16_t take_key() {
    uint16_t key = keys[0];
    memmove(keys, keys + 1, sizeof keys[0] * size_t(--key_count));
    return key;
}

}  // namespace

void host_window_show(const uint8_t* frame) {
    if (!window) return;
    WINDOW_GUARD();
    show(frame);
}

// A lost window ends playback as closing it does.
uint16_t host_window_poll_key() {
    if (!window) return 0;
    WINDOW_GUARD(27);
    take_events();
    return key_count ? take_key() : lost ? 27 : 0;
}

uint16_t host_window_wait_key(const uint8_t* frame, uint32_t limit_ms, bool (*give_up)()) {
    if (!window) return 0;
    WINDOW_GUARD(27);
    show(frame);
    uint32_t start = sdl.SDL_GetTicks();
    // A key pressed before the wait began counts, like a key in the PC's buffer.
    while (!closed && !lost && key_count == 0) {
        if (give_up && give_up()) return 27;
        if (limit_ms && sdl.SDL_GetTicks() - start >= limit_ms) return 0;
        SDL_Event e;
        if (sdl.SDL_WaitEventTimeout(&e, 200)) take_event(e);
        show(frame);
    }
    return key_count ? take_key() : 27;
}

uint32_t host_window_redraws() { return redraws; }

void host_window_title(const char* title_utf8) {
    if (!window) return;
    WINDOW_GUARD();
    sdl.SDL_SetWindowTitle(window, title_utf8);
}
