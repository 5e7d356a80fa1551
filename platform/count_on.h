// How a counter that has one writer is counted on, where the two builds want
// it done differently: on the PC one instruction, which no interrupt splits,
// where a load and a store would be three; on a machine of several
// processors a load and a plain store, where the locked read-modify-write
// would cost as much as the rest of a byte's path.
#pragma once
#include <atomic>

template <typename T>
__attribute__((always_inline)) inline void plat_count_on(std::atomic<T>& value, T n) {
#if defined(TAVRIK_DOS)
    value.fetch_add(n, std::memory_order_relaxed);
#else
    value.store(T(value.load(std::memory_order_relaxed) + n), std::memory_order_relaxed);
#endif
}
