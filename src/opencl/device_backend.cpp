/*
 * Connects the evaluation interface to the OpenCL devices, from loading weights to finished
 * results. Setup reads and prepares the global weights, starts the devices, uploads a padded copy
 * to each network and then installs either the plain or the batching back end. An evaluation turns
 * positions into planes, expands them into one flat input, runs a single device pass and cuts the
 * outputs back into one block per position. Each block may be compared with the host's own pass
 * before the heads are computed. Weights must be prepared before upload, and devices started
 * before any evaluation.
 */
#include "opencl/device_backend.h"

#include <cblas.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "board/game_history.h"
#include "core/console.h"
#include "core/errors.h"
#include "core/rng.h"
#include "network/batching_backend.h"
#include "network/cpu_forward.h"
#include "network/heads.h"
#include "network/net_weights.h"
#include "network/neural_net.h"
#include "network/weights_loader.h"
#include "opencl/cl_scheduler.h"

// Planes, symmetries and results share the index of the batch, so result i answers request i. The
// position pointers are read again after the pass and must stay valid until this returns.
std::vector<NetResult> DeviceBackend::evaluate(const std::vector<EvalRequest>& batch) {
    std::vector<InputPlanes> planes;
    std::vector<int> symmetries;
    planes.reserve(batch.size());
    symmetries.reserve(batch.size());
    for (const EvalRequest& request : batch) {
        planes.push_back(NeuralNet::collect_planes(*request.position));
        symmetries.push_back(request.symmetry);
    }
    std::vector<NetResult> results = NeuralNet::run_network(scheduler_, planes, symmetries);
    for (std::size_t i = 0; i < batch.size(); i++) {
        // Only this path adjusts for the side to move; run_network returns the value head's
        // winrate as it is. With format version 2 and White to move, 0.7 becomes 0.3.
        if (NetWeights.format_version == 2 && batch[i].position->to_move() == WHITE) {
            results[i].winrate = 1.0f - results[i].winrate;
        }
    }
    return results;
}

namespace NeuralNet {

namespace {

// 2 x 361 = 722 floats for each position.
constexpr int POLICY_VALUES = POLICY_CHANNELS * NUM_INTERSECTIONS;

// One position's raw device outputs: compared with the host pass about once in 2000 (a
// draw of the calling thread's generator for every position, whatever batch it came in),
// then the heads.
NetResult check_and_finish(const std::vector<float>& input, std::vector<float>& policy,
                           std::vector<float>& value, int symmetry) {
    // The draw and the host pass run on the thread that called run_network, not on a device
    // worker. When drawn, the position pays for a full host pass as well.
    if (Rng::for_this_thread().bounded<2000>() == 0) {
        std::vector<float> host_policy(POLICY_VALUES);
        std::vector<float> host_value(NUM_INTERSECTIONS);
        CpuForward::run(input, host_policy, host_value);
        const auto check = [](const std::vector<float>& device, const std::vector<float>& host) {
            for (std::size_t i = 0; i < device.size(); i++) {
                const float error = relative_error(device[i], host[i]);
                // The limit is a fraction, so 0.05 means 5%; an error of 0.06 is printed as 6%.
                // The first value beyond it throws, which leaves the remaining values, and the
                // value head if the policy failed, uncompared.
                if (error > 0.05f) {
                    // Diagnostics, not replies: a controller must not read these as one.
                    diag_printf("Error in OpenCL calculation: expected %f got %f (error=%f%%)\n",
                                static_cast<double>(host[i]), static_cast<double>(device[i]),
                                static_cast<double>(error) * 100.0);
                    diag_printf(
                        "Update your GPU drivers or reduce the amount of games played simultaneously.\n");
                    throw NeuralNet::SelfCheckMismatch();
                }
            }
        };
        check(policy, host_policy);
        check(value, host_value);
    }
    return finish_heads(policy, value, symmetry);
}

// Reports on stderr and, when a log is open, there too. Flushing stdout first keeps earlier output
// ahead of the error line.
[[noreturn]] void setup_failed(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "OpenCL set-up failed: %s\n", text.c_str());
    if (log_file) {
        std::lock_guard<std::mutex> lock(log_mutex);
        std::fprintf(log_file, "OpenCL set-up failed: %s\n", text.c_str());
    }
    throw ProgramExit(1);
}

}  // namespace

