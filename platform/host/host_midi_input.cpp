// The monitor's input: one reader thread that sleeps in poll() on the input
// and on a stop signal, and appends what arrives to a single-producer,
// single-consumer ring with the time each chunk came. The tick thread takes
// from the ring without waiting; the reader waits for room rather than drop
// a byte.
#include "platform/host/host_midi_input.h"

#include <asm/termbits.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/host/host.h"
#include "platform/host/host_modules.h"
#include "platform/host/host_output.h"
#include "platform/host/host_tty.h"

namespace {

// ---- The ring ------------------------------------------------------------------
// Positions count every byte since the open; only the reader moves `head`
// and only the consumer `tail`. Each chunk read at once has a stamp: where it
// starts and when it came. Where the stamps are full (a consumer far behind),
// a chunk shares the stamp before it, which makes its bytes look older,
// never younger.
const size_t ring_size = 65536;
const size_t stamp_count = 1024;
struct Stamp {
    uint64_t start;
    uint64_t ns;
};
uint8_t ring[ring_size];
std::atomic<uint64_t> head, tail;
Stamp stamps[stamp_count];
std::atomic<uint64_t> stamp_head, stamp_tail;
std::atomic<bool> ended;  // set once the last byte is in the ring
std::atomic<void (*)()> wake;

uint64_t monotonic_ns() {
    // The steady clock is CLOCK_MONOTONIC.
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

void reset_ring() {
    head = 0;
    tail = 0;
    stamp_head = 0;
    stamp_tail = 0;
    ended = false;
}

// The free room from the head on, up to the ring's end.
size_t contiguous_room() {
    uint64_t h = head.load(std::memory_order_relaxed);
    size_t room = ring_size - size_t(h - tail.load(std::memory_order_acquire));
    size_t to_end = ring_size - size_t(h % ring_size);
    return room < to_end ? room : to_end;
}

// `count` bytes written at the head, arrived at `ns`.
void commit(size_t count, uint64_t ns) {
    uint64_t h = head.load(std::memory_order_relaxed);
    uint64_t s = stamp_head.load(std::memory_order_relaxed);
    if (s - stamp_tail.load(std::memory_order_acquire) < stamp_count) {
        stamps[s % stamp_count] = {h, ns};
        stamp_head.store(s + 1, std::memory_order_release);
    }
    head.store(h + count, std::memory_order_release);
}

// The stamps of chunks wholly taken, dropped: the one at the tail is then
// that of the oldest byte left.
void drop_old_stamps(uint64_t taken) {
    uint64_t s = stamp_tail.load(std::memory_order_relaxed);
    uint64_t pushed = stamp_head.load(std::memory_order_acquire);
    while (s + 1 < pushed && stamps[(s + 1) % stamp_count].start <= taken) ++s;
    stamp_tail.store(s, std::memory_order_release);
}

void tell_arrival() {
    if (void (*call)() = wake.load()) call();
}

// ---- The input -----------------------------------------------------------------
struct Input {
    HostInputKind kind;
    bool open = false;
    int fd = -1;  // a path or standard input; -1 for the ALSA inputs
    bool own_fd = false;
    bool tty_set = false;
    termios2 saved_tty;
    char description[256] = "";
    int stop = -1;  // an eventfd: the reader's poll ends when it is written
    pthread_t reader;
    bool reading = false;
};
Input input;

const int max_descriptors = 8;  // the sequencer has one, a raw MIDI device one or two

bool fail(char* reason, size_t size, const char* text) {
    snprintf(reason, size, "%s", text);
    return false;
}

// A path's input, or standard input: a tty made raw at the MIDI rate.
bool take_descriptor(int fd, bool own, char* reason, size_t size) {
    input.fd = fd;
    input.own_fd = own;
    if (!isatty(fd)) return true;
    TtyRate rate = host_tty_is_pseudo_terminal(fd) ? tty_rate_as_offered : tty_rate_required;
    if (host_tty_set_midi_rate(fd, &input.saved_tty, rate, reason, size) != 0) return false;
    input.tty_set = true;
    return true;
}

bool open_path(const char* path, char* reason, size_t size) {
    // Without O_NONBLOCK a FIFO's open would wait for its first writer, and
    // a serial port's for its carrier.
    int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(reason, size, strerror(errno));
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        return fail(reason, size, strerror(EISDIR));
    }
    snprintf(input.description, sizeof input.description, "%s", path);
    return take_descriptor(fd, true, reason, size);
}

bool open_standard_input(char* reason, size_t size) {
    struct stat st;
    if (fstat(STDIN_FILENO, &st) != 0) return fail(reason, size, "standard input is closed");
    snprintf(input.description, sizeof input.description, "standard input");
    // Left blocking: its file description may be the shell's too. The reader
    // reads only what poll() said is there.
    return take_descriptor(STDIN_FILENO, false, reason, size);
}

bool open_alsa(const char* name, char* reason, size_t size) {
    if (!alsa_module_loaded()) return fail(reason, size, alsa_module_failure());
    int error;
    if (input.kind == input_raw_midi) {
        error = alsa_calls.host_rawmidi_input_open(name, reason, size);
        snprintf(input.description, sizeof input.description, "%s", name);
    } else {
        error = alsa_calls.host_alsa_input_open(input.kind == input_sequencer_source ? name : nullptr, reason, size);
        if (error == 0) alsa_calls.host_alsa_input_describe(input.description, sizeof input.description);
    }
    if (error == 0) return true;
    // As -p says it: a name that looks like a file's is not taken for one.
    if (input.kind == input_sequencer_source && host_address_could_be_a_file(name)) {
        size_t n = strlen(reason);
        snprintf(reason + n, size - n, " (a file is named with a '/': ./%s)", name);
    }
    return false;
}

// ---- The reader ----------------------------------------------------------------
bool through_alsa(HostInputKind kind) {
    return kind == input_sequencer_port || kind == input_sequencer_source || kind == input_raw_midi;
}

// Bytes into `out`: how many, 0 when none waits now, -1 at the end. A raw
// tty reads 0 when nothing waits; it has ended only when it hung up. A
// device gone away reports an error condition to poll() for ever.
long read_input(uint8_t* out, size_t size, bool hung_up) {
    if (through_alsa(input.kind)) {
        long n = alsa_calls.host_alsa_input_read(out, size);
        return n < 0 || (n == 0 && hung_up) ? -1 : n;
    }
    ssize_t n = read(input.fd, out, size);
    if (n > 0) return n;
    if (n < 0) return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return input.tty_set && !hung_up ? 0 : -1;
}

enum ReadResult : uint8_t {
    read_drained,  // nothing more waits now
    read_more,     // the room was filled: more may wait
    read_ended,
};

// One read into the room there is: standard input may be a blocking
// descriptor, which only one read after poll() cannot block.
ReadResult read_once(bool hung_up) {
    size_t room = contiguous_room();
    long n = read_input(ring + head.load(std::memory_order_relaxed) % ring_size, room, hung_up);
    if (n < 0) return read_ended;
    if (n > 0) {
        commit(size_t(n), monotonic_ns());
        tell_arrival();
    }
    return size_t(n) == room ? read_more : read_drained;
}

bool stop_asked(const pollfd& stop) { return stop.revents != 0; }

// Waits while the ring is full: false when asked to stop meanwhile.
bool wait_for_room(pollfd& stop) {
    while (contiguous_room() == 0) {
        if (poll(&stop, 1, 1) > 0 && stop_asked(stop)) return false;
    }
    return true;
}

int descriptors(pollfd* fds, int space) {
    if (!through_alsa(input.kind)) {
        fds[0] = {input.fd, POLLIN, 0};
        return 1;
    }
    return alsa_calls.host_alsa_input_descriptors(fds, space);
}

void* reader_main(void*) {
    pollfd fds[1 + max_descriptors];
    fds[0] = {input.stop, POLLIN, 0};
    nfds_t count = 1 + nfds_t(descriptors(fds + 1, max_descriptors));
    bool more = false;  // the last read filled its room: look again without waiting
    for (;;) {
        if (!wait_for_room(fds[0])) return nullptr;
        int ready = poll(fds, count, more ? 0 : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (stop_asked(fds[0])) return nullptr;
        // The rest of a sequencer event read in part waits in the module,
        // where poll() does not see it.
        if (ready == 0 && !through_alsa(input.kind)) {
            more = false;
            continue;
        }
        bool hung_up = false;
        for (nfds_t k = 1; k < count; ++k) hung_up = hung_up || (fds[k].revents & (POLLHUP | POLLERR | POLLNVAL));
        ReadResult result = read_once(hung_up);
        if (result == read_ended) break;
        more = result == read_more;
    }
    ended.store(true, std::memory_order_release);
    tell_arrival();
    return nullptr;
}

bool start_reader(char* reason, size_t size) {
    input.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (input.stop < 0) return fail(reason, size, strerror(errno));
    if (!host_start_thread(&input.reader, reader_main)) return fail(reason, size, strerror(EAGAIN));
    input.reading = true;
    return true;
}

void stop_reader() {
    if (input.reading) {
        uint64_t one = 1;
        ssize_t ignored = write(input.stop, &one, sizeof one);
        (void)ignored;
        pthread_join(input.reader, nullptr);
        input.reading = false;
    }
    if (input.stop >= 0) close(input.stop);
    input.stop = -1;
}

}  // namespace

HostInputKind host_midi_input_kind(const char* name) {
    if (!name || !name[0]) return input_sequencer_port;
    if (strcmp(name, "-") == 0) return input_standard_input;
    if (host_address_is_path(name)) return input_path;
    if (host_address_is_rawmidi(name)) return input_raw_midi;
    return input_sequencer_source;
}

bool host_midi_input_open(const char* name, char* reason, size_t reason_size) {
    host_midi_input_close();
    reset_ring();
    input.kind = host_midi_input_kind(name);
    bool opened = input.kind == input_path             ? open_path(name, reason, reason_size)
                  : input.kind == input_standard_input ? open_standard_input(reason, reason_size)
                                                       : open_alsa(name, reason, reason_size);
    input.open = true;  // what was opened, for the close below
    if (opened && start_reader(reason, reason_size)) return true;
    host_midi_input_close();
    return false;
}

void host_midi_input_describe(char* out, size_t size) { snprintf(out, size, "%s", input.description); }

size_t host_midi_input_take(uint8_t* out, size_t size) {
    uint64_t t = tail.load(std::memory_order_relaxed);
    size_t waiting = size_t(head.load(std::memory_order_acquire) - t);
    size_t n = waiting < size ? waiting : size;
    size_t at = size_t(t % ring_size);
    size_t first = n < ring_size - at ? n : ring_size - at;
    memcpy(out, ring + at, first);
    memcpy(out + first, ring, n - first);
    tail.store(t + n, std::memory_order_release);
    if (n) drop_old_stamps(t + n);
    return n;
}

bool host_midi_input_ended() {
    return ended.load(std::memory_order_acquire) &&
           tail.load(std::memory_order_relaxed) == head.load(std::memory_order_acquire);
}

void host_midi_input_on_arrival(void (*call)()) { wake = call; }

uint64_t host_midi_input_oldest_ns() {
    uint64_t t = tail.load(std::memory_order_relaxed);
    if (head.load(std::memory_order_acquire) == t) return 0;
    drop_old_stamps(t);
    return stamps[stamp_tail.load(std::memory_order_relaxed) % stamp_count].ns;
}

void host_midi_input_close() {
    if (!input.open) return;
    stop_reader();
    if (input.tty_set) host_tty_restore(input.fd, input.saved_tty);
    if (input.own_fd) close(input.fd);
    if (through_alsa(input.kind) && alsa_module_loaded()) alsa_calls.host_alsa_input_close();
    input = Input{};
    reset_ring();
}
