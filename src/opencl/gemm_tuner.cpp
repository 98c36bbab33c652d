/*
 * Searches a grid of XgemmBatched parameters by timing candidates on the device, and keeps the
 * winner as a string of -D options in a text file. load_or_tune scans that file through match_line
 * first and falls back to tune, then store. tune numbers the grid with decode, drops what is_valid
 * or the caller's filter refuses, launches the rest and compares their output with a CPU product
 * from cblas_sgemm. The option string links the parts: it goes to the kernel build, into the file
 * and back out, and is parsed only when a filter has to judge a stored line.
 */
#include "opencl/gemm_tuner.h"

#include <cblas.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/atomic_file.h"
#include "core/console.h"
#include "core/rng.h"
#include "opencl/cl_context.h"
#include "opencl/gemm_launch.h"
#include "opencl/kernel_sources.h"

// A relative name, so the file is looked up in the process's working directory.
const char* const TUNING_FILE_NAME = "ravelin_opencl_tuning";

namespace {

// The value is also written into each stored line, so changing it makes older lines stop matching.
// The factor 32.0 in tune is twice this number and has to follow it.
constexpr int BATCHES = 16;  // one product per Winograd tile position

// Exact powers stay as they are. For 100, log2 is about 6.64, which rounds up to 7 and gives 128.
std::size_t next_power_of_two(std::size_t x) {
    return static_cast<std::size_t>(std::pow(2.0, std::ceil(std::log2(static_cast<double>(x)))));
}

// Test data whose value depends on (row XOR column), so that a square matrix reads the
// same whether it is taken row by row or column by column.
void fill(std::vector<float>& x, int rows, int cols, std::size_t rows_pad, std::size_t cols_pad) {
    // The vector must hold at least BATCHES * rows_pad * cols_pad values; any elements beyond that
    // keep their old contents.
    for (int b = 0; b < BATCHES; b++) {
        for (std::size_t j = 0; j < cols_pad; j++) {
            for (std::size_t i = 0; i < rows_pad; i++) {
                const std::size_t at = b * rows_pad * cols_pad + j * rows_pad + i;
                // Padding has to be zero because the kernel sums over the padded K: zero terms
                // there leave the valid results unchanged.
                if (j < static_cast<std::size_t>(cols) && i < static_cast<std::size_t>(rows)) {
                    // The remainder keeps the sign of the dividend, so values run from -0.50 to
                    // 0.99: XOR 0 in batch 0 gives -50 and thus -0.5, while XOR 200 gives 150 %
                    // 100 = 50 and thus 0.5. Adding b makes the batches differ, so a result taken
                    // from the wrong batch shows up as an error.
                    const long v = (static_cast<long>(j ^ i) + b - 50) % 100;
                    x[at] = static_cast<float>(v) * 0.01f;
                } else {
                    x[at] = 0.0f;
                }
            }
        }
    }
}

// Mean squared difference over the valid M x N results of every batch; the device
// stores batch b as Np x Mp, element (m, n) at n * Mp + m.
float result_error(const std::vector<float>& reference, const std::vector<float>& device, int M, int N,
                   std::size_t Mp, std::size_t Np) {
    float error = 0.0f;
    for (int b = 0; b < BATCHES; b++) {
        for (int m = 0; m < M; m++) {
            for (int n = 0; n < N; n++) {
                // The reference has no padding and keeps n running fastest, as cblas_sgemm wrote
                // it in row-major order.
                const float r =
                    reference[static_cast<std::size_t>(b) * M * N + static_cast<std::size_t>(m) * N + n];
                const float d = device[b * Mp * Np + n * Mp + m];
                error += (r - d) * (r - d);
            }
        }
    }
    // The divisor is M * N without the batch count, so the errors of the 16 batches add up before
    // tune compares them with its threshold.
    return error / static_cast<float>(M * N);
}

// The tiles of a stored tuning string, when it names them all with positive values.
bool tiles_of_text(const std::string& tuning, GemmTiles& tiles) {
    GemmConfig config;
    std::istringstream tokens(tuning);
    std::string token;
    while (tokens >> token) {
        // For "-DMWG=32" the sign is at position 5, so the name is the 3 characters from position
        // 2 and the value is what follows the sign. A repeated name keeps its last value.
        const auto equals = token.find('=');
        if (token.rfind("-D", 0) != 0 || equals == std::string::npos) {
            return false;
        }
        try {
            const long value = std::stol(token.substr(equals + 1));
            // Zero is accepted at this point because switches such as STRM and STRN may be 0; the
            // tile values are checked for zero separately below.
            if (value < 0 || value > 1024) {
                return false;
            }
            config[token.substr(2, equals - 2)] = static_cast<unsigned>(value);
        } catch (const std::exception&) {
            return false;
        }
    }
    // plan_gemm divides by MWG and NWG and pads to multiples of the tiles and vector widths, so a
    // missing or zero value must not get through.
    for (const char* name : {"MWG", "NWG", "KWG", "VWM", "VWN", "MDIMC", "NDIMC"}) {
        if (config.count(name) == 0 || config[name] == 0) {
            return false;
        }
    }
    // The output is written only on success; after a false return the caller's tiles are
    // unchanged.
    tiles = tiles_of(config);
    return true;
}

std::vector<std::string> split_fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream stream(line);
    while (std::getline(stream, field, ';')) {
        fields.push_back(field);
    }
    // getline drops an empty last field after a trailing separator; keep it counted.
    if (!line.empty() && line.back() == ';') {
        fields.emplace_back();
    }
    return fields;
}

}  // namespace

