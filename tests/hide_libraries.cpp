// Preloaded into the program under test: dlopen fails for the sonames listed
// in HIDE_LIBRARIES (separated by ':'), as on a machine without their
// packages, and at exit the shared objects the process had loaded are
// written, one path a line, to the file LOADED_LIBRARIES names.
#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

using DlopenFunction = void* (*)(const char*, int);
using DlerrorFunction = char* (*)();

thread_local char refused[512];  // the error of the last refusal, until dlerror takes it

bool hidden(const char* file) {
    const char* list = getenv("HIDE_LIBRARIES");
    if (!list || !file) return false;
    size_t n = strlen(file);
    for (const char* p = list; *p;) {
        const char* end = strchr(p, ':');
        size_t length = end ? size_t(end - p) : strlen(p);
        if (length == n && strncmp(p, file, n) == 0) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

int write_object(dl_phdr_info* info, size_t, void* out) {
    if (info->dlpi_name && info->dlpi_name[0]) fprintf(static_cast<FILE*>(out), "%s\n", info->dlpi_name);
    return 0;
}

__attribute__((destructor)) void list_loaded() {
    const char* path = getenv("LOADED_LIBRARIES");
    if (!path) return;
    FILE* out = fopen(path, "w");
    if (!out) return;
    dl_iterate_phdr(write_object, out);
    fclose(out);
}

}  // namespace

extern "C" void* dlopen(const char* file, int mode) {
    static DlopenFunction next = reinterpret_cast<DlopenFunction>(dlsym(RTLD_NEXT, "dlopen"));
    if (hidden(file)) {
        snprintf(refused, sizeof refused, "%s: cannot open shared object file: No such file or directory", file);
        return nullptr;
    }
    return next(file, mode);
}

extern "C" char* dlerror() {
    static DlerrorFunction next = reinterpret_cast<DlerrorFunction>(dlsym(RTLD_NEXT, "dlerror"));
    static thread_local char taken[512];
    if (!refused[0]) return next();
    memcpy(taken, refused, sizeof taken);
    refused[0] = 0;
    return taken;
}
