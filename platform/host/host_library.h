// Shared libraries that only some modes use, loaded when one of them first
// needs its library: the window's SDL2, the built-in sound module's
// FluidSynth, the sound files' libsndfile, and tavrik's own modules, which
// hold the code that needs libasound or libpng (the ALSA outputs, the PNG
// screenshots). The modes without them (the trace above all) start without
// loading them and all they pull in.
//
// A library's calls are a table of pointers typed by the library's own
// header, one member per function and named as it is:
//
//   #define SDL_CALLS(X) X(SDL_Init) X(SDL_Quit)
//   struct SdlCalls { SDL_CALLS(HOST_LIBRARY_SLOT) };
//
// filled, once the library is open, by HOST_LIBRARY_LOADED below. A record
// names its library by the soname that the build found (library_sonames.h),
// or names one of tavrik's modules by its file name. Built with
// TAVRIK_DLOPEN=0 the libraries and the modules' code are linked instead, and
// the tables are filled with the linked functions.
#pragma once
#include <dlfcn.h>
#include <stddef.h>

#include "library_sonames.h"

#ifndef TAVRIK_DLOPEN
#define TAVRIK_DLOPEN 1
#endif

#define HOST_LIBRARY_SLOT(function) decltype(&::function) function;

// Where a library is looked for.
enum HostLibraryKind : char {
    system_library,  // by its soname, where the loader looks
    own_module,      // beside the program (in the build), or in its private library folder once installed
};

// One library, opened the first time a mode asks for it; after that it is
// known to be loaded or missing.
struct HostLibrary {
    const char* soname;  // or a module's file name
    HostLibraryKind kind = system_library;
    int state = 0;                  // 0 not tried yet, 1 loaded, -1 missing
    const char* failure = nullptr;  // why it is missing ("libpng16.so.16: cannot open shared object file: ...")
};

// True once `library` is open and `take` has filled its table; only the
// first call tries. A library that cannot be opened, or lacks a function (a
// version too old), stays missing, with the reason in its failure text.
// With `opened` false the functions are linked: `take` gets no handle.
bool host_library_load(HostLibrary& library, bool opened, bool (*take)(HostLibrary& library, void* handle));

// One function of the open library `handle`, looked up by name; null, with
// the reason in library.failure, when it is not there.
void* host_library_find(HostLibrary& library, void* handle, const char* name);

template <typename F>
bool host_library_take(HostLibrary& library, void* handle, const char* name, F* slot) {
    void* symbol = host_library_find(library, handle, name);
    *slot = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}

// host_library_load with the table `calls` filled by every function that
// CALLS names:  bool sdl_loaded() { return HOST_LIBRARY_LOADED(sdl_library, SDL_CALLS, sdl); }
// HOST_LIBRARY_FILLED says how: from the open library, or by the linked
// functions (`opened` 0).
#define HOST_LIBRARY_TAKE_OPENED(function) ok = ok && host_library_take(library, handle, #function, &calls.function);
#define HOST_LIBRARY_TAKE_LINKED(function) calls.function = &::function;
#define HOST_LIBRARY_FILLED(library_record, CALLS, TAKE, table, opened)        \
    host_library_load(library_record, opened, [](HostLibrary& library, void* handle) { \
        (void)library;                                                       \
        (void)handle;                                                        \
        auto& calls = table;                                                 \
        bool ok = true;                                                      \
        CALLS(TAKE)                                                          \
        return ok;                                                           \
    })
#if TAVRIK_DLOPEN
#define HOST_LIBRARY_LOADED(library_record, CALLS, table) \
    HOST_LIBRARY_FILLED(library_record, CALLS, HOST_LIBRARY_TAKE_OPENED, table, true)
#else
#define HOST_LIBRARY_LOADED(library_record, CALLS, table) \
    HOST_LIBRARY_FILLED(library_record, CALLS, HOST_LIBRARY_TAKE_LINKED, table, false)
#endif
