#include "platform/host/host_library.h"

#include <stdio.h>
#include <string.h>

void* host_library_open(const char* soname, char* why, size_t why_size) {
    // Bound at once, so that a missing function shows here and not mid-song.
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* error = dlerror();
        if (!error) error = "cannot be loaded";
        // The loader's own text names the library first; said once.
        size_t n = strlen(soname);
        if (strncmp(error, soname, n) == 0 && strncmp(error + n, ": ", 2) == 0) error += n + 2;
        snprintf(why, why_size, "%s: %s", soname, error);
    }
    return library;
}

bool host_library_find(void* library, const char* soname, const char* name, void** symbol, char* why,
                       size_t why_size) {
    *symbol = dlsym(library, name);
    if (*symbol) return true;
    snprintf(why, why_size, "%s: no function %s", soname, name);
    return false;
}
