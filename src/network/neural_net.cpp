/*
 * Answers evaluation requests from the cache or else from the installed back end, and caches what
 * the back end returns. The installed pointer is shared by all threads, and changing it clears the
 * cache. The benchmark drives the same path from several pool tasks with lookups skipped, and
 * reports batches as the difference between two pass counts.
 */
#include "network/neural_net.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

#include "board/game_history.h"
#include "core/console.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "network/backend.h"
#include "network/eval_cache.h"
#include "network/input_planes.h"

namespace NeuralNet {

namespace {

std::atomic<Backend*> installed_backend{nullptr};

}  // namespace

void use_backend(Backend* backend) {
    installed_backend.store(backend);
    EvalCache::instance().clear();
}

Backend* current_backend() {
    // A relaxed load orders no other memory, which fits the rule that the back end changes only
    // while no evaluation runs.
    return installed_backend.load(std::memory_order_relaxed);
}

float relative_error(float a, float b) {
    constexpr float LARGEST = std::numeric_limits<float>::max();
    constexpr float SMALL = 0.001f;
    if (std::isnan(a) || std::isnan(b)) {
        return LARGEST;
    }
    float fa = std::fabs(a);
    float fb = std::fabs(b);
    // Opposite signs count only when both magnitudes exceed 0.001, so noise around zero passes:
    // 0.0005 against -0.0005 gives 0.
    if (fa > SMALL && fb > SMALL && (a < 0.0f) != (b < 0.0f)) {
        return LARGEST;
    }
    // The floor keeps the divisor away from zero. For 0.5 against 0.4 the result is 0.1 / 0.4 =
    // 0.25.
    fa = std::max(fa, SMALL);
    fb = std::max(fb, SMALL);
    return std::fabs(fa - fb) / std::min(fa, fb);
}

NetResult evaluate(const GameHistory& history, bool random_symmetry, int symmetry, bool skip_lookup) {
    if (history.board_size() != BOARD_SIZE) {
        return NetResult{};
    }
    const std::uint64_t hash = history.hash();
    NetResult result;
    // The key does not include the symmetry, so a hit may come from another one than asked for.
    // Two threads that miss together both run the back end.
    if (!skip_lookup && EvalCache::instance().lookup(hash, result)) {
        return result;
    }
    Backend* backend = current_backend();
    if (backend == nullptr) {
        throw std::logic_error("no network back end has been set up");
    }
    const int s =
        random_symmetry ? static_cast<int>(Rng::for_this_thread().bounded<NUM_SYMMETRIES>()) : symmetry;
    result = backend->evaluate_one(history, s);
    // Stored even when the lookup was skipped. If the hash is already cached the older result
    // stays there, while the caller still gets the new one.
    EvalCache::instance().insert(hash, result);
    return result;
}

std::string batch_summary(const Backend::PassCount& before) {
    Backend* backend = current_backend();
    if (backend == nullptr) {
        return "";
    }
    const Backend::PassCount now = backend->pass_count();
    const std::uint64_t passes = now.passes - before.passes;
    // Without passes there is no average to give, and the division below would be by zero.
    // Otherwise 30 positions in 4 passes print as 7.50.
    if (passes == 0) {
        return "";
    }
    char text[96];
    std::snprintf(text, sizeof(text), ", average batch %.2f in %llu passes",
                  static_cast<double>(now.positions - before.positions) / static_cast<double>(passes),
                  static_cast<unsigned long long>(passes));
    return text;
}

void time_evaluations(const GameHistory& history, int n, int threads) {
    Backend* backend = current_backend();
    const Backend::PassCount before = backend != nullptr ? backend->pass_count() : Backend::PassCount{};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<int> count{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    TaskGroup group(search_pool());
    for (int i = 0; i < threads; i++) {
        group.submit([&history, &count, &failure_lock, &failure, n] {
            // The test and the increment are separate, so a few more than n may run.
            try {
                while (count < n) {
                    count++;
                    evaluate(history, true, 0, true);
                }
            } catch (...) {
                // Stop the other tasks too: they share this frame's counter.
                count = n;
                std::lock_guard<std::mutex> hold(failure_lock);
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        });
    }
    // The tasks hold references to this function's locals, so they must all finish before it
    // returns or rethrows.
    group.wait_for_all();
    if (failure) {
        std::rethrow_exception(failure);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Can exceed n, by at most threads - 1 when n is positive: 100 evaluations on 4 tasks may end
    // at 103. The rate uses the real count.
    const int done = count.load();
    const int rate = seconds > 0.0 ? static_cast<int>(done / seconds) : 0;
    diag_printf("%5d evaluations in %5.2f seconds -> %d n/s%s\n", done, seconds, rate,
                batch_summary(before).c_str());
}

void print_policy_map(const GameHistory& history, const NetResult& result) {
    for (int y = BOARD_SIZE - 1; y >= 0; y--) {
        std::string line;
        for (int x = 0; x < BOARD_SIZE; x++) {
            int permille = 0;
            if (history.color_at(x, y) == EMPTY) {
                // Truncates: a prior of 0.0379 prints as 37. Occupied points print 0 whatever
                // their prior.
                permille = static_cast<int>(result.priors[y * BOARD_SIZE + x] * 1000.0f);
            }
            char field[16];
            std::snprintf(field, sizeof(field), "%3d ", permille);
            line += field;
        }
        diag_printf("%s\n", line.c_str());
    }
    diag_printf("pass: %d\n", static_cast<int>(result.pass_prior * 1000.0f));
    diag_printf("winrate: %f\n", static_cast<double>(result.winrate));
}

}  // namespace NeuralNet
