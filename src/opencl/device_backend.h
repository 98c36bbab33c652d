// The network's forward pass on the OpenCL devices, behind the back-end interface:
// start-up of the devices with the weights, the device pass with its occasional
// self-check against the host pass, and the heads finished on the host.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "network/backend.h"
#include "network/input_planes.h"
#include "network/net_result.h"
#include "opencl/cl_context.h"

class ClNetwork;
class ClScheduler;

class DeviceBackend : public Backend {
public:
    // The scheduler's devices must be started (NeuralNet::start_devices) before the
    // first evaluation.
    explicit DeviceBackend(ClScheduler& scheduler) : scheduler_(scheduler) {}

    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override;

private:
    ClScheduler& scheduler_;
};

namespace NeuralNet {

// Loads and prepares the weights file, brings up the OpenCL devices (with their tuning),
// uploads the weights, puts the device back end behind the evaluation front and sets
// BLAS to one thread. Any failure raises ProgramExit with exit code 1 after one line
// naming it (tune-only raises it with 0 once the tuning is done).
void setup(const std::string& weights_path, const DeviceParams& params);

// The device part of setup for weights already loaded and prepared in NetWeights;
// errors are raised to the caller.
void start_devices(ClScheduler& scheduler, const DeviceParams& params = {});
// Uploads the prepared NetWeights into one device network, padded for its tuning.
void upload_weights(ClNetwork& network);

// The device pass disagreed with the host pass: its results cannot be trusted, and the
// program ends (exit code 1) once the command that met it has unwound.
struct SelfCheckMismatch : ProgramExit {
    SelfCheckMismatch() : ProgramExit(1, "OpenCL self-check mismatch.") {}
};

// One device pass under the symmetry, self-checked against the host pass about once
// in 2000 calls, with the heads finished on the host. The winrate is the value head's.
// Throws SelfCheckMismatch.
NetResult run_network(const InputPlanes& planes, int symmetry);
NetResult run_network(ClScheduler& scheduler, const InputPlanes& planes, int symmetry);
// Several positions in one device pass, each under its symmetry and with its own
// self-check draw.
std::vector<NetResult> run_network(ClScheduler& scheduler, const std::vector<InputPlanes>& planes,
                                   const std::vector<int>& symmetries);

}  // namespace NeuralNet
