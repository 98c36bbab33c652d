#include "network/host_backend.h"

#include "board/game_history.h"
#include "network/cpu_forward.h"
#include "network/heads.h"
#include "network/input_planes.h"

std::vector<NetResult> HostBackend::evaluate(const std::vector<EvalRequest>& batch) {
    std::vector<NetResult> results;
    results.reserve(batch.size());
    std::vector<float> policy(POLICY_CHANNELS * NUM_INTERSECTIONS);
    std::vector<float> value(NUM_INTERSECTIONS);
    for (const EvalRequest& request : batch) {
        const GameHistory& position = *request.position;
        const std::vector<float> input =
            NeuralNet::expand_planes(NeuralNet::collect_planes(position), request.symmetry);
        CpuForward::run(input, policy, value, weights_);
        NetResult result = NeuralNet::finish_heads(policy, value, request.symmetry, weights_);
        if (weights_.format_version == 2 && position.side_to_move() == WHITE) {
            result.winrate = 1.0f - result.winrate;
        }
        results.push_back(result);
    }
    return results;
}
