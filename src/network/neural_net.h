// The evaluation front: the one way the rest of the engine gets network evaluations
// (cache and symmetry choice in front of the back end in use), plus the evaluation
// benchmark and the heatmap.
#pragma once

#include <string>

#include "network/backend.h"
#include "network/net_result.h"

class GameHistory;

namespace NeuralNet {

// Puts a back end behind the front (null: none) and empties the cache, whose entries
// came from the one before. Only while no evaluation runs; the back end must outlive
// its use.
void use_backend(Backend* backend);
Backend* current_backend();

// Thread-safe. The all-zero result off 19x19; otherwise cached, or computed by the
// back end under a random symmetry or the given one and then cached.
NetResult evaluate(const GameHistory& history, bool random_symmetry, int symmetry, bool skip_lookup);

// |a - b| relative to the smaller magnitude (at least 0.001); the largest float for
// NaN or opposite signs beyond that magnitude.
float relative_error(float a, float b);

// n evaluations of the position on `threads` search pool tasks; prints the rate, and
// the average batch size when the back end gathers batches.
void time_evaluations(const GameHistory& history, int n, int threads);

// "evaluations in passes, average batch" of the back end's passes since `before`, with a
// leading ", "; empty when the back end evaluates each position alone.
std::string batch_summary(const Backend::PassCount& before);

// The priors of the empty points per mille, row 19 first, then pass and winrate.
void print_policy_map(const GameHistory& history, const NetResult& result);

}  // namespace NeuralNet
