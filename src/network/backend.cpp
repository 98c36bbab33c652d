/*
 * Turns a single-position call into a batch of one, and a batch into successive single-position
 * calls whose results keep the request order.
 */
#include "network/backend.h"

NetResult Backend::evaluate_one(const GameHistory& position, int symmetry) {
    return evaluate({EvalRequest{&position, symmetry}}).front();
}

std::vector<NetResult> PositionBackend::evaluate(const std::vector<EvalRequest>& batch) {
    std::vector<NetResult> results;
    results.reserve(batch.size());
    for (const EvalRequest& request : batch) {
        results.push_back(evaluate_position(*request.position, request.symmetry));
    }
    return results;
}
