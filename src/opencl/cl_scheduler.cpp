/*
 * Builds one context and network per device and routes each forward pass to one of them. With a
 * single network the pass runs on the caller's own thread; with several it is queued to a worker
 * pool, and the worker that picks it up uses the network whose index it stored when it was
 * spawned. Initialisation has to finish before the first pass.
 */
#include "opencl/cl_scheduler.h"

#include <stdexcept>

#include "opencl/cl_thread_data.h"

namespace {

// Set once on each device thread: the network it serves.
thread_local std::size_t thread_network_index = 0;

}  // namespace

ClScheduler& ClScheduler::instance() {
    static ClScheduler scheduler;
    return scheduler;
}

void ClScheduler::initialize(int channels, const DeviceParams& params) {
    if (params.gpu.empty()) {
        auto context = std::make_unique<ClContext>(params);
        auto network = std::make_unique<ClNetwork>(*context);
        context->initialize(channels, {}, false);
        contexts.push_back(std::move(context));
        networks.push_back(std::move(network));
    } else {
        bool silent = false;
        for (const int gpu : params.gpu) {
            auto context = std::make_unique<ClContext>(params);
            auto network = std::make_unique<ClNetwork>(*context);
            // Kept in the lists even when set-up fails half-way.
            contexts.push_back(std::move(context));
            networks.push_back(std::move(network));
            contexts.back()->initialize(channels, {gpu}, silent);
            // This thread's queue and kernels belong to the context just set up.
            cl_thread_data().clear();
            silent = true;
        }
    }
    // Workers start only after the lists are complete, so an index stays valid. It is the place in
    // the list, not the device number: gpu {0, 2} gives four workers, two with index 0 and two
    // with index 1.
    for (std::size_t i = 0; i < networks.size() && !params.gpu.empty(); i++) {
        for (int t = 0; t < 2; t++) {
            device_pool_.spawn_worker([i] { thread_network_index = i; });
        }
    }
}

void ClScheduler::forward(const std::vector<float>& input, std::vector<float>& policy,
                          std::vector<float>& value) {
    forward(input, 1, policy, value);
}

void ClScheduler::forward(const std::vector<float>& input, std::size_t positions, std::vector<float>& policy,
                          std::vector<float>& value) {
    if (networks.empty()) {
        throw std::logic_error("no device network has been set up");
    }
    if (networks.size() == 1) {
        networks[0]->forward(input, positions, policy, value);
        return;
    }
    // Capturing by reference is sound only because the caller blocks in get() below until the task
    // has finished with its vectors.
    auto done = device_pool_.submit([this, &input, positions, &policy, &value] {
        networks[thread_network_index]->forward(input, positions, policy, value);
    });
    done.get();
}
