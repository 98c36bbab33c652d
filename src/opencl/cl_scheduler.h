// Owner of every device the engine computes on: one context and one network copy per
// device in use, and the device threads that serve evaluations when there are several.
#pragma once

#include <memory>
#include <vector>

#include "core/worker_pool.h"
#include "opencl/cl_context.h"
#include "opencl/cl_network.h"

class ClScheduler {
public:
    ClScheduler() = default;
    ClScheduler(const ClScheduler&) = delete;
    ClScheduler& operator=(const ClScheduler&) = delete;

    // The process-wide scheduler.
    static ClScheduler& instance();

    // One context and network for the best device, or one per index of params.gpu
    // (with two device threads each).
    void initialize(int channels, const DeviceParams& params = {});

    // One pass on some device: directly on the calling thread when there is a single
    // network, otherwise on a free device thread while the caller waits.
    void forward(const std::vector<float>& input, std::vector<float>& policy, std::vector<float>& value);
    // The same for a batch of `positions` boards in one pass (see ClNetwork::forward).
    void forward(const std::vector<float>& input, std::size_t positions, std::vector<float>& policy,
                 std::vector<float>& value);

    // Threads serving evaluations: two per device named in the parameters' gpu list.
    std::size_t device_threads() const { return device_pool_.size(); }

    // Network i is bound to context i. Filled by initialize, read-only afterwards.
    std::vector<std::unique_ptr<ClNetwork>> networks;
    std::vector<std::unique_ptr<ClContext>> contexts;

private:
    // Declared last so that it stops and joins first.
    WorkerPool device_pool_;
};
