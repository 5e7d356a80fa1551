/*
 * Notes whether a path was already taken before an output opens it, and uses that after a failure
 * to delete or keep the file.
 */
#include "platform/host/host_made_file.h"

#include <sys/stat.h>
#include <unistd.h>

MadeFile made_file_before_open(const char* path) {
    struct stat st;
    // lstat does not follow links, so even a dangling symlink counts as there before and is not
    // unlinked.
    return MadeFile{path, lstat(path, &st) != 0};
}

const char* made_file_after_failure(const MadeFile& file) {
    if (!file.path) return "";
    if (file.made) return unlink(file.path) == 0 ? "; the unfinished file is removed" : "";
    struct stat st;
    bool regular = stat(file.path, &st) == 0 && S_ISREG(st.st_mode);
    return regular ? "; the file was there before and is left unfinished" : "";
}
