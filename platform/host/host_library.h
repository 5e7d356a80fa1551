// Shared libraries that only some modes use, loaded when one of them first
// needs its library: the window's SDL2, the built-in sound module's
// FluidSynth, the sound files' libsndfile. The modes without them (the trace
// above all) start without loading them and all they pull in.
//
// A library's calls are a table of pointers typed by the library's own
// header, one member per function and named as it is:
//
//   #define SDL_CALLS(X) X(SDL_Init) X(SDL_Quit)
//   struct SdlCalls { SDL_CALLS(HOST_LIBRARY_SLOT) };
//
// filled by host_library_take for each name once the library is open.
#pragma once
#include <dlfcn.h>
#include <stddef.h>

#define HOST_LIBRARY_SLOT(function) decltype(&::function) function;

// Opens the library by its soname; null when it cannot be loaded, with the
// reason in `why` ("libpng16.so.16: cannot open shared object file: ...").
void* host_library_open(const char* soname, char* why, size_t why_size);

// Looks one function of `library` up into `*slot`; false, with the reason
// in `why`, when the library lacks it (a version too old).
bool host_library_find(void* library, const char* soname, const char* name, void** symbol, char* why,
                       size_t why_size);

template <typename F>
bool host_library_take(void* library, const char* soname, const char* name, F* slot, char* why, size_t why_size) {
    void* symbol;
    if (!host_library_find(library, soname, name, &symbol, why, why_size)) return false;
    *slot = reinterpret_cast<F>(symbol);
    return true;
}
