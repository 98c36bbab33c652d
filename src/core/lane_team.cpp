#include "core/lane_team.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// Waits until ready() holds: spinning first, since a phase of a pass lasts tens of
// microseconds, then yielding, so a lane whose partner lost its core does not hold on
// to its own.
template <class Ready>
void spin_then_yield(const Ready& ready) {
    for (int i = 0; i < 4096; ++i) {
        if (ready()) {
            return;
        }
        cpu_relax();
    }
    while (!ready()) {
        std::this_thread::yield();
    }
}

// How long an idle helper spins for the next job before it sleeps: a search thread
// comes back with its next position within a fraction of a millisecond.
constexpr auto IDLE_SPIN = std::chrono::microseconds(300);

}  // namespace

LaneTeam::LaneTeam(int lanes) : lanes_(lanes < 1 ? 1 : lanes) {
    helpers_.reserve(static_cast<std::size_t>(lanes_ - 1));
    for (int lane = 1; lane < lanes_; ++lane) {
        helpers_.emplace_back([this, lane] { helper_loop(lane); });
    }
}

LaneTeam::~LaneTeam() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wakeup_.notify_all();
    for (auto& helper : helpers_) {
        helper.join();
    }
}

void LaneTeam::run(const std::function<void(int)>& job) {
    if (lanes_ == 1) {
        job(0);
        return;
    }
    job_ = &job;
    finished_.store(0, std::memory_order_relaxed);
    {
        // Under the lock, so a helper between its check and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wakeup_.notify_all();
    job(0);
    spin_then_yield([this] { return finished_.load(std::memory_order_acquire) == lanes_ - 1; });
}

void LaneTeam::barrier() {
    if (lanes_ == 1) {
        return;
    }
    const std::uint32_t phase = phase_.load(std::memory_order_acquire);
    if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == lanes_) {
        arrived_.store(0, std::memory_order_relaxed);
        phase_.store(phase + 1, std::memory_order_release);
        return;
    }
    spin_then_yield([this, phase] { return phase_.load(std::memory_order_acquire) != phase; });
}

void LaneTeam::helper_loop(int lane) {
    std::uint32_t seen = 0;
    while (true) {
        const auto spin_until = std::chrono::steady_clock::now() + IDLE_SPIN;
        while (generation_.load(std::memory_order_acquire) == seen &&
               std::chrono::steady_clock::now() < spin_until) {
            for (int i = 0; i < 64; ++i) {
                cpu_relax();
            }
        }
        if (generation_.load(std::memory_order_acquire) == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            wakeup_.wait(lock,
                         [&] { return stopping_ || generation_.load(std::memory_order_acquire) != seen; });
            if (stopping_ && generation_.load(std::memory_order_acquire) == seen) {
                return;
            }
        }
        seen = generation_.load(std::memory_order_acquire);
        (*job_)(lane);
        finished_.fetch_add(1, std::memory_order_acq_rel);
    }
}
