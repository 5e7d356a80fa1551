// A value shared between the tick side (the timer interrupt, or the tick thread
// on the host) and the foreground. Each read and write is one whole access and
// never a data race; no ordering beyond that is needed, because every value has
// one writer and a reader that sees a stale value redraws it on its next pass.
// The one exception, a block of data handed from one side to the other, goes
// with publish() and acquire().
#pragma once
#include <atomic>

#include "platform/count_on.h"

// Each access is a single load or store, always inlined: -Os would otherwise
// leave them as calls in the timer interrupt's per-byte path.
#define SHARED_INLINE __attribute__((always_inline)) inline

template <typename T>
struct Shared {
    std::atomic<T> value{};

    SHARED_INLINE T get() const { return value.load(std::memory_order_relaxed); }
    SHARED_INLINE void set(T v) { value.store(v, std::memory_order_relaxed); }
    SHARED_INLINE operator T() const { return get(); }
    // For the value's one writer (platform/count_on.h).
    SHARED_INLINE void add(T n) { plat_count_on(value, n); }
    // A hand-over: what was written before publish() is seen by whoever
    // sees the value through acquire().
    SHARED_INLINE void publish(T v) { value.store(v, std::memory_order_release); }
    SHARED_INLINE T acquire() const { return value.load(std::memory_order_acquire); }
    SHARED_INLINE Shared& operator=(T v) {
        set(v);
        return *this;
    }
    Shared() = default;
    constexpr explicit Shared(T initial) : value(initial) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};
