// Speed of the host forward pass for three network sizes, measured next to the bare
// cblas_sgemm calls of the same convolutions (16 per convolution, beta 0, one thread).
// The summary gives evaluations per second, the share of the pass's time its matrix
// products alone would take (100% means the rest costs nothing) and the throughput of
// eight threads running passes at once over that of one, and the speed-up of one pass shared
// by a team of 2, 4 and 8 threads.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "network/cpu_forward.h"
#include "network/random_weights.h"
#include "network/winograd_kernels.h"
#include "support/fastest_run.h"

namespace {

struct Size {
    int blocks;
    int filters;
};

constexpr Size SIZES[] = {{6, 64}, {6, 96}, {10, 128}};
constexpr int PARALLEL = 8;
constexpr int LANES[] = {2, 4, 8};

std::string size_name(const Size& s) {
    return std::to_string(s.blocks) + "x" + std::to_string(s.filters);
}

void bench_pass(benchmark::State& state, Size size, int lanes) {
    NetWeightsRecord weights = NeuralNet::random_weights({size.blocks, size.filters, 1, 42});
    NeuralNet::prepare_weights(weights);
    std::mt19937 rng(5);
    std::vector<float> input(INPUT_PLANES * NUM_INTERSECTIONS);
    for (float& v : input) {
        v = static_cast<float>(rng() % 3 == 0);
    }
    std::vector<float> policy, value;
    LaneTeam team(lanes);
    for (auto _ : state) {
        CpuForward::run(input, policy, value, weights, best_kernels(), lanes > 1 ? &team : nullptr);
        benchmark::DoNotOptimize(policy.data());
        benchmark::DoNotOptimize(value.data());
    }
    state.counters["evals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The 16 products of one convolution with the given input channels, nothing else.
void bench_products(benchmark::State& state, int in, int out) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> u(static_cast<std::size_t>(WINOGRAD_ALPHA) * in * out);
    std::vector<float> v(static_cast<std::size_t>(WINOGRAD_ALPHA) * in * WINOGRAD_TILES);
    std::vector<float> m(static_cast<std::size_t>(WINOGRAD_ALPHA) * out * WINOGRAD_TILES);
    for (float& x : u) x = uniform(rng);
    for (float& x : v) x = uniform(rng);
    for (auto _ : state) {
        for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, out, WINOGRAD_TILES, in, 1.0f,
                        u.data() + static_cast<std::size_t>(k) * in * out, out,
                        v.data() + static_cast<std::size_t>(k) * in * WINOGRAD_TILES, WINOGRAD_TILES, 0.0f,
                        m.data() + static_cast<std::size_t>(k) * out * WINOGRAD_TILES, WINOGRAD_TILES);
        }
        benchmark::DoNotOptimize(m.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // As in the engine: every BLAS call on the calling thread alone.
    openblas_set_num_threads(1);
    for (const Size& s : SIZES) {
        const std::string name = size_name(s);
        benchmark::RegisterBenchmark(("pass/" + name).c_str(), bench_pass, s, 1)
            ->Unit(benchmark::kMillisecond);
        // Eight threads at once, each on its own buffers, as eight search threads run them.
        benchmark::RegisterBenchmark(("pass8/" + name).c_str(), bench_pass, s, 1)
            ->Threads(PARALLEL)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        for (const int lanes : LANES) {
            benchmark::RegisterBenchmark(("lanes/" + name + "/" + std::to_string(lanes)).c_str(), bench_pass,
                                         s, lanes)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("products/" + name + "/tower").c_str(), bench_products, s.filters,
                                     s.filters)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("products/" + name + "/input").c_str(), bench_products, INPUT_PLANES,
                                     s.filters)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    FastestRunReporter collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nhost kernels: %s\n", best_kernels().name);
    std::printf("%-8s %10s %14s %14s %12s %14s %24s\n", "net", "evals/s", "pass ms", "products ms",
                "in products", "8 threads", "one pass on 2 / 4 / 8");
    for (const Size& s : SIZES) {
        const std::string name = size_name(s);
        const auto pass = collector.seconds.find("pass/" + name);
        const auto tower = collector.seconds.find("products/" + name + "/tower");
        const auto input = collector.seconds.find("products/" + name + "/input");
        if (pass == collector.seconds.end() || tower == collector.seconds.end() ||
            input == collector.seconds.end()) {
            continue;
        }
        // One pass: the input convolution and two tower convolutions per block.
        const double products = input->second + 2.0 * s.blocks * tower->second;
        // The threaded time is the wall time over the passes of all threads together.
        const auto parallel = collector.seconds.find("pass8/" + name);
        const double speedup = parallel == collector.seconds.end() ? 0.0 : pass->second / parallel->second;
        std::printf("%-8s %10.1f %14.3f %14.3f %11.1f%% %13.2fx    ", name.c_str(), 1.0 / pass->second,
                    pass->second * 1e3, products * 1e3, 100.0 * products / pass->second, speedup);
        for (const int lanes : LANES) {
            const auto shared = collector.seconds.find("lanes/" + name + "/" + std::to_string(lanes));
            std::printf(" %6.2fx", shared == collector.seconds.end() ? 0.0 : pass->second / shared->second);
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
