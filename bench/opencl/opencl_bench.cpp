// Speed of the device path next to the host path in the same run: whole evaluations
// (convolutions plus heads) of 6x64 and 10x128 networks on the first OpenCL device
// and with host BLAS, and the tuned batched product against cblas_sgemm on the same
// 16 products. The tuning is made once in build/bench-opencl and loaded afterwards.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "network/cpu_forward.h"
#include "network/heads.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/cl_context.h"
#include "opencl/cl_network.h"
#include "opencl/cl_thread_data.h"
#include "opencl/device_backend.h"
#include "opencl/gemm_launch.h"
#include "opencl/gemm_tuner.h"
#include "opencl/kernel_sources.h"

namespace {

struct Size {
    int blocks;
    int filters;
};

constexpr Size SIZES[] = {{6, 64}, {10, 128}};
constexpr int TILES = 100;
constexpr int BATCHES = 16;

std::string size_name(const Size& s) {
    return std::to_string(s.blocks) + "x" + std::to_string(s.filters);
}

// One device context (tuned for the channel count) and network per size.
struct DeviceNet {
    // Declared before the network, which is built on this context, so that the network is
    // destroyed first.
    std::unique_ptr<ClContext> cl;
    std::unique_ptr<ClNetwork> network;
    NetWeightsRecord weights;
    // Build options of the tuned product kernel, taken from the tuning file; empty if no line
    // there matches.
    std::string tuning;
};
// Keyed by filter count, so two entries of SIZES may not share one. main fills the map before the
// benchmarks start, and their threads then only look entries up.
std::map<int, DeviceNet> nets;

// Planes of zeros and ones, about one in three set. The fixed seed gives the device and the host
// the same input.
std::vector<float> test_input() {
    std::mt19937 rng(5);
    std::vector<float> input(INPUT_PLANES * NUM_INTERSECTIONS);
    for (float& v : input) {
        v = static_cast<float>(rng() % 3 == 0);
    }
    return input;
}

void bench_device(benchmark::State& state, Size size) {
    auto& net = nets.at(size.filters);
    // A thread's OpenCL record serves one context at a time.
    cl_thread_data().clear();
    const auto input = test_input();
    // The device pass fills the raw planes of both heads, which finish_heads then turns into a
    // result on the host. That step is inside the timed loop, so both paths are measured over the
    // same work.
    std::vector<float> policy(POLICY_CHANNELS * NUM_INTERSECTIONS), value(NUM_INTERSECTIONS);
    // The first pass on a thread creates its queue, kernels and buffers.
    net.network->forward(input, policy, value);
    for (auto _ : state) {
        net.network->forward(input, policy, value);
        benchmark::DoNotOptimize(NeuralNet::finish_heads(policy, value, 0, net.weights));
    }
    // Leaves nothing of this context behind for the next benchmark on the same thread, which may
    // use the context of another size.
    cl_thread_data().clear();
    // Summed over the threads: the throughput of all of them together.
    state.counters["evals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void bench_host(benchmark::State& state, Size size) {
    const auto& weights = nets.at(size.filters).weights;
    const auto input = test_input();
    // Each thread has its own output buffers; only the weights are shared, and they are just read.
    std::vector<float> policy, value;
    for (auto _ : state) {
        CpuForward::run(input, policy, value, weights);
        benchmark::DoNotOptimize(NeuralNet::finish_heads(policy, value, 0, weights));
    }
    // Summed over the threads: the throughput of all of them together.
    state.counters["evals/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each of the channels x TILES output values takes channels multiplications and as many additions,
// in each of the 16 products. For 64 channels that is 2 * 64 * 100 * 64 * 16 = 13,107,200
// operations.
double product_flops(int channels) {
    return 2.0 * channels * TILES * channels * BATCHES;
}

// The tuned kernel on the 16 products, timed by the device's own profiling as the
// tuner times it.
void bench_device_products(benchmark::State& state, int channels) {
    auto& net = nets.at(channels);
    auto& cl = *net.cl;
    cl::Program program(cl.context, std::string(kernel_sources::XGEMM_BATCHED));
    // The tuning is added to the context's general options, so the kernel is compiled with the
    // parameters found for this size. An empty tuning string adds nothing.
    program.build(std::vector<cl::Device>{cl.device}, (cl.build_options + " " + net.tuning).c_str());
    cl::Kernel kernel(program, "XgemmBatched");
    // The buffers below take their sizes from the plan's m, n and k, not from channels and TILES,
    // so that they match what the kernel is launched with. The GFLOPS counter keeps to the plain
    // sizes, so any padding in the plan would not count as work.
    const GemmLaunch launch = plan_gemm(cl.tiles(), channels, TILES, channels, BATCHES);
    std::vector<float> a(BATCHES * launch.m * launch.k, 0.25f), b(BATCHES * launch.k * launch.n, 0.5f);
    // Sizes are in bytes, 4 to a float. The host data is copied when the buffer is created, so the
    // vectors are not read again later.
    cl::Buffer abuf(cl.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, a.size() * 4, a.data());
    cl::Buffer bbuf(cl.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, b.size() * 4, b.data());
    cl::Buffer cbuf(cl.context, CL_MEM_READ_WRITE, BATCHES * launch.m * launch.n * 4);
    set_gemm_arguments(kernel, launch, abuf, bbuf, cbuf);
    // Without the profiling flag the event times read in the loop would not be available.
    cl::CommandQueue queue(cl.context, cl.device, CL_QUEUE_PROFILING_ENABLE);
    queue.enqueueNDRangeKernel(kernel, cl::NullRange, launch.global,
                               launch.local);  // compiles for these sizes
    // Waits for the warm-up launch, so that it cannot overlap the first timed one.
    queue.finish();
    for (auto _ : state) {
        cl::Event event;
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, launch.global, launch.local, nullptr, &event);
        // The start and end times can be read only once the command has completed.
        event.wait();
        const auto start = event.getProfilingInfo<CL_PROFILING_COMMAND_START>();
        const auto end = event.getProfilingInfo<CL_PROFILING_COMMAND_END>();
        // Profiling times are in nanoseconds and the library wants seconds. Only the run on the
        // device counts, not the time in the queue: 250,000 ns become 0.00025 s, which at 64
        // channels makes about 52.4 GFLOPS.
        state.SetIterationTime(static_cast<double>(end - start) * 1e-9);
    }
    state.counters["GFLOPS"] =
        benchmark::Counter(product_flops(channels) * 1e-9 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The same 16 products with host BLAS; threads 0 leaves OpenBLAS its own default.
void bench_blas_products(benchmark::State& state, int channels, int threads) {
    const int m = channels, k = channels;
    std::vector<float> a(BATCHES * m * k, 0.25f), b(BATCHES * k * TILES, 0.5f), c(BATCHES * m * TILES);
    const int default_threads = openblas_get_num_threads();
    if (threads > 0) {
        openblas_set_num_threads(threads);
    }
    for (auto _ : state) {
        for (int batch = 0; batch < BATCHES; batch++) {
            // With row-major storage and the first matrix transposed, a is k x m with rows of m
            // values, b is k x TILES and c is m x TILES. Beta 0 overwrites c, so nothing adds up
            // from one iteration to the next.
            cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, m, TILES, k, 1.0f, &a[batch * m * k], m,
                        &b[batch * k * TILES], TILES, 0.0f, &c[batch * m * TILES], TILES);
        }
        benchmark::DoNotOptimize(c.data());
    }
    // The thread count is a setting of the whole process, so the value found on entry is put back
    // for the benchmarks that follow.
    openblas_set_num_threads(default_threads);
    state.counters["GFLOPS"] =
        benchmark::Counter(product_flops(channels) * 1e-9 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// The best repetition of every benchmark (or the median, when only aggregates are
// reported): its rate counter.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool repetition = run.run_type == Run::RT_Iteration;
            // A run that failed is left out, so its name yields 0 in the summary unless another
            // run of it succeeded.
            if (run.error_occurred || (!repetition && run.aggregate_name != "median")) {
                continue;
            }
            const std::string name = run.run_name.str();
            // A benchmark here sets just one of these two counters, so one map keyed by name can
            // hold both kinds of rate.
            for (const char* counter : {"evals/s", "GFLOPS"}) {
                const auto found = run.counters.find(counter);
                if (found != run.counters.end() && (!repetition || found->second.value > best[name])) {
                    best[name] = found->second.value;
                }
            }
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    // An unknown name gives 0 and adds no entry, so benchmarks left out by a filter show as 0 in
    // the tables.
    double get(const std::string& name) const {
        const auto found = best.find(name);
        return found == best.end() ? 0.0 : found->second;
    }
    std::map<std::string, double> best;
};

// A missing divisor gives 0 in place of infinity: 120 over 40 is 3, 120 over 0 is 0.
double ratio(double a, double b) {
    return b > 0.0 ? a / b : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // As in the engine: host BLAS on the calling thread alone.
    openblas_set_num_threads(1);
    const auto work_dir = std::filesystem::path(RAVELIN_BUILD_DIR) / "bench-opencl";
    std::filesystem::create_directories(work_dir);
    // The tuning file is opened by its bare name further down, so the directory has to change
    // before the first context is set up.
    std::filesystem::current_path(work_dir);
    for (const Size& s : SIZES) {
        DeviceNet net;
        net.weights = NeuralNet::random_weights({s.blocks, s.filters, 1, 42});
        NeuralNet::prepare_weights(net.weights);
        net.cl = std::make_unique<ClContext>();
        cl_thread_data().clear();
        // The order matters from here on: the context is set up for this filter count, the network
        // is built on it, and only then can the weights be uploaded.
        net.cl->initialize(s.filters, {}, true);
        net.network = std::make_unique<ClNetwork>(*net.cl);
        // upload_weights is handed only the network, so the global record is set first. It holds
        // the last size after the loop; the benchmarks therefore use the copy kept in each entry.
        NetWeights = net.weights;
        NeuralNet::upload_weights(*net.network);
        // The tuning the context was built with: this device's line for the size.
        std::ifstream file(TUNING_FILE_NAME);
        GemmTuner tuner(*net.cl, net.cl->context, net.cl->device);
        // Stops at the first line that matches this device and size, since the tuning is then no
        // longer empty.
        for (std::string line; net.tuning.empty() && std::getline(file, line);) {
            net.tuning = tuner.match_line(line, s.filters, s.filters);
        }
        // Moving the entry leaves the context where it is on the heap, so the network built on it
        // stays valid.
        nets.emplace(s.filters, std::move(net));
    }
    cl_thread_data().clear();

    for (const Size& s : SIZES) {
        const std::string name = size_name(s);
        // Device and host are registered in turn for each thread count, so that the two figures of
        // one ratio are measured close together.
        for (const int threads : {1, 2}) {
            benchmark::RegisterBenchmark(("device/" + name).c_str(), bench_device, s)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("host/" + name).c_str(), bench_host, s)
                ->Threads(threads)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Size& s : SIZES) {
        const std::string m = std::to_string(s.filters);
        // Manual time makes the library use the times given to SetIterationTime. It also adds
        // "/manual_time" to the reported name, which the summary has to look up.
        benchmark::RegisterBenchmark(("products/device/" + m).c_str(), bench_device_products, s.filters)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("products/blas1/" + m).c_str(), bench_blas_products, s.filters, 1)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("products/blas/" + m).c_str(), bench_blas_products, s.filters, 0)
            ->Unit(benchmark::kMicrosecond);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    std::printf("\nEvaluations per second (convolutions and heads), device over host:\n");
    std::printf("%-8s %8s %12s %12s %8s\n", "net", "threads", "device", "host", "ratio");
    for (const Size& s : SIZES) {
        const std::string name = size_name(s);
        for (const int threads : {1, 2}) {
            // The library appends the kind of time and the thread count to the registered name, so
            // the look-up key is, for example, "device/6x64/real_time/threads:2".
            const std::string suffix = "/real_time/threads:" + std::to_string(threads);
            const double device = collector.get("device/" + name + suffix);
            const double host = collector.get("host/" + name + suffix);
            std::printf("%-8s %8d %12.1f %12.1f %8.2f\n", name.c_str(), threads, device, host,
                        ratio(device, host));
        }
    }
    std::printf("\nGFLOPS on the 16 products of one convolution (M = K, N = 100):\n");
    std::printf("%-5s %10s %12s %8s %12s %8s  %s\n", "M=K", "tuned", "BLAS 1 thr", "ratio", "BLAS all",
                "ratio", "tuning");
    for (const Size& s : SIZES) {
        const std::string m = std::to_string(s.filters);
        const double device = collector.get("products/device/" + m + "/manual_time");
        // These were registered with neither a special clock nor a thread count, so their names
        // carry no suffix.
        const double blas1 = collector.get("products/blas1/" + m);
        const double blas = collector.get("products/blas/" + m);
        std::printf("%-5d %10.1f %12.1f %8.2f %12.1f %8.2f %s\n", s.filters, device, blas1,
                    ratio(device, blas1), blas, ratio(device, blas), nets.at(s.filters).tuning.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
