// Visits per second of whole searches at 1, 4 and 8 threads through the evaluation front,
// once with every evaluation on the OpenCL device (the default) and once with the host back end of
// --cpu-only, interleaved in one run, on a random 6x96 network (another with --net BLOCKSxFILTERS). The
// device is tuned once in build/bench-backends and the tuning loaded afterwards. The summary gives the host's
// rate over the device's per thread count and each back end's speed-up from one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/console.h"
#include "core/rng.h"
#include "core/worker_pool.h"
#include "network/eval_cache.h"
#include "network/host_backend.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/device_backend.h"
#include "search/searcher.h"

namespace {

constexpr int THREADS[] = {1, 4, 8};
constexpr int CACHE_CAPACITY = 150000;

std::map<bool, std::map<int, double>> rates;  // by cpu_only, then threads
Backend* device_backend = nullptr;
std::unique_ptr<HostBackend> host_backend;
SearchParams search_params;

void bench_search(benchmark::State& state, bool cpu_only, int threads) {
    search_params.threads = threads;
    long long visits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Every search evaluates its own positions: the cache starts empty.
        NeuralNet::use_backend(cpu_only ? host_backend.get() : device_backend);
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        game.make_text_move("b", "q16");
        Searcher searcher(game, search_params);
        searcher.search_for_move(WHITE, SearchFlags::Normal);
        visits += searcher.playout_count();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["visits/s"] = benchmark::Counter(static_cast<double>(visits), benchmark::Counter::kIsRate);
    double& best = rates[cpu_only][threads];
    best = std::max(best, static_cast<double>(visits) / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 6, filters = 96;
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], "--net=", 6) == 0 &&
            std::sscanf(argv[i] + 6, "%dx%d", &blocks, &filters) != 2) {
            std::fprintf(stderr, "--net=BLOCKSxFILTERS\n");
            return 2;
        }
    }
    const auto work_dir = std::filesystem::path(RAVELIN_BUILD_DIR) / "bench-backends";
    std::filesystem::create_directories(work_dir);
    std::filesystem::current_path(work_dir);
    const std::string net = "net-" + std::to_string(blocks) + "x" + std::to_string(filters) + ".txt";
    if (!NeuralNet::write_random_weights_file(net, {blocks, filters, 1, 42}, false)) {
        std::fprintf(stderr, "cannot write %s\n", net.c_str());
        return 1;
    }

    Rng keys(5489);
    fill_zobrist_keys(keys);
    for (int i = 0; i < THREADS[std::size(THREADS) - 1]; i++) {
        search_pool().spawn_worker([] {});
    }
    search_params.time.timemanage = TimeManageMode::OFF;
    search_params.visits = 400;
    EvalCache::instance().set_capacity(CACHE_CAPACITY);
    // The device is set up (and tuned) once; each search then picks its back end.
    NeuralNet::setup(net, DeviceParams{});
    device_backend = NeuralNet::current_backend();
    host_backend = std::make_unique<HostBackend>(NetWeights);
    set_diagnostics_quiet(true);

    for (const int threads : THREADS) {
        for (const bool cpu_only : {false, true}) {
            const std::string name =
                std::string(cpu_only ? "cpu_only" : "opencl") + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(("search/" + name).c_str(), bench_search, cpu_only, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%dx%d, %d visits a search; best visits/s of the run\n", blocks, filters,
                search_params.visits);
    std::printf("%8s %12s %12s %10s\n", "threads", "opencl", "cpu-only", "cpu/opencl");
    for (const int threads : THREADS) {
        const double device = rates[false][threads], host = rates[true][threads];
        std::printf("%8d %12.1f %12.1f %9.2fx\n", threads, device, host, device > 0.0 ? host / device : 0.0);
    }
    for (const bool cpu_only : {false, true}) {
        const auto& by = rates[cpu_only];
        const auto one = by.find(1);
        if (one != by.end() && one->second > 0.0) {
            std::printf("%-9s speed-up from 1 thread:", cpu_only ? "cpu-only" : "opencl");
            for (const auto& [threads, rate] : by) {
                std::printf("  %d: %.2fx", threads, rate / one->second);
            }
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