// The context must already be initialised, since its tuning decides the padding. Layers are added
// in ascending order because add_weights opens a layer only when it is the next one, and the
// fields of a layer can be set only after its first array has opened it. Within a layer the arrays
// go in the order ClLayer lists them: filters, means, stddivs.
void upload_weights(ClNetwork& network) {
    const auto tuned = network.context().tuned_parameters();
    const std::size_t mwg = tuned[0], kwg = tuned[2], vwm = tuned[3];
    const int f = NetWeights.channels;
    const int blocks = NetWeights.blocks;
    // Sizes are rounded up to the tuning's multiples, first the work-group size, then the vector
    // width. With 40 channels, mwg 16 and vwm 4 the outputs pad to 48; 18 input planes with kwg 16
    // pad to 32.
    const auto out_pad = static_cast<int>(ceil_multiple(ceil_multiple(f, mwg), vwm));
    const auto input_pad = static_cast<int>(ceil_multiple(ceil_multiple(INPUT_PLANES, kwg), vwm));
    // The device reads the tower's input channels with the KWG rule; it equals out_pad for
    // every tuning the tuner accepts, and padding by it keeps any other tuning correct.
    const auto tower_in_pad = static_cast<int>(ceil_multiple(ceil_multiple(f, kwg), vwm));

    const auto add = [&network](std::size_t layer, const std::vector<float>& values) {
        network.add_weights(layer, values.size(), values.data());
    };
    add(0, pad_filters(NetWeights.tower_filters[0], f, INPUT_PLANES, out_pad, input_pad));
    add(0, NetWeights.tower_bn_means[0]);
    add(0, NetWeights.tower_bn_scales[0]);
    network.layers[0].channels = INPUT_PLANES;
    network.layers[0].outputs = f;
    network.layers[0].is_input_convolution = true;

    // Convolution 0 is the input one, so block b owns convolutions 1 + 2b and 2 + 2b and goes to
    // layer 1 + b: block 1 puts convolutions 3 and 4 into layer 2.
    for (int b = 0; b < blocks; b++) {
        const std::size_t layer = 1 + b;
        for (const int conv : {1 + 2 * b, 2 + 2 * b}) {
            add(layer, pad_filters(NetWeights.tower_filters[conv], f, f, out_pad, tower_in_pad));
            add(layer, NetWeights.tower_bn_means[conv]);
            add(layer, NetWeights.tower_bn_scales[conv]);
        }
        network.layers[layer].channels = f;
        network.layers[layer].outputs = f;
        network.layers[layer].is_residual_block = true;
    }

    // The heads follow the tower and are uploaded without padding. With 6 blocks the policy
    // convolution is layer 7 and the value convolution layer 8.
    add(blocks + 1, NetWeights.policy_filters);
    network.layers[blocks + 1].channels = f;
    network.layers[blocks + 1].outputs = POLICY_CHANNELS;
    network.layers[blocks + 1].is_convolve1 = true;

    add(blocks + 2, NetWeights.value_filters);
    network.layers[blocks + 2].channels = f;
    network.layers[blocks + 2].outputs = 1;
    network.layers[blocks + 2].is_convolve1 = true;
}

void start_devices(ClScheduler& scheduler, const DeviceParams& params) {
    // Initialising comes first because upload_weights reads each context's tuned parameters.
    // Padding is worked out per network, as devices may be tuned differently.
    scheduler.initialize(NetWeights.channels, params);
    for (auto& network : scheduler.networks) {
        upload_weights(*network);
    }
}

static DeviceBackend& process_backend() {
    // The scheduler is constructed before this object is complete, so at exit it is destroyed
    // after it and the stored reference stays valid.
    static DeviceBackend backend(ClScheduler::instance());
    return backend;
}

// Search threads hand in one leaf each; this gathers them into the device's passes.
static BatchingBackend& batching_backend(std::size_t batch_size, int clients) {
    // The arguments count only on the first call; later calls return the same object whatever they
    // pass.
    static BatchingBackend backend(process_backend(), batch_size, BATCH_WAIT, clients);
    return backend;
}

