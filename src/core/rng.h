// Random sources: the per-thread xoroshiro128+ generator and the default seed.
// Every thread draws from its own Rng, so no generator is ever shared or locked.
#pragma once

#include <cstdint>
#include <limits>

class Rng {
public:
    using result_type = std::uint64_t;

    // Seed 0 derives the seed from the seed base and the calling thread's identity.
    explicit Rng(std::uint64_t seed = 0);

    void reseed(std::uint64_t seed);

    std::uint64_t next64() {
        const std::uint64_t s0 = s0_;
        std::uint64_t s1 = s1_;
        const std::uint64_t result = s0 + s1;
        s1 ^= s0;
        s0_ = rotl(s0, 55) ^ s1 ^ (s1 << 14);
        s1_ = rotl(s1, 36);
        return result;
    }

    template <std::uint64_t N>
    std::uint64_t bounded() {
        static_assert(N > 0, "bounded range must not be empty");
        return next64() % N;
    }

    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return next64(); }

    // The calling thread's own generator, created as Rng(0) on first use.
    static Rng& for_this_thread();

private:
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    std::uint64_t s0_ = 0;
    std::uint64_t s1_ = 0;
};

static_assert(sizeof(Rng) == 16, "an Rng is its two state words and nothing else");

// The seed every thread's own generator derives from (the --seed option); 0 until set.
void set_seed_base(std::uint64_t seed);

// The default --seed: the system random device mixed with the monotonic clock.
std::uint64_t derive_default_seed();

// The seed Rng(0) uses on the calling thread.
std::uint64_t thread_seed();
