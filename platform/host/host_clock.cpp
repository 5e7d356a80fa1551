// The tick thread. Each interrupt is due at an absolute time on the monotonic
// clock, counted from the moment the timer was last programmed from the
// foreground, so the error of one sleep never carries into the next. A thread
// that falls behind finds its deadlines already passed and runs the owed
// interrupts back to back. The interrupts in which nothing happens but the
// clock are slept through: the thread wakes at the next that has work (or,
// while the screen is shown, at the next that passes a clock tick on), runs
// the idle ones before it at once (the logic's skip, exact in every value) and
// then that one.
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
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/host/host.h"
#include "platform/host/host_display.h"
#include "platform/host/host_keyboard.h"
#include "platform/platform.h"

static void (*handler)();  // the hooked interrupt handler, null when none
static SkipIdle skip_idle;  // the logic's, null where it offers none
static std::atomic<uint16_t> divisor;  // the reload value, written by the foreground and by passes
static bool thread_running;
static pthread_t tick_thread;
static thread_local bool on_tick_thread;
static std::atomic<bool> stop_asked;
static std::atomic<uint32_t> bios_ticks;
static uint64_t epoch;  // when the timer was programmed, in monotonic nanoseconds
static bool stepping;  // every interrupt wakes the thread (a mode, for comparing)
// The thread's sleep, which stopping it or rearming it cuts short.
static std::mutex rest_mutex;
static std::condition_variable rest_cut;
static bool rearm_asked;
static std::atomic<uint64_t> sleeps, interrupts;
// While the song's clock stands for good (paused), the thread sleeps through
// a second of interrupts, or to the next clock tick while the screen is
// shown, and then runs them back to back. A key the foreground takes first
// has the thread run those owed up to that moment, so that the pass sees the
// key no later than it would have had the thread woken for every interrupt.
// A key acted on meanwhile cuts the next standing sleep at the foreground's
// rest, as any key does.
static bool standing_sleep;  // under rest_mutex, as the two below
static bool catch_up_asked;
static uint64_t standing_sleeps_ended;
static std::condition_variable caught_up;

static const int tick_priority = 40;  // above every ordinary thread, below interrupt threads


uint64_t host_counts_to_nanoseconds(uint64_t counts) {
    return counts / plat_timer_input_hz * 1000000000u + counts % plat_timer_input_hz * 1000000000u / plat_timer_input_hz;
}

static uint64_t monotonic_now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// Sleeps to the moment (monotonic nanoseconds): false when cut short, to stop
// or to work out the sleep anew. The steady clock is the monotonic one.
static bool rest_until(uint64_t nanoseconds) {
    std::unique_lock<std::mutex> lock(rest_mutex);
    std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(nanoseconds)};
    bool cut = rest_cut.wait_until(lock, deadline, [] { return stop_asked.load() || rearm_asked; });
    rearm_asked = false;
    return !cut;
}

// The standing sleep, which a catch-up cuts short too.
static void rest_standing_until(uint64_t nanoseconds) {
    std::unique_lock<std::mutex> lock(rest_mutex);
    std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(nanoseconds)};
    rest_cut.wait_until(lock, deadline, [] { return stop_asked.load() || rearm_asked || catch_up_asked; });
    rearm_asked = false;
}

static void end_standing_sleep() {
    std::lock_guard<std::mutex> lock(rest_mutex);
    standing_sleep = false;
    catch_up_asked = false;
    ++standing_sleeps_ended;
    caught_up.notify_all();
}

static void rearm() {
    std::lock_guard<std::mutex> lock(rest_mutex);
    rearm_asked = true;
    rest_cut.notify_all();
}

// A key went to the logic since the foreground's last rest: it may have
// asked the passes for something (a pause, a tempo, a seek).
static bool key_taken;
void host_clock_key_taken() {
    key_taken = true;
    if (!thread_running) return;
    std::unique_lock<std::mutex> lock(rest_mutex);
    if (!standing_sleep) return;
    catch_up_asked = true;
    rest_cut.notify_all();
    uint64_t ended = standing_sleeps_ended;
    caught_up.wait(lock, [ended] { return standing_sleeps_ended != ended; });
}

