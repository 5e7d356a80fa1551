#include "platform/host/host_library.h"

#include <stdio.h>
#include <string.h>

bool host_library_load(HostLibrary& library, bool (*take)(HostLibrary& library, void* handle)) {
    if (!TAVRIK_DLOPEN) {
        if (library.state == 0) library.state = take(library, nullptr) ? 1 : -1;
        return library.state == 1;
    }
    if (library.state == 0) {
        // Bound at once, so that a missing function shows here and not mid-song.
        void* handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* error = dlerror();
            if (!error) error = "cannot be loaded";
            // The loader's own text names the library first; said once.
            size_t n = strlen(library.soname);
            if (strncmp(error, library.soname, n) == 0 && strncmp(error + n, ": ", 2) == 0) error += n + 2;
            snprintf(library.failure, sizeof library.failure, "%s: %s", library.soname, error);
        }
        library.state = handle && take(library, handle) ? 1 : -1;
        if (handle && library.state == -1) dlclose(handle);
    }
    return library.state == 1;
}

void* host_library_find(HostLibrary& library, void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol) snprintf(library.failure, sizeof library.failure, "%s: no function %s", library.soname, name);
    return symbol;
}
