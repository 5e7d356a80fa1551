// A value shared between the tick side (the timer interrupt, or the tick thread
// on the host) and the foreground. Each read and write is one whole access and
// never a data race; no ordering beyond that is needed, because every value has
// one writer and a reader that sees a stale value redraws it on its next pass.
#pragma once
#include <atomic>

template <typename T>
struct Shared {
    std::atomic<T> value{};

    T get() const { return value.load(std::memory_order_relaxed); }
    void set(T v) { value.store(v, std::memory_order_relaxed); }
    operator T() const { return get(); }
    Shared& operator=(T v) {
        set(v);
        return *this;
    }
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
};
