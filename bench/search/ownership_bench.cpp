// Time of the ownership estimate and dead-stone judgement (the default 512 playouts) on
// finished positions of professional games, on 1, 2 and 4 threads, and of one playout
// count on an empty board, the slowest case the search can meet. Ratios to one thread of
// the same run are printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "core/rng.h"
#include "board/zobrist.h"
#include "search/end_positions.h"
#include "search/final_status.h"
#include "search/ownership.h"
#include "core/worker_pool.h"
#include "support/fastest_run.h"

namespace {

constexpr int POOL_THREADS = 4;

void start_machinery() {
    static std::once_flag once;
    std::call_once(once, [] {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        for (int i = 0; i < POOL_THREADS; i++) {
            search_pool().spawn_worker([] {});
        }
    });
}

const GameHistory& finished_position() {
    static const GameHistory game =
        read_end_positions(RAVELIN_SOURCE_DIR "/tests/search/fixtures/end_positions.txt").front().game();
    return game;
}

void bench_final_status(benchmark::State& state, int threads) {
    start_machinery();
    for (auto _ : state) {
        benchmark::DoNotOptimize(final_status(finished_position(), threads).score);
    }
}

void bench_empty_board(benchmark::State& state, int threads) {
    start_machinery();
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    OwnershipOptions options;
    options.threads = threads;
    for (auto _ : state) {
        benchmark::DoNotOptimize(estimate_ownership(game, options).owner[0]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Interleaved, so that other load on the machine hits every thread count alike.
    for (int threads : {1, 4, 2, 1, 4}) {
        const std::string name = "final_status/finished_game/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), bench_final_status, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (int threads : {1, 4}) {
        const std::string name = "ownership/empty_board/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), bench_empty_board, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    FastestRunReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto one = reporter.seconds.find("final_status/finished_game/threads:1");
    const auto four = reporter.seconds.find("final_status/finished_game/threads:4");
    if (one != reporter.seconds.end() && four != reporter.seconds.end()) {
        std::printf("\nFinished game: %.1f ms on 1 thread, %.1f ms on 4 (%.2fx)\n", 1e3 * one->second,
                    1e3 * four->second, one->second / four->second);
    }
    benchmark::Shutdown();
    return 0;
}
