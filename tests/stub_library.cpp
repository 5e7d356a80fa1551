// A shared library under the soname of one that tavrik opens, with only the
// first of the functions that tavrik takes from it: an incompatible version.
// Built once for each library (STUB_SDL2, STUB_FLUIDSYNTH, STUB_SNDFILE);
// nothing calls them.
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
#endif