void setup(const std::string& weights_path, const DeviceParams& params) {
    const auto [channels, blocks] = read_weights_file(weights_path);
    (void)blocks;
    // Zero channels is how a failed load shows itself.
    if (channels == 0) {
        throw ProgramExit(1);  // the loader has said why
    }
    prepare_weights(NetWeights);
    // The 1x1 head kernels sum groups of 8 channels and the fused transforms pairs.
    if (channels % 8 != 0) {
        std::fprintf(stderr, "The OpenCL network needs a multiple of 8 channels; this one has %d.\n",
                     channels);
        throw ProgramExit(1);
    }

    diag_printf("Initializing OpenCL.\n");
    try {
        start_devices(ClScheduler::instance(), params);
    } catch (const ProgramExit&) {
        // Passed on unchanged so that its exit code survives, such as the 0 that ends a tune-only
        // run; setup_failed would turn it into 1.
        throw;
    } catch (const cl::Error& e) {
        // Handled apart from other exceptions to add the numeric OpenCL error code to the message.
        setup_failed(std::string(e.what()) + ": " + std::to_string(e.err()));
    } catch (const std::exception& e) {
        // Two of the device messages end without a line end; start a fresh line.
        const bool open_line = std::strstr(e.what(), "Error creating OpenCL context") == e.what() ||
                               std::strstr(e.what(), "Error getting OpenCL kernels") == e.what();
        if (open_line) {
            diag_printf("\n");
        }
        setup_failed(e.what());
    }

    // The devices set up their batch tunings for the batch size they chose.
    std::size_t batch_size = 0;
    // The largest batch among the devices is used for all: sizes 1 and 8 give 8.
    for (const auto& context : ClScheduler::instance().contexts) {
        batch_size = std::max(batch_size, context->batch_positions);
    }
    // A batch size of 0 or 1 leaves nothing to gather, so requests then go straight to the device
    // back end.
    if (batch_size > 1) {
        use_backend(&batching_backend(batch_size, params.threads));
    } else {
        use_backend(&process_backend());
    }
    openblas_set_num_threads(1);
    diag_printf("BLAS Core: %s\n", openblas_get_corename());
}

// Needs one symmetry per position. Position i occupies block i of every flat array: with 6498
// inputs, 722 policy and 361 value floats each, position 1 starts at 6498, 722 and 361. A
// self-check mismatch in one position throws away the results of the whole batch.
std::vector<NetResult> run_network(ClScheduler& scheduler, const std::vector<InputPlanes>& planes,
                                   const std::vector<int>& symmetries) {
    constexpr std::size_t INPUT_VALUES = INPUT_PLANES * NUM_INTERSECTIONS;
    const std::size_t positions = planes.size();
    std::vector<float> input(positions * INPUT_VALUES);
    for (std::size_t i = 0; i < positions; i++) {
        expand_planes(planes[i], symmetries[i], &input[i * INPUT_VALUES]);
    }
    std::vector<float> all_policy(positions * POLICY_VALUES);
    std::vector<float> all_value(positions * NUM_INTERSECTIONS);
    // Blocks until the pass is done; the output vectors are sized beforehand because the network
    // requires it.
    scheduler.forward(input, positions, all_policy, all_value);

    std::vector<NetResult> results;
    results.reserve(positions);
    for (std::size_t i = 0; i < positions; i++) {
        std::vector<float> policy(all_policy.begin() + static_cast<std::ptrdiff_t>(i * POLICY_VALUES),
                                  all_policy.begin() + static_cast<std::ptrdiff_t>((i + 1) * POLICY_VALUES));
        std::vector<float> value(
            all_value.begin() + static_cast<std::ptrdiff_t>(i * NUM_INTERSECTIONS),
            all_value.begin() + static_cast<std::ptrdiff_t>((i + 1) * NUM_INTERSECTIONS));
        const std::vector<float> one_input(
            input.begin() + static_cast<std::ptrdiff_t>(i * INPUT_VALUES),
            input.begin() + static_cast<std::ptrdiff_t>((i + 1) * INPUT_VALUES));
        results.push_back(check_and_finish(one_input, policy, value, symmetries[i]));
    }
    return results;
}

NetResult run_network(ClScheduler& scheduler, const InputPlanes& planes, int symmetry) {
    // A batch of one, so front() is its only result.
    return run_network(scheduler, std::vector<InputPlanes>{planes}, std::vector<int>{symmetry}).front();
}

NetResult run_network(const InputPlanes& planes, int symmetry) {
    // Uses the process-wide scheduler, whose devices must have been started.
    return run_network(ClScheduler::instance(), planes, symmetry);
}

}  // namespace NeuralNet
