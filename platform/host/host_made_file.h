// A file that an output writes by its name (a sound file, a screenshot, the
// bytes of -p PATH). An output that fails removes the file where this run
// made it, and leaves one that was there before as the failure left it; the
// words that end its message say which.
#pragma once

struct MadeFile {
    const char* path = nullptr;
    bool made = false;  // nothing was there before the output opened it
};

// Before the output opens `path` for writing.
MadeFile made_file_before_open(const char* path);
// After the output failed: removes the file where this run made it, and gives
// the words for the end of the message (empty for what is no file, a FIFO or
// a device).
const char* made_file_after_failure(const MadeFile& file);
