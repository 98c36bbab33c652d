/*
 * Turns a seed into generator state and supplies the seeds. A per-thread generator takes its seed
 * from the shared atomic base mixed with a hash of its thread id. The base therefore has to be set
 * before a thread first asks for its generator.
 */
#include "core/rng.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

namespace {

std::uint64_t splitmix_finalise(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

constexpr std::uint64_t GOLDEN_GAMMA = 0x9E3779B97F4A7C15ULL;

std::uint64_t fnv1a_32bit_id(std::uint32_t id) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (int i = 0; i < 4; i++) {
        hash ^= (id >> (8 * i)) & 0xFF;
        hash *= 0x100000001B3ULL;
    }
    return hash;
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
    reseed(seed == 0 ? thread_seed() : seed);
}

// The two words cannot both be zero, a state the generator would never leave: the finaliser maps
// only 0 to 0, so s0_ = 0 gives a nonzero s1_. Seed 0 is taken literally here.
void Rng::reseed(std::uint64_t seed) {
    s0_ = splitmix_finalise(seed + GOLDEN_GAMMA);
    s1_ = splitmix_finalise(s0_ + GOLDEN_GAMMA);
}

Rng& Rng::for_this_thread() {
    thread_local Rng rng(0);
    return rng;
}

namespace {

std::atomic<std::uint64_t> seed_base{0};

}  // namespace

void set_seed_base(std::uint64_t seed) {
    seed_base.store(seed);
}

std::uint64_t thread_seed() {
    const auto id = static_cast<std::uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
    return seed_base.load(std::memory_order_relaxed) ^ fnv1a_32bit_id(id);
}

std::uint64_t derive_default_seed() {
    std::random_device device;
    std::ranlux48 engine(device());
    const std::uint64_t r1 = engine();
    const std::uint64_t r2 = engine();
    const auto t = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count());
    // The engine yields 48 bits, so the shift carries r1 into the top 16.
    return r2 ^ (r1 << 16) ^ t;
}
