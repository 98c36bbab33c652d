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

namespace {

// +1 for a point Black owns by area, -1 for White, 0 for neither: stones count for
// their colour, an empty region for the one colour that borders it, if only one does.
void add_area_owners(const BoardCore& board, float weight, std::array<float, NUM_INTERSECTIONS>& owners) {
    const int n = board.board_size();
    std::vector<char> seen(static_cast<std::size_t>(board.num_vertices()), 0);
    std::vector<Vertex> region;
    std::vector<Vertex> stack;
    const auto index_of = [&board](Vertex v) {
        int x = 0;
        int y = 0;
        board.coords_of(v, x, y);
        return y * BOARD_SIZE + x;
    };
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            const Vertex start = board.vertex_at(x, y);
            const Color color = board.color_at(start);
            if (color == BLACK || color == WHITE) {
                owners[static_cast<std::size_t>(y * BOARD_SIZE + x)] += color == BLACK ? weight : -weight;
                continue;
            }
            if (seen[static_cast<std::size_t>(start)]) {
                continue;
            }
            bool touches[2] = {false, false};
            region.clear();
            stack.assign(1, start);
            seen[static_cast<std::size_t>(start)] = 1;
            while (!stack.empty()) {
                const Vertex v = stack.back();
                stack.pop_back();
                region.push_back(v);
                for (int d = 0; d < 4; d++) {
                    const Vertex next = v + board.direction(d);
                    const Color next_color = board.color_at(next);
                    if (next_color == BLACK || next_color == WHITE) {
                        touches[next_color] = true;
                    } else if (next_color == EMPTY && !seen[static_cast<std::size_t>(next)]) {
                        seen[static_cast<std::size_t>(next)] = 1;
                        stack.push_back(next);
                    }
                }
            }
            if (touches[BLACK] != touches[WHITE]) {
                const float share = touches[BLACK] ? weight : -weight;
                for (const Vertex v : region) {
                    owners[static_cast<std::size_t>(index_of(v))] += share;
                }
            }
        }
    }
}

}  // namespace

std::array<float, NUM_INTERSECTIONS> ownership_from_lines(const GameHistory& root,
                                                          const AnalysisReport& report) {
    std::array<float, NUM_INTERSECTIONS> owners{};
    long long total = 0;
    for (const CandidateInfo& candidate : report.candidates) {
        HashedBoard board(root);
        for (const Vertex move : candidate.pv) {
            board.make_move(board.side_to_move(), move);
        }
        add_area_owners(board, static_cast<float>(candidate.visits), owners);
        total += candidate.visits;
    }
    if (total == 0) {
        add_area_owners(root, 1.0f, owners);
        total = 1;
    }
    for (float& owner : owners) {
        owner = std::clamp(owner / static_cast<float>(total), -1.0f, 1.0f);
    }
    return owners;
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
