/*
 * Routes both kinds of evaluation request through one replaceable function pointer and falls back
 * to the network while it is null. An installed evaluator receives only the position, so it cannot
 * tell the two requests apart.
 */
#include "search/evaluation.h"

#include <atomic>

#include "network/neural_net.h"

namespace {

std::atomic<SearchEvaluation::Evaluator> installed{nullptr};

}  // namespace

namespace SearchEvaluation {

NetResult evaluate(const GameHistory& position) {
    // Read once, so that the null test and the call use the same pointer.
    const Evaluator evaluator = installed.load(std::memory_order_relaxed);
    if (evaluator == nullptr) {
        return NeuralNet::evaluate(position, true, -1, false);
    }
    return evaluator(position);
}

NetResult evaluate_unrotated(const GameHistory& position) {
    const Evaluator evaluator = installed.load(std::memory_order_relaxed);
    if (evaluator == nullptr) {
        return NeuralNet::evaluate(position, false, 0, false);
    }
    return evaluator(position);
}

void set_evaluator(Evaluator evaluator) {
    installed.store(evaluator, std::memory_order_relaxed);
}

}  // namespace SearchEvaluation
