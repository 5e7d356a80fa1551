// The tick thread. Each interrupt is due at an absolute time on the monotonic
// clock, counted from the moment the timer was last programmed from the
// foreground, so the error of one sleep never carries into the next. A thread
// that falls behind finds its deadlines already passed and runs the owed
// interrupts back to back.
#include "platform/host/host_clock.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/host/host_keyboard.h"
#include "platform/platform.h"

static void (*handler)();  // the hooked interrupt handler, null when none
static std::atomic<uint16_t> divisor;  // the reload value, written by the foreground and by passes
static bool thread_running;
static pthread_t tick_thread;
static thread_local bool on_tick_thread;
static std::atomic<bool> stop_asked;
static std::atomic<uint32_t> bios_ticks;
static uint64_t epoch;  // when the timer was programmed, in monotonic nanoseconds

static const int tick_priority = 40;  // above every ordinary thread, below interrupt threads


uint64_t host_counts_to_nanoseconds(uint64_t counts) {
    return counts / plat_timer_input_hz * 1000000000u + counts % plat_timer_input_hz * 1000000000u / plat_timer_input_hz;
}

static uint64_t monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

static void sleep_until(uint64_t nanoseconds) {
    timespec t{time_t(nanoseconds / 1000000000u), long(nanoseconds % 1000000000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
    }
}

// The kernel's sched_attr in its first published form; the C library has no
// call for it.
struct KernelSchedAttr {
    uint32_t size, policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime, deadline, period;
};

static void ask_for_realtime_scheduling() {
    sched_param param{};
    param.sched_priority = tick_priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    // Without it, at least wake as close to each deadline as the kernel can:
    // no timer slack, and the shortest time slice there is (0.1 ms), which
    // lets the woken thread take the processor from a busy one at once
    // rather than when that one's slice ends. Kernels before 6.12 ignore it.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    KernelSchedAttr attr{};
    attr.size = sizeof attr;
    attr.policy = SCHED_OTHER;
    attr.runtime = 100000;  // nanoseconds
    syscall(SYS_sched_setattr, 0, &attr, 0);
}

static void* tick_main(void*) {
    on_tick_thread = true;
    ask_for_realtime_scheduling();
    uint64_t counts = 0;
    while (!stop_asked) {
        // Each interrupt lasts the counts in force when it begins; a tempo
        // event in the pass below sets the length of the next one.
        uint16_t reload = divisor.load(std::memory_order_relaxed);
        counts += reload ? reload : 65536u;
        sleep_until(epoch + host_counts_to_nanoseconds(counts));
        if (stop_asked) break;
        handler();
    }
    return nullptr;
}

static void stop_thread() {
    if (!thread_running) return;
    stop_asked = true;
    pthread_join(tick_thread, nullptr);  // the current interrupt, at most, still runs
    thread_running = false;
}

static void start_thread() {
    stop_asked = false;
    epoch = monotonic_now();
    // Signals are for the foreground, which ends playback on them.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    thread_running = pthread_create(&tick_thread, nullptr, tick_main, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!thread_running) {
        // Without ticks nothing would ever end the song.
        fputs("tavrik: cannot start the timer thread\n", stderr);
        host_end_playback();
    }
}

// Every interrupt runs on the thread in real time: there is no idle skip.
static void clock_hook(void (*on_interrupt)(), SkipIdle) {
    stop_thread();
    handler = on_interrupt;
    divisor = 0;
    // The thread starts with the first programming of the timer, which
    // play_song makes straight after hooking it.
}

static void clock_program(uint16_t reload) {
    divisor = reload;
    if (on_tick_thread || !handler) return;
    stop_thread();
    start_thread();
}

static uint32_t clock_bios_ticks() { return bios_ticks.load(std::memory_order_relaxed); }
static void clock_set_bios_ticks(uint32_t ticks) { bios_ticks.store(ticks, std::memory_order_relaxed); }

// There is no previous handler: a passed-on tick and the end of the song
// are what the foreground's rest waits for.
const HostClock host_realtime_clock = {
    clock_hook,           clock_program,        host_wake_foreground, clock_bios_ticks,
    clock_set_bios_ticks, host_wake_foreground, host_key_poll,        host_wait_for_event,
};