// The ClContext is held by reference and must outlive the tuner, which reads its parameters, build
// options and device key later.
GemmTuner::GemmTuner(ClContext& cl, cl::Context context, cl::Device device)
    : cl_(cl), context_(std::move(context)), device_(std::move(device)) {}

// The order of the rows fixes the number of each configuration. The four single-valued switches
// add nothing to the count, which is 11664 combinations before is_valid thins them out.
const GemmSpace& GemmTuner::normal_space() {
    static const GemmSpace space = {
        {"MWG", {16, 32, 64}},
        {"NWG", {16, 32, 64}},
        {"KWG", {16, 32}},
        {"MDIMC", {8, 16, 32}},
        {"NDIMC", {8, 16, 32}},
        {"MDIMA", {8, 16, 32}},
        {"NDIMB", {8, 16, 32}},
        {"KWI", {2, 8}},
        {"VWM", {2, 4}},
        {"VWN", {2, 4}},
        {"STRM", {0}},
        {"STRN", {0}},
        {"SA", {1}},
        {"SB", {1}},
    };
    return space;
}

// Widens the vector widths and frees the four switches, which raises the count to 746496
// combinations; tune therefore tries only a sample of the valid ones.
const GemmSpace& GemmTuner::full_space() {
    static const GemmSpace space = {
        {"MWG", {16, 32, 64}},  {"NWG", {16, 32, 64}},  {"KWG", {16, 32}},      {"MDIMC", {8, 16, 32}},
        {"NDIMC", {8, 16, 32}}, {"MDIMA", {8, 16, 32}}, {"NDIMB", {8, 16, 32}}, {"KWI", {2, 8}},
        {"VWM", {1, 2, 4, 8}},  {"VWN", {1, 2, 4, 8}},  {"STRM", {0, 1}},       {"STRN", {0, 1}},
        {"SA", {0, 1}},         {"SB", {0, 1}},
    };
    return space;
}

std::size_t GemmTuner::space_size(const GemmSpace& space) {
    std::size_t total = 1;
    for (const auto& parameter : space) {
        // One empty candidate list makes the total 0, and then tune's loop never reaches decode,
        // which would divide by that list's size.
        total *= parameter.second.size();
    }
    return total;
}

GemmConfig GemmTuner::decode(const GemmSpace& space, std::size_t index) {
    GemmConfig config;
    for (const auto& parameter : space) {
        const auto& values = parameter.second;
        // The index is read as a number with one digit per parameter, each in the base of its list
        // length. In the normal space, index 4 gives MWG 4 % 3 = 1, so 32, and carries 4 / 3 = 1
        // to NWG, also 32; the remaining parameters take their first value.
        config[parameter.first] = values[index % values.size()];
        index /= values.size();
    }
    return config;
}

