// A shared library under the soname of one that tavrik opens, with only the
// first of the functions that tavrik takes from it: an incompatible version.
// Built once for each library (STUB_SDL2, STUB_FLUIDSYNTH, STUB_SNDFILE), and
// for each of tavrik's modules (STUB_ALSA_MODULE, STUB_PNG_MODULE: a module
// of another version); nothing calls them.
#define STUB(name) \
    extern "C" __attribute__((visibility("default"))) void name() {}

#if defined(STUB_SDL2)
STUB(SDL_SetHint)
STUB(SDL_InitSubSystem)
#elif defined(STUB_FLUIDSYNTH)
STUB(fluid_set_log_function)
#elif defined(STUB_SNDFILE)
STUB(sf_open_fd)
STUB(sf_writef_short)
#elif defined(STUB_ALSA_MODULE)
STUB(host_alsa_open)
#elif defined(STUB_PNG_MODULE)
STUB(host_png_written)
#endif
