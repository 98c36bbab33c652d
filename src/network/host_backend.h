// The network's forward pass on the host: the BLAS convolutions of CpuForward and the
// heads, one position after the other.
#pragma once

#include <string>

#include "network/backend.h"
#include "network/net_weights.h"

class HostBackend : public Backend {
public:
    // The weights must have been through NeuralNet::prepare_weights and must outlive
    // the back end.
    explicit HostBackend(const NetWeightsRecord& weights) : weights_(weights) {}

    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override;

private:
    const NetWeightsRecord& weights_;
};

namespace NeuralNet {

// Start-up without any OpenCL: loads the weights file into NetWeights, prepares them,
// puts a host back end for them behind the evaluation front (each search thread then
// runs its own passes on its own buffers) and keeps BLAS on the calling thread. Says
// which back end runs. Throws ProgramExit(1) when the weights do not load (the loader
// has said why).
void start_host_backend(const std::string& weights_path);

}  // namespace NeuralNet