// The foreground's rest. The tick thread works its sleep out anew where what
// it sleeps to may have changed since the last rest: after a key, which the
// logic has taken by now, and where the screen has come to be shown or no
// longer (a window, a job brought back from the background), which decides
// whether it wakes at each clock tick.
static void clock_idle() {
    static bool shown;
    bool now = host_display_shown();
    if ((now != shown || key_taken) && thread_running) rearm();
    shown = now;
    key_taken = false;
    host_wait_for_event();
}

// From another thread (the monitor's reader): with no tick thread running,
// the rearm only cuts the first sleep of the next one short.
void host_clock_wake() { rearm(); }

void host_clock_step_every_interrupt(bool on) { stepping = on; }
uint64_t host_clock_sleeps() { return sleeps; }
uint64_t host_clock_interrupts() { return interrupts; }

// Interrupts of the current length just ahead that need not wake the thread.
// While the song's clock stands (paused, or held for a seek the foreground
// works out), every interrupt runs, as without the skip; `standing` says
// whether it stands for good, until a key.
static uint64_t idle_ahead(bool* standing) {
    *standing = false;
    if (stepping || !skip_idle) return 0;
    uint64_t idle = skip_idle(UINT64_MAX, host_display_shown() ? skip_count_to_clock_tick : skip_count);
    *standing = idle == skip_stands_for_ever;
    return idle == skip_awaits_foreground || idle == skip_stands_for_ever ? 0 : idle;
}

// The timer counts from the epoch to this moment.
static uint64_t counts_at(uint64_t nanoseconds) {
    if (nanoseconds <= epoch) return 0;
    return uint64_t(static_cast<unsigned __int128>(nanoseconds - epoch) * plat_timer_input_hz / 1000000000u);
}

// Paused: sleeps through up to a second of interrupts (to the next clock
// tick while the screen shows), then runs those whose time has come, at
// most those slept through. The new count of interrupts run.
static uint64_t stand(uint64_t counts, uint64_t length) {
    uint64_t most = host_display_shown() ? 65536 / length : plat_timer_input_hz / length;
    if (most == 0) most = 1;
    {
        std::lock_guard<std::mutex> lock(rest_mutex);
        standing_sleep = true;
    }
    rest_standing_until(epoch + host_counts_to_nanoseconds(counts + most * length));
    uint64_t now = counts_at(monotonic_now());
    uint64_t owed = now > counts ? (now - counts) / length : 0;
    if (owed > most) owed = most;
    if (!stop_asked) {
        for (uint64_t i = 0; i < owed; ++i) handler();
        interrupts.fetch_add(owed, std::memory_order_relaxed);
    }
    end_standing_sleep();
    return counts + owed * length;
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
        // event in the pass below sets the length of the next one. Idle ones
        // change no length.
        uint16_t reload = divisor.load(std::memory_order_relaxed);
        uint64_t length = reload ? reload : 65536u;
        bool standing;
        uint64_t idle = idle_ahead(&standing);
        sleeps.fetch_add(1, std::memory_order_relaxed);
        if (standing) {
            counts = stand(counts, length);
            continue;
        }
        uint64_t due = counts + (idle + 1) * length;
        if (!rest_until(epoch + host_counts_to_nanoseconds(due))) continue;
        if (idle) skip_idle(idle, skip_run);
        counts = due;
        interrupts.fetch_add(idle + 1, std::memory_order_relaxed);
        handler();
    }
    return nullptr;
}

static void stop_thread() {
    if (!thread_running) return;
    {
        std::lock_guard<std::mutex> lock(rest_mutex);
        stop_asked = true;
        rest_cut.notify_all();
    }
    pthread_join(tick_thread, nullptr);  // the current interrupt, at most, still runs
    thread_running = false;
}

static void start_thread() {
    stop_asked = false;
    {
        std::lock_guard<std::mutex> lock(rest_mutex);  // the monitor's reader may rearm meanwhile
        rearm_asked = false;
    }
    epoch = monotonic_now();
    thread_running = host_start_thread(&tick_thread, tick_main);
    if (!thread_running) {
        // Without ticks nothing would ever end the song.
        fputs("tavrik: cannot start the timer thread\n", stderr);
        host_end_playback();
    }
}

static void clock_hook(void (*on_interrupt)(), SkipIdle skip) {
    stop_thread();
    handler = on_interrupt;
    skip_idle = skip;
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
    clock_set_bios_ticks, host_wake_foreground, host_key_poll,        clock_idle,
};
