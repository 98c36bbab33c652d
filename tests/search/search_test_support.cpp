#include "search_test_support.h"

#include <cblas.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "board/zobrist.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "network/backend.h"
#include "network/batching_backend.h"
#include "network/eval_cache.h"
#include "network/host_backend.h"
#include "network/net_weights.h"
#include "network/neural_net.h"
#include "network/random_weights.h"

namespace {

// Neighbouring points differ by one in the input; the shifts and multiplications spread that
// difference over the word, so their remainders look unrelated. Zero stays zero.
std::uint64_t mix(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Priors and winrate from the position hash: fast, repeatable, uneven.
class StandIn : public PositionBackend {
protected:
    NetResult evaluate_position(const GameHistory& position, int) override {
        NetResult result;
        if (position.board_size() != BOARD_SIZE) {
            return result;
        }
        const std::uint64_t h = position.hash();
        float sum = 0.0f;
        for (int i = 0; i < NUM_INTERSECTIONS; i++) {
            // A few strong candidates among many weak ones, like a trained policy.
            const std::uint64_t r = mix(h + static_cast<std::uint64_t>(i));
            // About one point in 64 is strong, from 1.0 to 10.99; the rest stay below 0.05. With r
            // = 6400 the prior is 1 + 400/100 = 5, with r = 6401 it is 401/20000 = 0.02, both
            // before normalising.
            const float p = (r % 64 == 0) ? 1.0f + static_cast<float>(r % 1000) / 100.0f
                                          : static_cast<float>(r % 1000) / 20000.0f;
            result.priors[i] = p;
            sum += p;
        }
        result.pass_prior = 0.01f;
        sum += result.pass_prior;
        for (float& p : result.priors) {
            p /= sum;
        }
        result.pass_prior /= sum;
        // The winrate runs from 0.2 to just under 0.8; a remainder of 500 gives 0.5.
        result.winrate = 0.2f + 0.6f * static_cast<float>(mix(h ^ 0x5bd1e995) % 1000) / 1000.0f;
        return result;
    }
};

}  // namespace

void start_search_machinery(int pool_threads) {
    static std::once_flag once;
    // A later call with another thread count changes nothing.
    std::call_once(once, [pool_threads] {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        openblas_set_num_threads(1);
        // The smallest cache start-up would give; test searches are short.
        EvalCache::instance().set_capacity(cache_capacity_for_limits(0, 0));
        for (int i = 0; i < pool_threads; i++) {
            search_pool().spawn_worker([] {});
        }
    });
}

// The host pass on whatever NetWeights holds, each pass shared by two threads, as --cpu-only
// shares them on a machine with cores to spare (the thread sanitizer run checks the sharing).
static HostBackend& host_backend() {
    static HostBackend host(NetWeights, 2);
    return host;
}

void use_stand_in_network() {
    static StandIn stand_in;
    NeuralNet::use_backend(&stand_in);
}

void use_host_network(int blocks, int filters, std::uint64_t seed) {
    NeuralNet::RandomNetShape shape;
    shape.blocks = blocks;
    shape.filters = filters;
    shape.seed = seed;
    NetWeights = NeuralNet::random_weights(shape);
    NeuralNet::prepare_weights(NetWeights);
    NeuralNet::use_backend(&host_backend());
}

namespace {

// Counts what the batches bring to the host pass.
class PassCounter : public Backend {
public:
    explicit PassCounter(Backend& inner) : inner_(inner) {}
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override {
        {
            // The lock covers the counts alone, so passes from several threads can overlap in the
            // inner back end.
            std::lock_guard<std::mutex> hold(lock_);
            seen_.largest = std::max(seen_.largest, batch.size());
            seen_.positions += batch.size();
        }
        return inner_.evaluate(batch);
    }
    BatchedPasses seen() {
        std::lock_guard<std::mutex> hold(lock_);
        return seen_;
    }

private:
    Backend& inner_;
    std::mutex lock_;
    BatchedPasses seen_;
};

std::unique_ptr<PassCounter> counter;
std::unique_ptr<BatchingBackend> batcher;

}  // namespace

BatchingBackend& use_batches(std::size_t batch_size, int clients) {
    // Uninstall the old batcher before destroying it, and destroy it before the counter it was
    // built on is replaced; otherwise a pointer to a dead object could stay in use. The new
    // counter starts from zero.
    NeuralNet::use_backend(nullptr);
    batcher.reset();
    counter = std::make_unique<PassCounter>(host_backend());
    batcher = std::make_unique<BatchingBackend>(*counter, batch_size, BATCH_WAIT, clients);
    NeuralNet::use_backend(batcher.get());
    return *batcher;
}

BatchedPasses batched_passes() {
    return counter ? counter->seen() : BatchedPasses{};
}

GameHistory fresh_game() {
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    return game;
}
