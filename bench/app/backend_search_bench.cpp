// Visits per second of whole searches at 1, 4 and 8 threads through the evaluation front,
// once with every evaluation on the OpenCL device (the default) and once with the host back end of
// --cpu-only, interleaved in one run, on a random 6x96 network (another with --net BLOCKSxFILTERS). The
// host back end runs twice: one thread per pass, and each pass shared by the threads --cpu-only gives it by
// default (the cores the search threads leave over). The device is tuned once in build/bench-backends and
// the tuning loaded afterwards. The summary gives the host's rates over the device's per thread count and
// each back end's speed-up from one thread.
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

// How each search evaluates: on the device, on the host one thread a pass, on the host with
// passes shared out.
enum Mode { OPENCL, CPU_ONE_LANE, CPU_SHARED, MODES };
const char* const MODE_NAMES[] = {"opencl", "cpu_only/one_lane", "cpu_only"};

std::map<int, std::map<int, double>> rates;  // by mode, then threads
Backend* device_backend = nullptr;
std::unique_ptr<HostBackend> one_lane_backend;
std::map<int, std::unique_ptr<HostBackend>> shared_backends;  // by threads
SearchParams search_params;

Backend* backend_for(int mode, int threads) {
    switch (mode) {
        case OPENCL:
            return device_backend;
        case CPU_ONE_LANE:
            return one_lane_backend.get();
        default:
            return shared_backends.at(threads).get();
    }
}

void bench_search(benchmark::State& state, int mode, int threads) {
    search_params.threads = threads;
    long long visits = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Every search evaluates its own positions: the cache starts empty.
        NeuralNet::use_backend(backend_for(mode, threads));
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        game.make_text_move("b", "q16");
        Searcher searcher(game, search_params);
        searcher.search_for_move(WHITE, SearchFlags::Normal);
        visits += searcher.playout_count();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["visits/s"] = benchmark::Counter(static_cast<double>(visits), benchmark::Counter::kIsRate);
    double& best = rates[mode][threads];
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
    one_lane_backend = std::make_unique<HostBackend>(NetWeights);
    for (const int threads : THREADS) {
        shared_backends[threads] =
            std::make_unique<HostBackend>(NetWeights, NeuralNet::host_lanes_for(threads));
    }
    set_diagnostics_quiet(true);

    for (const int threads : THREADS) {
        for (int mode = 0; mode < MODES; ++mode) {
            const std::string name = std::string(MODE_NAMES[mode]) + "/threads:" + std::to_string(threads);
            benchmark::RegisterBenchmark(("search/" + name).c_str(), bench_search, mode, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MinTime(2.0);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();

    std::printf("\n%dx%d, %d visits a search; best visits/s of the run\n", blocks, filters,
                search_params.visits);
    std::printf("%8s %10s %12s %10s %12s %10s %6s\n", "threads", "opencl", "cpu 1 lane", "/opencl",
                "cpu-only", "/opencl", "lanes");
    for (const int threads : THREADS) {
        const double device = rates[OPENCL][threads];
        const double one = rates[CPU_ONE_LANE][threads], shared = rates[CPU_SHARED][threads];
        std::printf("%8d %10.1f %12.1f %9.2fx %12.1f %9.2fx %6d\n", threads, device, one,
                    device > 0.0 ? one / device : 0.0, shared, device > 0.0 ? shared / device : 0.0,
                    shared_backends.at(threads)->lanes());
    }
    for (int mode = 0; mode < MODES; ++mode) {
        const auto& by = rates[mode];
        const auto single = by.find(1);
        if (single != by.end() && single->second > 0.0) {
            std::printf("%-18s speed-up from 1 thread:", MODE_NAMES[mode]);
            for (const auto& [threads, rate] : by) {
                std::printf("  %d: %.2fx", threads, rate / single->second);
            }
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
