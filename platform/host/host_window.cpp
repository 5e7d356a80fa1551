#include "platform/host/host_window.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/host_library.h"
#include "platform/platform.h"

namespace {

// SDL2, loaded with the first window: without it (or without a display) the
// player runs headless, with its status line on the terminal.
#define SDL_CALLS(X)                                                                                   \
    X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_GetDisplayUsableBounds)          \
    X(SDL_CreateWindow) X(SDL_DestroyWindow) X(SDL_HideWindow) X(SDL_SetWindowTitle)                \
    X(SDL_CreateRenderer) X(SDL_DestroyRenderer) X(SDL_RenderSetLogicalSize)                         \
    X(SDL_RenderSetIntegerScale) X(SDL_SetRenderDrawColor) X(SDL_RenderClear) X(SDL_RenderCopy)     \
    X(SDL_RenderPresent) X(SDL_CreateTexture) X(SDL_DestroyTexture) X(SDL_LockTexture)              \
    X(SDL_UnlockTexture) X(SDL_PollEvent) X(SDL_WaitEventTimeout) X(SDL_GetTicks)
struct SdlCalls {
    SDL_CALLS(HOST_LIBRARY_SLOT)
};
SdlCalls sdl;
HostLibrary sdl_library = {TAVRIK_SDL2_SONAME};

bool sdl_loaded() { return HOST_LIBRARY_LOADED(sdl_library, SDL_CALLS, sdl); }

enum : int { shown_height = 2 * screen_height };  // lines doubled for the PC's aspect

SDL_Window* window;
SDL_Renderer* renderer;
SDL_Texture* texture;
uint8_t shown[16384];     // the frame as the window shows it
bool needs_redraw;        // uncovered, resized, or never drawn
bool closed;              // closed by the user; it stays hidden until closed here
uint32_t redraws;
uint16_t keys[32];        // pressed and not yet polled, oldest first
int key_count;

void push_key(uint16_t key) {
    if (key_count < 32) keys[key_count++] = key;
}

uint16_t key_character(const SDL_KeyboardEvent& key) {
    SDL_Keycode sym = key.keysym.sym;
    if (sym == SDLK_ESCAPE) return 27;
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
    sdl.SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    sdl.SDL_RenderClear(renderer);
    sdl.SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    sdl.SDL_RenderPresent(renderer);
    memcpy(shown, frame, sizeof shown);
    needs_redraw = false;
    ++redraws;
}

// The largest whole factor at which the doubled frame fits the screen.
int initial_scale() {
    SDL_Rect usable;
    if (sdl.SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    int scale = usable.w / screen_width < usable.h / shown_height ? usable.w / screen_width : usable.h / shown_height;
    return scale < 1 ? 1 : scale;
}

// The drivers of a screen someone looks at: X and Wayland where a session
// names them, the console's own graphics otherwise. SDL's own fallbacks show
// nothing and are taken only when asked for by name (as the tests do).
void choose_video_drivers() {
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (asked && *asked) return;
    static char drivers[32];
    drivers[0] = 0;
    if (getenv("DISPLAY")) strcat(drivers, "x11,");
    if (getenv("WAYLAND_DISPLAY")) strcat(drivers, "wayland,");
    strcat(drivers, "KMSDRM");
    sdl.SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
}

}  // namespace

bool host_window_open() {
    if (window) return true;
    if (!sdl_loaded()) return false;
    // Signals are the host binding's to handle, not SDL's.
    sdl.SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl.SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    choose_video_drivers();
    if (sdl.SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    int scale = initial_scale();
    window = sdl.SDL_CreateWindow("tavrik", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, screen_width * scale,
                              shown_height * scale, SDL_WINDOW_RESIZABLE);
    if (window) renderer = sdl.SDL_CreateRenderer(window, -1, 0);
    if (renderer) texture = sdl.SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                              screen_width, screen_height);
    // Whole factors only, the border black, whatever size the window is given.
    if (!texture || sdl.SDL_RenderSetLogicalSize(renderer, screen_width, shown_height) != 0 ||
        sdl.SDL_RenderSetIntegerScale(renderer, SDL_TRUE) != 0) {
        host_window_close();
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
    if (texture) sdl.SDL_DestroyTexture(texture);
    if (renderer) sdl.SDL_DestroyRenderer(renderer);
    if (window) sdl.SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    sdl.SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

bool host_window_is_open() { return window != nullptr; }

void host_window_show(const uint8_t* frame) {
    if (!window) return;
    take_events();
    if (closed) return;
    if (needs_redraw || memcmp(frame, shown, sizeof shown) != 0) draw(frame);
}

uint16_t host_window_poll_key() {
    if (!window) return 0;
    take_events();
    if (key_count == 0) return 0;
    uint16_t key = keys[0];
    memmove(keys, keys + 1, sizeof keys[0] * size_t(--key_count));
    return key;
}

uint16_t host_window_wait_key(const uint8_t* frame, uint32_t limit_ms) {
    if (!window) return 0;
    host_window_show(frame);
    uint32_t start = sdl.SDL_GetTicks();
    // A key pressed before the wait began counts, like a key in the PC's buffer.
    while (!closed && key_count == 0) {
        if (limit_ms && sdl.SDL_GetTicks() - start >= limit_ms) return 0;
        SDL_Event e;
        if (sdl.SDL_WaitEventTimeout(&e, 200)) take_event(e);
        host_window_show(frame);
    }
    uint16_t key = key_count ? keys[0] : 27;
    if (key_count) memmove(keys, keys + 1, sizeof keys[0] * size_t(--key_count));
    return key;
}

uint32_t host_window_redraws() { return redraws; }

void host_window_title(const char* title_utf8) {
    if (window) sdl.SDL_SetWindowTitle(window, title_utf8);
}
