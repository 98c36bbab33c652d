#include "core/rng.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Reference outputs computed outside the project from the published generator and
// splitmix64 definitions.
TEST(Rng, MatchesIndependentReferenceStreams) {
    struct Case {
        std::uint64_t seed;
        std::uint64_t first[3];
    };
    const Case cases[] = {
        {1, {0xef4bd8f4fd3bbddfULL, 0x21ee1ab9b8c0eb40ULL, 0xa8801c5c431baa83ULL}},
        {5489, {0x65979669460c8dd4ULL, 0x9b3b93d8cb634cf9ULL, 0x0d7c591fb374d2cbULL}},
        {0xDEADBEEFCAFEBABEULL, {0x73bcf60eb87dcdc6ULL, 0xa618891f2421a59cULL, 0x8fa973608070af08ULL}},
    };
    for (const auto& c : cases) {
        Rng rng(c.seed);
        Rng reseeded(99);
        reseeded.reseed(c.seed);
        for (auto expected : c.first) {
            EXPECT_EQ(rng.next64(), expected) << "seed " << c.seed;
            EXPECT_EQ(reseeded(), expected) << "seed " << c.seed;
        }
    }
}

TEST(Rng, BoundedEightUsesLowBits) {
    Rng a(7), b(7);
    for (int i = 0; i < 100; i++) {
        EXPECT_EQ(a.bounded<8>(), b.next64() & 7);
    }
}

TEST(Rng, ThreadStreamsDifferForOneGlobalSeed) {
    set_seed_base(42);
    std::uint64_t first[2] = {};
    for (int t = 0; t < 2; t++) {
        std::thread([&first, t] { first[t] = Rng::for_this_thread().next64(); }).join();
    }
    // Thread ids may be reused after a join; run them side by side instead.
    std::uint64_t together[2] = {};
    std::thread a([&] { together[0] = Rng::for_this_thread().next64(); });
    std::thread b([&] { together[1] = Rng::for_this_thread().next64(); });
    a.join();
    b.join();
    EXPECT_NE(together[0], together[1]);
    // Rng(0) on this thread is the same as seeding with the thread's derived seed.
    Rng derived(0), explicit_seed(thread_seed());
    EXPECT_EQ(derived.next64(), explicit_seed.next64());
}

TEST(Rng, DefaultSeedsDiffer) {
    EXPECT_NE(derive_default_seed(), derive_default_seed());
}

}  // namespace
