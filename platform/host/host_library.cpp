#include "platform/host/host_library.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The reason kept with the record, made when it fails, so that the records
// themselves stay small.
__attribute__((format(printf, 2, 3))) void set_failure(HostLibrary& library, const char* format, ...) {
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (library.failure != library.soname) free(const_cast<char*>(library.failure));
    library.failure = strdup(text);
    if (!library.failure) library.failure = library.soname;  // no memory for more
}

// The loader's text, said after `name` without naming it twice
// ("libpng16.so.16: cannot open shared object file: ...").
void say_failure(HostLibrary& library, const char* name) {
    const char* error = dlerror();
    if (!error) error = "cannot be loaded";
    size_t n = strlen(name);
    if (strncmp(error, name, n) == 0 && strncmp(error + n, ": ", 2) == 0) error += n + 2;
    set_failure(library, "%s: %s", name, error);
}

// `folder` followed by `relative`, whose leading "../" each take a folder off.
void join(char* out, size_t size, const char* folder, const char* relative) {
    size_t length = strlen(folder);
    while (strncmp(relative, "../", 3) == 0 || strcmp(relative, "..") == 0) {
        const char* slash = static_cast<const char*>(memrchr(folder, '/', length));
        length = slash && slash != folder ? size_t(slash - folder) : 1;
        relative += relative[2] ? 3 : 2;
    }
    snprintf(out, size, "%.*s%s%s", int(length), folder, length == 1 && folder[0] == '/' ? "" : "/", relative);
}

// One of tavrik's own modules: beside the program, as the build leaves them,
// else in the private library folder that the install puts at the same place
// relative to the program (bin/../lib/tavrik).
void* open_module(HostLibrary& library) {
    char program[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) {
        set_failure(library, "%s: the program's own folder is not known: %s", library.soname, strerror(errno));
        return nullptr;
    }
    program[n] = 0;
    *strrchr(program, '/') = 0;  // the kernel gives an absolute path
    if (!program[0]) strcpy(program, "/");
    char installed[PATH_MAX];
    join(installed, sizeof installed, program, TAVRIK_MODULE_FOLDER);
    const char* const folders[] = {program, installed};
    for (const char* folder : folders) {
        char path[PATH_MAX];
        join(path, sizeof path, folder, library.soname);
        if (access(path, F_OK) != 0) continue;
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) say_failure(library, path);
        return handle;
    }
    set_failure(library, "%s: no such file in %s or %s", library.soname, program, installed);
    return nullptr;
}

}  // namespace

bool host_library_load(HostLibrary& library, bool opened, bool (*take)(HostLibrary& library, void* handle)) {
    if (!opened) {
        if (library.state == 0) library.state = take(library, nullptr) ? 1 : -1;
        return library.state == 1;
    }
    if (library.state == 0) {
        // Bound at once, so that a missing function shows here and not mid-song.
        void* handle = nullptr;
        if (library.kind == own_module) {
            handle = open_module(library);
        } else {
            handle = dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
            if (!handle) say_failure(library, library.soname);
        }
        library.state = handle && take(library, handle) ? 1 : -1;
        if (handle && library.state == -1) dlclose(handle);
    }
    return library.state == 1;
}

void* host_library_find(HostLibrary& library, void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol) set_failure(library, "%s: no function %s", library.soname, name);
    return symbol;
}