// Filters on the host what the kernel source would reject with #error, saving a build for each.
// KWG % KWI is not tested here because both spaces only pair KWI 2 or 8 with KWG 16 or 32, which
// always divides evenly.
bool GemmTuner::is_valid(const GemmConfig& p, bool normal) {
    const unsigned mwg = p.at("MWG"), nwg = p.at("NWG"), kwg = p.at("KWG");
    const unsigned mdimc = p.at("MDIMC"), ndimc = p.at("NDIMC");
    const unsigned mdima = p.at("MDIMA"), ndimb = p.at("NDIMB");
    const unsigned vwm = p.at("VWM"), vwn = p.at("VWN");
    // Each item must own a whole number of vectors: MWG = 16 with MDIMC = 8 and VWM = 4 fails,
    // since 16 is not a multiple of 32.
    if (mwg % (mdimc * vwm) != 0 || nwg % (ndimc * vwn) != 0) {
        return false;
    }
    if (mwg % (mdima * vwm) != 0 || nwg % (ndimb * vwn) != 0) {
        return false;
    }
    // The items that copy a tile into local memory are regrouped as MDIMA by (MDIMC * NDIMC) /
    // MDIMA, and the second number must divide KWG. With MDIMC = NDIMC = 32 and MDIMA = 8 it is
    // 128, which no KWG in the lists can meet. The test applies even when SA or SB is 0.
    if (kwg % ((mdimc * ndimc) / mdima) != 0 || kwg % ((mdimc * ndimc) / ndimb) != 0) {
        return false;
    }
    // The normal search keeps the copy shape equal to the compute shape and treats A and B alike,
    // which leaves far fewer candidates.
    if (normal && (mdimc != mdima || ndimc != ndimb || p.at("SA") != p.at("SB"))) {
        return false;
    }
    return true;
}

std::string GemmTuner::tuning_string(const GemmConfig& config) {
    std::string text;
    for (const auto& entry : config) {
        // Each option starts with a space, so the text can be appended to other build options. The
        // map keeps names sorted, so equal configurations give equal strings.
        text += " -D" + entry.first + "=" + std::to_string(entry.second);
    }
    return text;
}

std::string GemmTuner::display_string(const GemmConfig& config) {
    std::string text;
    for (const auto& entry : config) {
        if (!text.empty()) {
            text += " ";
        }
        text += entry.first + "=" + std::to_string(entry.second);
    }
    return text;
}

std::string GemmTuner::load_or_tune(int M, int K, int N, const Filter& filter) {
    std::ifstream file(TUNING_FILE_NAME);
    // The full tuner ignores stored results and always measures again.
    if (!cl_.params.full_tuner && file.is_open()) {
        std::string line;
        while (std::getline(file, line)) {
            const auto tuning = match_line(line, M, K, N);
            GemmTiles tiles;
            // Without a filter a stored string is used unparsed. With one, a line that cannot be
            // parsed is passed over just like a refused one, and later lines still get their
            // chance.
            if (!tuning.empty() && filter && (!tiles_of_text(tuning, tiles) || !filter(tiles))) {
                continue;
            }
            if (!tuning.empty()) {
                diag_printf("Loaded existing SGEMM tuning.\n");
                return tuning;
            }
        }
    }
    const auto tuning = tune(M, K, N, filter);
    // Reached only when tune succeeds, as it throws otherwise. The new line replaces an earlier
    // one for this size and device, including one the filter has just refused.
    store(M, K, tuning, N);
    return tuning;
}

