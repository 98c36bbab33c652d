#include "search/analysis.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "board/game_history.h"
#include "board/hashed_board.h"
#include "search/searcher.h"

float lower_confidence_bound(float winrate, int visits) {
    if (visits <= 0) {
        return 0.0f;
    }
    constexpr double Z = 1.96;
    const double n = visits;
    const double p = std::clamp(static_cast<double>(winrate), 0.0, 1.0);
    const double centre = p + Z * Z / (2.0 * n);
    const double margin = Z * std::sqrt(p * (1.0 - p) / n + Z * Z / (4.0 * n * n));
    const double bound = (centre - margin) / (1.0 + Z * Z / n);
    return static_cast<float>(std::clamp(bound, 0.0, p));
}

// --- The searcher's side ---------------------------------------------------------

std::vector<Vertex> Searcher::principal_variation(HashedBoard& position, SearchNode& node) {
    std::vector<Vertex> line;
    SearchNode* at = &node;
    while (at->has_children()) {
        const Color color = position.side_to_move();
        SearchNode* best = at->strongest_child(color);
        if (best == nullptr || best->visits() == 0) {
            break;
        }
        line.push_back(best->move());
        position.make_move(color, best->move());
        at = best;
    }
    return line;
}

AnalysisReport Searcher::analysis_report() {
    AnalysisReport report;
    const Color color = root_state_.side_to_move();
    report.color = color;
    // The root's list of children stays as it is while a search runs; the nodes'
    // statistics are atomics, and the lines below take each node's lock.
    for (const ChildEdge& edge : root_->children()) {
        SearchNode* child = edge.node();
        if (child == nullptr || child->status() == NodeStatus::Barred) {
            continue;
        }
        // The sum first: a result is counted in the visits before it is added to it.
        const double black_sum = child->black_value_sum();
        const int visits = child->visits();
        if (visits <= 0) {
            continue;
        }
        const auto black = static_cast<float>(std::clamp(black_sum / visits, 0.0, 1.0));
        CandidateInfo info;
        info.move = child->move();
        info.visits = visits;
        info.winrate = color == BLACK ? black : 1.0f - black;
        info.prior = child->prior();
        info.lcb = lower_confidence_bound(info.winrate, visits);
        HashedBoard board(root_state_);
        board.make_move(color, info.move);
        info.pv.push_back(info.move);
        const std::vector<Vertex> rest = principal_variation(board, *child);
        info.pv.insert(info.pv.end(), rest.begin(), rest.end());
        report.candidates.push_back(std::move(info));
    }
    // The order of the move choice: most visits, then the better value, then the prior.
    std::stable_sort(report.candidates.begin(), report.candidates.end(),
                     [](const CandidateInfo& a, const CandidateInfo& b) {
                         if (a.visits != b.visits) {
                             return a.visits > b.visits;
                         }
                         if (a.winrate != b.winrate) {
                             return a.winrate > b.winrate;
                         }
                         return a.prior > b.prior;
                     });
    return report;
}
