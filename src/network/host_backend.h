// The network's forward pass on the host: the BLAS convolutions of CpuForward and the
// heads, one position after the other.
#pragma once

#include <memory>
#include <string>

#include "core/lane_team.h"
#include "network/backend.h"
#include "network/net_weights.h"

// The most threads one host evaluation may be shared by (--eval-threads).
constexpr int MAX_EVAL_THREADS = 64;

class HostBackend : public Backend {
public:
    // The weights must have been through NeuralNet::prepare_weights and must outlive
    // the back end. With lanes above 1 each calling thread gets a team of that many
    // threads (itself and lanes - 1 helpers) that share every pass it runs.
    explicit HostBackend(const NetWeightsRecord& weights, int lanes = 1)
        : weights_(weights), lanes_(lanes < 1 ? 1 : lanes) {}

    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override;

    int lanes() const { return lanes_; }

private:
    const NetWeightsRecord& weights_;
    const int lanes_;
};

namespace NeuralNet {

// Start-up without any OpenCL: loads the weights file into NetWeights, prepares them,
// puts a host back end for them behind the evaluation front (each search thread then
// runs its own passes on its own buffers) and keeps BLAS on the calling thread. Says
// which back end runs. Throws ProgramExit(1) when the weights do not load (the loader
// has said why).
void start_host_backend(const std::string& weights_path, int lanes = 1);

// Lanes per pass that keep every core busy when search_threads threads evaluate at
// once: the cores left over are shared out, up to the point where more lanes stop
// paying for their barriers.
int host_lanes_for(int search_threads);

}  // namespace NeuralNet