std::string GemmTuner::tune(int M, int K, int N, const Filter& filter) {
    // The buffers are sized once for all configurations. MWG goes up to 64 and KWG up to 32, so a
    // power of two at or above those floors covers any padding: M = 100 gives 128, a multiple of
    // 16, 32 and 64. N has no floor and relies on being above 32, as 100 is.
    const std::size_t Mh = next_power_of_two(std::max(M, 64));
    const std::size_t Kh = next_power_of_two(std::max(K, 32));
    const std::size_t Nh = next_power_of_two(N);
    std::vector<float> a(BATCHES * Mh * Kh), b(BATCHES * Kh * Nh);
    std::vector<float> reference(BATCHES * Mh * Nh), result(BATCHES * Mh * Nh);

    fill(a, K, M, K, M);
    fill(b, N, K, N, K);
    // The expected products are computed once from the unpadded data, before the loop below
    // overwrites a and b with padded layouts.
    for (int batch = 0; batch < BATCHES; batch++) {
        cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, M, N, K, 1.0f, &a[batch * M * K], M,
                    &b[batch * K * N], N, 0.0f, &reference[batch * M * N], N);
    }

    cl::Buffer a_buffer(context_, CL_MEM_READ_WRITE, sizeof(float) * a.size());
    cl::Buffer b_buffer(context_, CL_MEM_READ_WRITE, sizeof(float) * b.size());
    cl::Buffer c_buffer(context_, CL_MEM_READ_WRITE, sizeof(float) * result.size());
    diag_printf("\nStarted OpenCL SGEMM tuner.\n");

    const GemmSpace& space = cl_.params.full_tuner ? full_space() : normal_space();
    std::vector<GemmConfig> configs;
    // The fixed seed makes the full tuner sample the same configurations on every run with the
    // same space and filter.
    Rng sampler(0);
    for (std::size_t i = 0; i < space_size(space); i++) {
        auto config = decode(space, i);
        if (!is_valid(config, !cl_.params.full_tuner) || (filter && !filter(tiles_of(config)))) {
            continue;
        }
        // Keeps a configuration when the low four bits are all zero, about one in sixteen. The
        // draw comes after the validity test, so only valid configurations use up random numbers.
        if (cl_.params.full_tuner && (sampler.next64() & 0xF) != 0) {
            continue;
        }
        // A limit of 0 means no limit. Otherwise the first configurations in numbering order are
        // kept, not the most promising ones.
        if (cl_.params.tuner_limit != 0 && configs.size() >= cl_.params.tuner_limit) {
            break;
        }
        configs.push_back(std::move(config));
    }
    diag_printf("Will try %zu valid configurations.\n", configs.size());

    // Without the profiling flag, the queries for start and end times below would fail.
    cl::CommandQueue queue(context_, device_, CL_QUEUE_PROFILING_ENABLE);
    // This source is built without the common header, which works because it uses plain float and
    // neither net_t nor the board macros. That is also why the buffers are sized with
    // sizeof(float).
    cl::Program program(context_, std::string(kernel_sources::XGEMM_BATCHED));

    std::uint32_t best_time = 0;
    std::string best_tuning;
    std::size_t last_mp = 0, last_np = 0, last_kp = 0;
    for (std::size_t count = 1; count <= configs.size(); count++) {
        const auto& config = configs[count - 1];
        const auto tuning = tuning_string(config);
        // A configuration the device cannot compile is skipped; an undiagnosed runtime
        // failure is tried again first, so it does not drop a configuration from the search.
        if (try_build_program(program, device_, cl_.build_options + " " + tuning)) {
            continue;
        }
        try {
            // The kernel lives only inside this block, so it is released before the next iteration
            // builds the program again; OpenCL refuses to rebuild a program that still has kernels
            // attached.
            cl::Kernel kernel(program, "XgemmBatched");
            const GemmLaunch launch = plan_gemm(tiles_of(config), M, N, K, BATCHES);
            const std::size_t mp = launch.m, np = launch.n, kp = launch.k;
            // Data is uploaded again only when the padded sizes change. The zero start values
            // force an upload for the first configuration, when the host vectors still have the
            // unpadded layout and the device buffers have no contents yet.
            if (mp != last_mp || np != last_np || kp != last_kp) {
                last_mp = mp;
                last_np = np;
                last_kp = kp;
                fill(a, K, M, kp, mp);
                fill(b, N, K, np, kp);
                // The write does not block, so the host vectors must stay untouched until the
                // finish below; the next refill would otherwise change data still being copied.
                queue.enqueueWriteBuffer(a_buffer, CL_FALSE, 0, sizeof(float) * a.size(), a.data());
                queue.enqueueWriteBuffer(b_buffer, CL_FALSE, 0, sizeof(float) * b.size(), b.data());
                queue.finish();
            }
            set_gemm_arguments(kernel, launch, a_buffer, b_buffer, c_buffer);

            float max_error = 0.0f;
            float sum = 0.0f;
            for (int run = 0; run < 4; run++) {
                cl::Event event;
                queue.enqueueNDRangeKernel(kernel, cl::NullRange, launch.global, launch.local, nullptr,
                                           &event);
                queue.finish();
                event.wait();
                queue.enqueueReadBuffer(c_buffer, CL_FALSE, 0, sizeof(float) * result.size(), result.data());
                queue.finish();
                // The worst of the four runs counts, so a configuration that is wrong only now and
                // then is still rejected.
                max_error = std::max(max_error, result_error(reference, result, M, N, mp, np));
                // These are device timestamps in nanoseconds, available once the command has
                // completed. They cover the kernel's execution but not queueing or the read-back.
                const auto start = event.getProfilingInfo<CL_PROFILING_COMMAND_START>();
                const auto end = event.getProfilingInfo<CL_PROFILING_COMMAND_END>();
                sum += static_cast<float>(end - start);
            }
            // best_time holds the sum of four runs, not their mean, and 0 means that nothing has
            // been accepted yet. Speed is considered only after the error passes.
            if (max_error < 0.0001f && (best_time == 0 || sum < static_cast<float>(best_time))) {
                const double mean_ns = sum / 4.0;
                // 16 batches times one multiplication and one addition per term make 32.
                // Operations per nanosecond are already GFLOPS, so the printed rate needs no
                // further scaling.
                const double flops = 32.0 * N * M * K;
                diag_printf("(%u/%u) %s %.4f ms (%.1f GFLOPS)\n", static_cast<unsigned>(count),
                            static_cast<unsigned>(configs.size()), display_string(config).c_str(),
                            mean_ns * 0.000001, flops / mean_ns);
                best_time = static_cast<std::uint32_t>(sum);
                best_tuning = tuning;
            }
        } catch (const cl::Error&) {
            // A refused kernel or launch, for example a local size above the device's limit, costs
            // only this configuration and the search goes on.
            continue;
        }
    }
    // Also reached when the filter or the limits leave no configuration to try.
    if (best_time == 0) {
        std::printf("Failed to find a working configuration.\nCheck your OpenCL drivers.\n");
        throw std::runtime_error("Tuner failed to find working configuration.");
    }
    return best_tuning;
}

