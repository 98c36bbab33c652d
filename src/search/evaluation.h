// Where the search gets its network evaluations from: the evaluation front in the
// program, or a stand-in that a test installs before it searches.
#pragma once

#include "network/net_result.h"

class GameHistory;

namespace SearchEvaluation {

using Evaluator = NetResult (*)(const GameHistory& position);

// One evaluation for an expansion: a random symmetry, the cache consulted first.
NetResult evaluate(const GameHistory& position);

// The training recorder's look at a searched position: symmetry 0, the cache consulted
// first; the stand-in, when one is installed, answers instead.
NetResult evaluate_unrotated(const GameHistory& position);

// Replaces the evaluator; null restores the evaluation front. Only while no search runs.
void set_evaluator(Evaluator evaluator);

}  // namespace SearchEvaluation
