/*
 * Exercises the layer between the search and the device: the result cache, the error measure of
 * the self-check, and evaluation with its symmetry, winrate and caching rules. The plain tests
 * need no device, while the Front fixture starts the process-wide scheduler once and shares it
 * between its tests. Before each of them the fixture puts back the global weights, the backend and
 * the game, because tests change these freely. Evaluations take planes from the game, run the
 * device network and may leave the result in the shared cache under the position's hash.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <thread>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "cl_test_support.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "network/eval_cache.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/cl_scheduler.h"
#include "opencl/cl_thread_data.h"
#include "opencl/device_backend.h"
#include "search/search_params.h"
#include "support/process.h"

namespace {

// Threads of the search pool that share the front in these tests.
constexpr int FRONT_THREADS = 3;

TEST(EvalCacheRules, FifoEvictionIgnoresHitsAndRepeatedInserts) {
    EvalCache cache;
    cache.set_capacity(6000);
    NetResult r;
    for (std::uint64_t h = 1; h <= 6000; h++) {
        r.winrate = static_cast<float>(h);
        cache.insert(h, r);
    }
    // A hit does not refresh an entry, and a repeated insert neither replaces nor moves it.
    NetResult out;
    ASSERT_TRUE(cache.lookup(1, out));
    // The marker value tells the two inserts apart: reading back 1.0 below proves that the first
    // entry stayed.
    r.winrate = -1.0f;
    cache.insert(1, r);
    EXPECT_EQ(cache.size(), 6000u);
    ASSERT_TRUE(cache.lookup(1, out));
    EXPECT_EQ(out.winrate, 1.0f);

    // One entry over capacity pushes out the oldest. Key 1 goes although it was just looked up and
    // inserted again; under a least-recently-used rule key 2 would have gone instead.
    cache.insert(6001, r);
    EXPECT_EQ(cache.size(), 6000u);
    EXPECT_FALSE(cache.lookup(1, out));
    EXPECT_TRUE(cache.lookup(2, out));
    EXPECT_TRUE(cache.lookup(6001, out));

    // Shrinking evicts at once and from the old end: of the keys 2 to 6001 the last ten remain,
    // 5992 to 6001.
    cache.set_capacity(10);
    EXPECT_EQ(cache.size(), 10u);
    EXPECT_FALSE(cache.lookup(5991, out));
    for (std::uint64_t h = 5992; h <= 6001; h++) {
        EXPECT_TRUE(cache.lookup(h, out)) << h;
    }
}

TEST(EvalCacheRules, CapacityFollowsTheSmallerLimit) {
    struct Case {
        int playouts, visits, capacity;
    };
    // The expected values are three times the smaller limit, held between 6000 and 150000. A limit
    // of 10000 gives 30000, 1600 gives 4800 and is raised to 6000, and 50001 gives 150003 and is
    // cut to 150000. Zero and negative limits land on the lower bound; the smallest int is there
    // because three times its value does not fit in an int.
    const Case cases[] = {
        {UNLIMITED_PLAYOUTS, UNLIMITED_PLAYOUTS, 150000},
        {UNLIMITED_PLAYOUTS, 1600, 6000},
        {10000, UNLIMITED_PLAYOUTS, 30000},
        {100, 50000, 6000},
        {UNLIMITED_PLAYOUTS, 49999, 149997},
        {UNLIMITED_PLAYOUTS, 50001, 150000},
        {0, 0, 6000},
        {-5, UNLIMITED_PLAYOUTS, 6000},
        {std::numeric_limits<int>::min(), 10, 6000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cache_capacity_for_limits(c.playouts, c.visits), c.capacity)
            << c.playouts << " " << c.visits;
    }
}

// The expected values describe a difference divided by the smaller magnitude, with magnitudes
// under 0.001 counted as 0.001. So 0.002 against 0.001 gives 1 in either order, and -2.0 against
// -2.1 gives 0.1 / 2.0 = 0.05. Opposite signs count as the largest error unless both values are
// tiny, and so does a NaN on either side, which keeps a NaN from slipping under a threshold.
TEST(RelativeError, NearZeroSignsAndNaN) {
    const float largest = std::numeric_limits<float>::max();
    EXPECT_FLOAT_EQ(NeuralNet::relative_error(0.0005f, -0.0005f), 0.0f);
    EXPECT_FLOAT_EQ(NeuralNet::relative_error(0.002f, 0.001f), 1.0f);
    EXPECT_FLOAT_EQ(NeuralNet::relative_error(0.001f, 0.002f), 1.0f);
    EXPECT_EQ(NeuralNet::relative_error(0.5f, -0.5f), largest);
    EXPECT_EQ(NeuralNet::relative_error(std::nanf(""), 1.0f), largest);
    EXPECT_EQ(NeuralNet::relative_error(1.0f, std::nanf("")), largest);
    EXPECT_NEAR(NeuralNet::relative_error(-2.0f, -2.1f), 0.05f, 1e-6f);
    EXPECT_FLOAT_EQ(NeuralNet::relative_error(0.0f, 0.0f), 0.0f);
}

// One process-wide device network for a 1 block, 16 filter net, as start-up leaves it.
class Front : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Guards the process-wide parts: a second start would add another network to the scheduler
        // or more workers to the pool, for instance when the tests are repeated in one process.
        static bool started = false;
        if (!started) {
            fill_zobrist_keys(*std::make_unique<Rng>(5489));
            weights() = NeuralNet::random_weights({1, 16, 1, 9});
            NeuralNet::prepare_weights(weights());
            // Has to precede start_devices, which is given no weights and takes them from the
            // global record.
            NetWeights = weights();
            const auto old_dir = std::filesystem::current_path();
            // The start runs inside a scratch directory, so files it writes by relative path stay
            // out of the caller's directory, which is restored below.
            std::filesystem::current_path(scratch_dir("front"));
            cl_thread_data().clear();
            testing::internal::CaptureStderr();
            NeuralNet::start_devices(ClScheduler::instance());
            testing::internal::GetCapturedStderr();
            std::filesystem::current_path(old_dir);
            for (int i = 0; i < FRONT_THREADS; i++) {
                search_pool().spawn_worker([] {});
            }
            started = true;
        }
    }
    void SetUp() override {
        // Other suites of this program change the global weights and this thread's
        // device state; the device copy of this suite's net stays as uploaded.
        NetWeights = weights();
        cl_thread_data().clear();
        // Static because use_backend receives a pointer that must stay valid after this function
        // returns and through later tests.
        static DeviceBackend backend(ClScheduler::instance());
        NeuralNet::use_backend(&backend);
        EvalCache::instance().set_capacity(150000);
        game_.start_game(19, 7.5f);
    }

    static NetWeightsRecord& weights() {
        static NetWeightsRecord w;
        return w;
    }
    // A seed after which the next draw modulo 2000 is 0 (the self-check runs) or not.
    static std::uint64_t seed_with_self_check(bool wanted) {
        // Walks the seeds upwards from 1, so the answer is the same in every run. It holds for the
        // first draw only: the caller must reseed its own thread's generator right before
        // evaluating, as a draw in between would shift the sequence.
        for (std::uint64_t seed = 1;; seed++) {
            Rng r(seed);
            if ((r.bounded<2000>() == 0) == wanted) {
                return seed;
            }
        }
    }

    GameHistory game_;
};

TEST_F(Front, WithoutGpuSettingOneNetworkAndNoDeviceThreads) {
    EXPECT_EQ(ClScheduler::instance().networks.size(), 1u);
    EXPECT_EQ(ClScheduler::instance().device_threads(), 0u);
    const auto& layers = ClScheduler::instance().networks[0]->layers;
    ASSERT_EQ(layers.size(), 4u);
    EXPECT_TRUE(layers[0].is_input_convolution);
    EXPECT_EQ(layers[0].channels, 18);
    // Three buffers serve one convolution; a residual block holds two convolutions and therefore
    // six.
    EXPECT_EQ(layers[0].weights.size(), 3u);
    EXPECT_TRUE(layers[1].is_residual_block);
    EXPECT_EQ(layers[1].weights.size(), 6u);
    EXPECT_TRUE(layers[2].is_convolve1);
    // Two outputs of 361 points make the 722 policy values, and the single output of the last
    // layer makes the 361 value inputs.
    EXPECT_EQ(layers[2].outputs, 2);
    EXPECT_TRUE(layers[3].is_convolve1);
    EXPECT_EQ(layers[3].outputs, 1);
}

TEST_F(Front, OtherBoardSizesGetTheZeroResultAndLeaveTheCacheAlone) {
    // The planes and the network are made for 19 by 19, so a smaller board must be turned away
    // before the device or the cache is touched.
    game_.start_game(13, 7.5f);
    const auto before = EvalCache::instance().size();
    const NetResult r = NeuralNet::evaluate(game_, true, 0, false);
    EXPECT_EQ(r.pass_prior, 0.0f);
    EXPECT_EQ(r.winrate, 0.0f);
    for (float p : r.priors) {
        EXPECT_EQ(p, 0.0f);
    }
    EXPECT_EQ(EvalCache::instance().size(), before);
}

TEST_F(Front, ResultsAreCachedUnderWhateverSymmetryMadeThem) {
    game_.make_move(BLACK, game_.vertex_at(3, 3));
    const auto planes = NeuralNet::collect_planes(game_);
    // Find a symmetry whose result differs from symmetry 0's, and cache under it.
    const NetResult zero = NeuralNet::run_network(planes, 0);
    int other = 1;
    NetResult first;
    for (; other < 8; other++) {
        // The last argument skips the cache lookup, so each symmetry is really computed and not
        // answered from an earlier entry.
        first = NeuralNet::evaluate(game_, false, other, true);
        if (first.priors != zero.priors) {
            break;
        }
    }
    // Had no symmetry differed from symmetry 0, the comparison below could not tell a cached
    // result from a fresh one.
    ASSERT_LT(other, 8);
    // The recorder's call (symmetry 0, lookup allowed) gets the cached entry.
    const NetResult cached = NeuralNet::evaluate(game_, false, 0, false);
    EXPECT_EQ(cached.priors, first.priors);
    EXPECT_EQ(cached.winrate, first.winrate);
    NetResult out;
    EXPECT_TRUE(EvalCache::instance().lookup(game_.hash(), out));
    // Evaluations sum to one over the points and the pass.
    double sum = cached.pass_prior;
    for (float p : cached.priors) {
        sum += p;
    }
    EXPECT_NEAR(sum, 1.0, 1e-4);
}

TEST_F(Front, VersionTwoWinrateIsFlippedForWhiteToMove) {
    game_.make_move(BLACK, game_.vertex_at(15, 15));  // white to move
    const auto planes = NeuralNet::collect_planes(game_);
    const NetResult raw = NeuralNet::run_network(planes, 2);
    // Changes the global record only; SetUp restores it for the next test. The raw result above
    // comes from run_network, which leaves the winrate unflipped.
    NetWeights.format_version = 2;
    const NetResult white = NeuralNet::evaluate(game_, false, 2, true);
    EXPECT_FLOAT_EQ(white.winrate, 1.0f - raw.winrate);
    NetResult cached;
    // The entry is stored after the flip, so a cache hit must not flip again: a raw 0.3 is both
    // returned and cached as 0.7.
    ASSERT_TRUE(EvalCache::instance().lookup(game_.hash(), cached));
    EXPECT_FLOAT_EQ(cached.winrate, 1.0f - raw.winrate);

    game_.make_move(WHITE, game_.vertex_at(3, 15));  // black to move: no flip
    const NetResult black_raw = NeuralNet::run_network(NeuralNet::collect_planes(game_), 2);
    EXPECT_FLOAT_EQ(NeuralNet::evaluate(game_, false, 2, true).winrate, black_raw.winrate);
    NetWeights.format_version = 1;
    game_.make_move(BLACK, game_.vertex_at(9, 9));  // white to move, version 1: no flip
    const NetResult v1_raw = NeuralNet::run_network(NeuralNet::collect_planes(game_), 2);
    EXPECT_FLOAT_EQ(NeuralNet::evaluate(game_, false, 2, true).winrate, v1_raw.winrate);
}

TEST_F(Front, SelfCheckAcceptsTheDevicePass) {
    // With this seed the one-in-2000 draw is certain to select the evaluation for checking;
    // otherwise the test would nearly always pass without any check having run.
    Rng::for_this_thread().reseed(seed_with_self_check(true));
    testing::internal::CaptureStderr();
    const NetResult r = NeuralNet::evaluate(game_, false, 0, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GT(r.winrate, 0.0f);
}

TEST_F(Front, SelfCheckMismatchReportsAbandonsAndCachesNothing) {
    // A position that no other test here caches. The evaluation below allows a cache hit, and an
    // entry left by an earlier test would spare the check and also make the final lookup succeed.
    game_.make_move(BLACK, game_.vertex_at(2, 5));
    // The host now checks against other weights than the device computes with: every
    // device result is wrong as far as the check can tell.
    NetWeights = NeuralNet::random_weights({1, 16, 1, 10});
    NeuralNet::prepare_weights(NetWeights);
    const auto seed = seed_with_self_check(true);
    Rng::for_this_thread().reseed(seed);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Caught by hand rather than with EXPECT_THROW, so that the message of the exception can be
    // compared too.
    try {
        NeuralNet::evaluate(game_, false, 0, false);
        ADD_FAILURE() << "no mismatch";
    } catch (const NeuralNet::SelfCheckMismatch& e) {
        EXPECT_STREQ(e.what(), "OpenCL self-check mismatch.");
    }
    // The report is a diagnostic: nothing reaches the reply stream.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const auto out = testing::internal::GetCapturedStderr();
    const std::string advice =
        "Update your GPU drivers or reduce the amount of games played simultaneously.\n";
    EXPECT_EQ(out.rfind("Error in OpenCL calculation: expected ", 0), 0u) << out;
    EXPECT_NE(out.find(" got "), std::string::npos) << out;
    EXPECT_NE(out.find("%)\n" + advice), std::string::npos) << out;
    // The report must end with the advice. Taking the smaller size keeps the subtraction from
    // wrapping round when the output is shorter than the advice, in which case substr would throw.
    EXPECT_EQ(out.substr(out.size() - std::min(out.size(), advice.size())), advice);
    NetResult cached;
    EXPECT_FALSE(EvalCache::instance().lookup(game_.hash(), cached));

    // Without the self-check draw the wrong pass goes through unnoticed.
    Rng::for_this_thread().reseed(seed_with_self_check(false));
    // The same position with the same wrong host weights: only the draw differs, which shows that
    // the exception came from the check.
    EXPECT_NO_THROW(NeuralNet::evaluate(game_, false, 0, false));
}

TEST_F(Front, HeatmapLayout) {
    NetResult r;
    for (int i = 0; i < 361; i++) {
        // Entries are printed in thousandths: point 7 holds 0.0074 and prints as 7. The extra
        // 0.0004 keeps float rounding from dropping a value just below its whole number.
        r.priors[i] = static_cast<float>(i % 10) * 0.001f + 0.0004f;  // truncates to i % 10
    }
    // Index 3 * 19 + 15 is the point (15, 3) where the stone is played below. Its prior would
    // print as 900, but an occupied point must show 0.
    r.priors[3 * 19 + 15] = 0.9f;  // covered by a stone
    // Tells truncation from rounding: 42.7 thousandths print as 42, not 43.
    r.pass_prior = 0.0427f;
    r.winrate = 0.25f;
    game_.make_move(BLACK, game_.vertex_at(15, 3));
    testing::internal::CaptureStderr();
    NeuralNet::print_policy_map(game_, r);
    const auto err = testing::internal::GetCapturedStderr();
    std::istringstream lines(err);
    std::string line;
    // The picture starts with the top row, so y runs downwards while the priors are indexed from
    // the bottom row up.
    for (int y = 18; y >= 0; y--) {
        ASSERT_TRUE(std::getline(lines, line));
        std::string expected;
        for (int x = 0; x < 19; x++) {
            char field[8];
            std::snprintf(field, sizeof(field), "%3d ", (x == 15 && y == 3) ? 0 : (y * 19 + x) % 10);
            expected += field;
        }
        EXPECT_EQ(line, expected) << "row " << y;
    }
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "pass: 42");
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "winrate: 0.250000");
    EXPECT_FALSE(std::getline(lines, line));
}

TEST_F(Front, BenchmarkCountsItsEvaluationsAndCachesThePosition) {
    game_.make_move(BLACK, game_.vertex_at(4, 4));
    testing::internal::CaptureStderr();
    NeuralNet::time_evaluations(game_, 10, FRONT_THREADS);
    const auto err = testing::internal::GetCapturedStderr();
    int count = 0, rate = 0;
    double seconds = 0.0;
    ASSERT_EQ(std::sscanf(err.c_str(), "%d evaluations in %lf seconds -> %d n/s", &count, &seconds, &rate), 3)
        << err;
    EXPECT_EQ(err.back(), '\n');
    // The first newline is also the last character, so the report is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1);
    EXPECT_GE(count, 10);
    // When the tenth evaluation is counted the two other threads may each be in the middle of one
    // more, which gives 12 at most.
    EXPECT_LE(count, 10 + FRONT_THREADS - 1);
    NetResult cached;
    EXPECT_TRUE(EvalCache::instance().lookup(game_.hash(), cached));
}

// Positions that differ, each with the result it gets when evaluated alone.
std::vector<std::pair<InputPlanes, NetResult>> positions_alone(int count) {
    std::vector<std::pair<InputPlanes, NetResult>> out;
    GameHistory game;
    game.start_game(19, 7.5f);
    for (int i = 0; i < count; i++) {
        // Seven has no common factor with 19, so the columns do not repeat within 19 moves and
        // each stone lands on a free point. The first three are (0, 3), (7, 14) and (14, 6).
        game.make_move(game.to_move(), game.vertex_at((i * 7) % 19, (i * 11 + 3) % 19));
        const auto planes = NeuralNet::collect_planes(game);
        // Symmetry i % 8 belongs to the stored result; a caller that repeats the evaluation must
        // use the same one.
        out.emplace_back(planes, NeuralNet::run_network(planes, i % 8));
    }
    return out;
}

void expect_same(const NetResult& a, const NetResult& b) {
    float worst = std::fabs(a.winrate - b.winrate) + std::fabs(a.pass_prior - b.pass_prior);
    for (int i = 0; i < 361; i++) {
        worst = std::max(worst, std::fabs(a.priors[i] - b.priors[i]));
    }
    EXPECT_LT(worst, 1e-6f);
}

TEST_F(Front, ThreadsEvaluatingAtOnceGetTheirOwnResults) {
    const auto alone = positions_alone(8);
    for (const int threads : {2, 8}) {
        std::vector<std::thread> workers;
        // Sized before the threads start, and each thread appends to its own element only, so no
        // lock is needed.
        std::vector<std::vector<NetResult>> got(threads);
        for (int t = 0; t < threads; t++) {
            workers.emplace_back([&, t] {
                for (int round = 0; round < 4; round++) {
                    // Threads in the same round work on different positions, so a result handed to
                    // the wrong thread fails the comparison. Thread 2 in round 3 takes position 5,
                    // and the check after the joins uses the same formula.
                    const auto& p = alone[(t + round) % alone.size()];
                    got[t].push_back(
                        NeuralNet::run_network(p.first, static_cast<int>((t + round) % alone.size()) % 8));
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        for (int t = 0; t < threads; t++) {
            for (int round = 0; round < 4; round++) {
                expect_same(got[t][round], alone[(t + round) % alone.size()].second);
            }
        }
    }
}

}  // namespace