void GemmTuner::store(int M, int K, const std::string& tuning, int N) {
    std::vector<std::string> lines;
    {
        // The inner block closes this reader before the file is replaced. A missing file simply
        // yields no lines.
        std::ifstream in(TUNING_FILE_NAME);
        std::string line;
        while (in.is_open() && std::getline(in, line)) {
            lines.push_back(line);
        }
    }
    const std::string prefix = "0;XgemmBatched;" + std::to_string(M) + ";" + std::to_string(N) + ";" +
                               std::to_string(K) + ";" + std::to_string(BATCHES) + ";";
    const std::string key = cl_.device_key();
    std::string text;
    for (const auto& line : lines) {
        // A line is dropped only if it has both this size and this device, so other sizes of the
        // same device and the same size on other devices are kept.
        if (line.find(prefix) != std::string::npos && line.find(key) != std::string::npos) {
            continue;
        }
        text += line + "\n";
    }
    text += prefix + tuning + ";" + key + "\n";
    // The file holds the tunings of every device; a failed write must not lose them.
    if (!write_file_atomically(TUNING_FILE_NAME, text)) {
        diag_printf("Could not save the tuning result.\n");
        diag_printf("Do I have write permissions on %s?\n", TUNING_FILE_NAME);
    }
}

std::string GemmTuner::match_line(const std::string& line, int M, int K, int N) const {
    const auto fields = split_fields(line);
    // The fields are a leading 0, the kernel name, M, N, K, the batch count, the options and the
    // device key. A key containing a semicolon would split into more fields and never match.
    if (fields.size() != 8) {
        return "";
    }
    // Numbers are compared as text, and N comes before K here although the parameters are in the
    // order M, K, N.
    if (fields[0] != "0" || fields[1] != "XgemmBatched" || fields[2] != std::to_string(M) ||
        fields[3] != std::to_string(N) || fields[4] != std::to_string(K) ||
        fields[5] != std::to_string(BATCHES) || fields[7] != cl_.device_key()) {
        return "";
    }
    return fields[6];
}
