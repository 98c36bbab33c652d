/*
 * Runs requests on the CPU one at a time: history to bit planes, planes to floats under the
 * requested symmetry, the convolution pass, then the heads. Start-up loads and prepares the
 * weights before it installs the back end, since a pass reads them as they stand. Calling threads
 * share the weights but have their own buffers and lane team.
 */
#include "network/host_backend.h"

#include <cblas.h>

#include <algorithm>
#include <thread>

#include "board/game_history.h"
#include "core/console.h"
#include "core/errors.h"
#include "network/cpu_forward.h"
#include "network/heads.h"
#include "network/input_planes.h"
#include "network/neural_net.h"
#include "network/weights_loader.h"
#include "network/winograd_kernels.h"

std::vector<NetResult> HostBackend::evaluate(const std::vector<EvalRequest>& batch) {
    // One team per search thread, kept from pass to pass; its helpers sleep while the
    // thread is not evaluating.
    thread_local std::unique_ptr<LaneTeam> team;
    // The team belongs to the thread, not to this object, so it is rebuilt when its lane count
    // differs from the one wanted here.
    if (lanes_ > 1 && (!team || team->lanes() != lanes_)) {
        team = std::make_unique<LaneTeam>(lanes_);
    }
    LaneTeam* lanes = lanes_ > 1 ? team.get() : nullptr;
    std::vector<NetResult> results;
    results.reserve(batch.size());
    std::vector<float> policy(POLICY_CHANNELS * NUM_INTERSECTIONS);
    std::vector<float> value(NUM_INTERSECTIONS);
    for (const EvalRequest& request : batch) {
        const GameHistory& position = *request.position;
        const std::vector<float> input =
            NeuralNet::expand_planes(NeuralNet::collect_planes(position), request.symmetry);
        CpuForward::run(input, policy, value, weights_, best_kernels(), lanes);
        NetResult result = NeuralNet::finish_heads(policy, value, request.symmetry, weights_);
        // Version 2 weights give black's chance: 0.7 becomes 0.3 when white is to move.
        if (weights_.format_version == 2 && position.side_to_move() == WHITE) {
            result.winrate = 1.0f - result.winrate;
        }
        results.push_back(result);
    }
    return results;
}

namespace NeuralNet {

int host_lanes_for(int search_threads) {
    constexpr int MOST_LANES = 8;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency returns 0 when the core count is unknown.
    if (cores <= 0 || search_threads <= 0) {
        return 1;
    }
    // The division rounds down: 16 cores for 3 threads give 5 lanes, 32 for 2 are held at 8, and 4
    // for 8 give 0, raised to 1.
    return std::clamp(cores / search_threads, 1, MOST_LANES);
}

void start_host_backend(const std::string& weights_path, int lanes) {
    if (read_weights_file(weights_path).first == 0) {
        throw ProgramExit(1);
    }
    prepare_weights(NetWeights);
    // Static, so the pointer given to use_backend stays valid after the return. It is built on the
    // first call only.
    static HostBackend backend(NetWeights, lanes);
    use_backend(&backend);
    diag_printf("Network evaluations run on the CPU (%s kernels); OpenCL is not used.\n",
                best_kernels().name);
    if (backend.lanes() > 1) {
        diag_printf("Each evaluation is shared by %d threads.\n", backend.lanes());
    }
    openblas_set_num_threads(1);
    diag_printf("BLAS Core: %s\n", openblas_get_corename());
}

}  // namespace NeuralNet
