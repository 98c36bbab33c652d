// The evaluation front: the one way the rest of the engine gets network evaluations
// (cache, symmetry, device pass, occasional host self-check, heads), plus network
// start-up, the evaluation benchmark and the heatmap.
#pragma once

#include <functional>
#include <vector>

#include "network/input_planes.h"
#include "network/net_result.h"

class ClNetwork;
class ClScheduler;
class GameHistory;

namespace NeuralNet {

// Loads and prepares the weights, brings up the OpenCL devices (with their tuning),
// uploads the weights and sets BLAS to one thread. Any failure ends the process
// with exit code 1 after one line naming it (tune-only ends it with 0).
void setup();

// The device part of setup for weights already loaded and prepared in NetWeights;
// errors are raised to the caller.
void start_devices(ClScheduler& scheduler);
// Uploads the prepared NetWeights into one device network, padded for its tuning.
void upload_weights(ClNetwork& network);

// Thread-safe. The all-zero result off 19x19; otherwise cached, or computed under a
// random symmetry or the given one and then cached.
NetResult evaluate(const GameHistory& history, bool random_symmetry, int symmetry, bool skip_lookup);

// One device pass under the symmetry, self-checked against the host pass about once
// in 2000 calls, with the heads finished on the host.
NetResult run_network(const InputPlanes& planes, int symmetry);

// |a - b| relative to the smaller magnitude (at least 0.001); the largest float for
// NaN or opposite signs beyond that magnitude.
float relative_error(float a, float b);

// n evaluations of the position on Settings.threads search pool tasks; prints the rate.
void time_evaluations(const GameHistory& history, int n);

// The priors of the empty points per mille, row 19 first, then pass and winrate.
void print_policy_map(const GameHistory& history, const NetResult& result);

// Tests only: sees (and may change) every device result before the self-check.
using DeviceResultHook = std::function<void(std::vector<float>& policy, std::vector<float>& value)>;
void set_device_result_hook(DeviceResultHook hook);

}  // namespace NeuralNet
