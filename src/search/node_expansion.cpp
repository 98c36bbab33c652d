// The parts of the tree that look at positions: expansion from a network
// evaluation, root preparation with superko filtering and noise, and the eye-aware
// choice of a non-pass move.
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "board/game_history.h"
#include "core/console.h"
#include "network/net_result.h"
#include "network/neural_net.h"
#include "search/search_node.h"

// A true return claims the node by setting expanding_, so the caller must follow it with
// finish_expansion or abandon_expansion. The first can_expand test spares most refused calls the
// lock; it is repeated under the lock because another thread may have expanded the node in
// between.
bool SearchNode::begin_expansion(const GameHistory& position, float min_ratio) {
    if (!can_expand(min_ratio)) {
        return false;
    }
    std::lock_guard<SpinLock> lock(guard_);
    if (position.passes() >= 2 || !can_expand(min_ratio) || expanding_) {
        return false;
    }
    expanding_ = true;
    return true;
}

void SearchNode::finish_expansion(std::atomic<int>& node_count, const GameHistory& position,
                                  const NetResult& result, float& value, float min_ratio) {
    const Color to_move = position.side_to_move();
    // winrate belongs to the side to move, but the tree stores Black's view: 0.7 with White to
    // move is kept as 0.3.
    const float black_value = to_move == BLACK ? result.winrate : 1.0f - result.winrate;
    set_net_value(black_value);
    value = black_value;

    std::vector<std::pair<float, Vertex>> candidates;
    candidates.reserve(NUM_INTERSECTIONS + 1);
    float sum = 0.0f;
    // The network sees a 19 by 19 board; on a smaller one only its real points exist.
    const int size = std::min(position.board_size(), BOARD_SIZE);
    for (int i = 0; i < NUM_INTERSECTIONS; i++) {
        const int x = i % BOARD_SIZE;
        const int y = i / BOARD_SIZE;
        if (x >= size || y >= size) {
            continue;
        }
        const Vertex vertex = position.vertex_at(x, y);
        if (position.can_play(to_move, vertex)) {
            candidates.emplace_back(result.priors[i], vertex);
            sum += result.priors[i];
        }
    }
    // The pass goes in without a legality test, so candidates is never empty and the uniform share
    // below cannot divide by zero.
    candidates.emplace_back(result.pass_prior, PASS);
    sum += result.pass_prior;

    // Illegal moves took their share of the priors with them, so the rest are scaled back to a sum
    // of 1: 0.3, 0.1 and a pass of 0.1 become 0.6, 0.2 and 0.2. A sum near zero would blow up in
    // the division and gives equal priors instead.
    if (sum > std::numeric_limits<float>::min()) {
        for (auto& candidate : candidates) {
            candidate.first /= sum;
        }
    } else {
        const float uniform = 1.0f / static_cast<float>(candidates.size());
        for (auto& candidate : candidates) {
            candidate.first = uniform;
        }
    }
    attach_children(node_count, std::move(candidates), min_ratio);
}

bool SearchNode::expand_from_network(std::atomic<int>& node_count, const GameHistory& position, float& value,
                                     float min_ratio) {
    if (!begin_expansion(position, min_ratio)) {
        return false;
    }
    NetResult result;
    try {
        result = NeuralNet::evaluate(position, true, -1, false);
    } catch (...) {
        // A failed evaluation must not leave the node marked as being expanded.
        abandon_expansion();
        throw;
    }
    finish_expansion(node_count, position, result, value, min_ratio);
    return true;
}

void SearchNode::prepare_as_root(Color color, std::atomic<int>& node_count, const GameHistory& position,
                                 bool noise) {
    // Taken before the expansion, which would otherwise make a new root look like one with
    // statistics of its own.
    const bool had_children = has_children();
    float root_value = 0.0f;
    if (can_expand(0.0f)) {
        expand_from_network(node_count, position, root_value, 0.0f);
    }
    if (had_children) {
        root_value = value_for(color);
    } else {
        // record_result expects Black's value, so the flip to White's view has to come after it.
        record_result(root_value);
        if (color == WHITE) {
            root_value = 1.0f - root_value;
        }
    }
    diag_printf("NN eval=%f\n", root_value);

    // Barring writes to a child's node, so each edge needs one before the loop.
    materialise_children();
    const Color to_move = position.side_to_move();
    for (const ChildEdge& child : children_) {
        const Vertex move = child.move();
        if (move == PASS) {
            continue;
        }
        KoState after(position);
        if (move != RESIGN) {
            after.make_move(to_move, move);
        }
        if (after.repeats_position()) {
            child.node()->mark_barred();
        }
    }
    // Dropped before the noise, which is then shared out among the remaining moves only.
    drop_barred_children();

    if (noise) {
        mix_root_noise(0.25f, 10.83f);
    }
}

// Goes by the current order of children_, so a caller who wants the best such move must order them
// first.
SearchNode* SearchNode::first_playable_non_pass(const GameHistory& position) const {
    const Color to_move = position.side_to_move();
    for (const ChildEdge& child : children_) {
        if (child.move() != PASS && !position.looks_like_eye(to_move, child.move())) {
            return child.node();
        }
    }
    return nullptr;
}
