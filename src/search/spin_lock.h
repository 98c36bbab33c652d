// The one-byte lock each search node keeps around its child list. It is held only
// for a few dozen instructions, so waiters spin; a waiter that keeps failing backs
// off to the scheduler so that a preempted holder gets to run and release it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

class SpinLock {
public:
    void lock() {
        int spins = 0;
        while (locked_.exchange(true, std::memory_order_acquire)) {
            // Wait on plain loads so the cache line is not bounced by exchanges.
            while (locked_.load(std::memory_order_relaxed)) {
                if (++spins < SPINS_BEFORE_YIELD) {
                    cpu_relax();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }

    void unlock() { locked_.store(false, std::memory_order_release); }

private:
    static constexpr int SPINS_BEFORE_YIELD = 64;

    static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_pause();
#elif defined(__aarch64__)
        asm volatile("yield" ::: "memory");
#endif
    }

    std::atomic<bool> locked_{false};
};

static_assert(sizeof(SpinLock) == 1, "the node lock is a single byte");
