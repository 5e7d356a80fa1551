/*
 * Writes 16-bit stereo samples into a sound file through libsndfile, which is loaded at run time.
 * sound_open chooses the descriptor (the named file, standard output itself, or a temporary
 * spool), sound_write appends to it, and sound_close finishes the file and passes a spool on to
 * standard output. The SoundFile carries the state between the calls: a failed write sticks, so
 * later writes are refused and sound_close returns false.
 */
#include "platform/host/host_sound_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "platform/host/host_library.h"

// libsndfile, loaded by the render mode alone.
#define SNDFILE_CALLS(X) X(sf_open_fd) X(sf_writef_short) X(sf_close) X(sf_strerror)
struct SndfileCalls {
    SNDFILE_CALLS(HOST_LIBRARY_SLOT)
};
static SndfileCalls sndfile;
static HostLibrary sndfile_library = {TAVRIK_SNDFILE_SONAME};

bool sound_library_ready() { return HOST_LIBRARY_LOADED(sndfile_library, SNDFILE_CALLS, sndfile); }

const char* sound_library_failure() { return sndfile_library.failure; }

SoundFormat sound_format_for(const char* path) {
    if (strcmp(path, "-") == 0) return sound_wav;
    const char* dot = strrchr(path, '.');
    // In "/tmp/a.b/song" the last dot starts ".b/song": the slash shows that it belongs to a
    // folder.
    if (!dot || strchr(dot, '/')) return sound_wav;  // no extension, as /dev/stdout: WAV
    if (strcasecmp(dot, ".wav") == 0) return sound_wav;
    if (strcasecmp(dot, ".flac") == 0) return sound_flac;
    if (strcasecmp(dot, ".ogg") == 0) return sound_ogg;
    return sound_unknown;
}

const char* sound_format_name(SoundFormat format) {
    switch (format) {
        case sound_wav: return "16-bit WAV";
        case sound_flac: return "16-bit FLAC";
        case sound_ogg: return "Ogg Vorbis";
        case sound_unknown: break;
    }
    return "";
}

uint64_t sound_max_frames(SoundFormat format) {
    // The RIFF size also counts 36 header bytes, and a frame takes 4 bytes: 4294967259 / 4 gives
    // 1073741814 frames, about 6 h 45 min.
    if (format == sound_wav) return (0xFFFFFFFFu - 36) / (2 * sound_channels);
    if (format == sound_flac) return (uint64_t(1) << 36) - 1;
    return UINT64_MAX;
}

static int libsndfile_format(SoundFormat format) {
    if (format == sound_flac) return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (format == sound_ogg) return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
}

static int spool_file(SoundFile* sound) {
    const char* dir = getenv("TMPDIR");
    snprintf(sound->spool_path, sizeof sound->spool_path, "%s/tavrik-XXXXXX", dir && *dir ? dir : "/tmp");
    int fd = mkstemp(sound->spool_path);
    // An empty path tells sound_open that there is no temporary file to remove.
    if (fd < 0) sound->spool_path[0] = 0;
    return fd;
}

// The struct is reset without closing what it held, so an open one must go through sound_close
// first.
bool sound_open(SoundFile* sound, const char* path, SoundFormat format) {
    *sound = SoundFile{};
    sound->format = format;
    if (!sound_library_ready()) {
        sound->reason = sndfile_library.failure;
        return false;
    }
    SF_INFO info{};
    info.samplerate = int(sound_rate);
    info.channels = int(sound_channels);
    info.format = libsndfile_format(format);
    int fd;
    if (strcmp(path, "-") == 0) {
        // Seeking by 0 moves nothing and fails on a pipe.
        bool seekable = lseek(STDOUT_FILENO, 0, SEEK_CUR) >= 0;
        fd = seekable ? STDOUT_FILENO : (sound->spool_fd = spool_file(sound));
    } else {
        sound->target = made_file_before_open(path);
        fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) sound->target = MadeFile{};  // nothing came of it to remove
    }
    if (fd < 0) {
        sound->reason = strerror(errno);
        return false;
    }
    // The file descriptor of a named file is libsndfile's to close.
    errno = 0;
    // The spool must outlive sf_close, since sound_close still reads it back, so libsndfile may
    // not close it.
    sound->file = sndfile.sf_open_fd(fd, SFM_WRITE, &info, fd != STDOUT_FILENO && sound->spool_fd < 0);
    if (!sound->file) {
        // With errno still 0 no system call gave the reason, so libsndfile's own text is used.
        sound->reason = errno ? strerror(errno) : sndfile.sf_strerror(nullptr);
        if (fd != STDOUT_FILENO) close(fd);
        if (sound->spool_path[0]) unlink(sound->spool_path);
        return false;
    }
    return true;
}

bool sound_write(SoundFile* sound, const int16_t* samples, uint32_t count) {
    if (sound->failed || !sound->file) return false;
    errno = 0;
    // Counted in frames: a count of 100 reads 200 values from samples. A short write is a failure
    // too.
    if (sndfile.sf_writef_short(sound->file, samples, count) != sf_count_t(count)) {
        sound->failed = true;
        sound->reason = errno ? strerror(errno) : sndfile.sf_strerror(sound->file);
    } else {
        sound->frames += count;
    }
    return !sound->failed;
}

// The spooled file, whole, onto standard output.
static bool copy_spool(int fd) {
    // Writing has left the offset elsewhere, so reading starts again from the front.
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    char buffer[1 << 16];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) return false;
        // A pipe may take only part: of 65536 bytes, 4096 may go first and the other 61440 in
        // later turns.
        for (ssize_t done = 0; done < got;) {
            ssize_t n = write(STDOUT_FILENO, buffer + done, size_t(got - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += n;
        }
    }
}

bool sound_close(SoundFile* sound) {
    if (!sound->file) return false;
    // Closed even after a failed write, to release the handle, and before the copy, since closing
    // completes the header.
    bool closed = sndfile.sf_close(sound->file) == 0;
    if (!closed && !sound->failed) sound->reason = "the file could not be finished";
    bool ok = !sound->failed && closed;
    sound->file = nullptr;
    if (sound->spool_fd >= 0) {
        // A render that failed sends nothing down the pipe.
        if (ok && !copy_spool(sound->spool_fd)) {
            ok = false;
            sound->reason = strerror(errno);
        }
        close(sound->spool_fd);
        unlink(sound->spool_path);
        sound->spool_fd = -1;
    }
    return ok;
}
