#include "search/evaluation.h"

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<SearchEvaluation::Evaluator> installed{nullptr};

}  // namespace

namespace SearchEvaluation {

NetResult evaluate(const GameHistory& position) {
    const Evaluator evaluator = installed.load(std::memory_order_relaxed);
    if (evaluator == nullptr) {
        throw std::runtime_error("No network evaluation available.");
    }
    return evaluator(position);
}

void set_evaluator(Evaluator evaluator) { installed.store(evaluator, std::memory_order_relaxed); }

}  // namespace SearchEvaluation
