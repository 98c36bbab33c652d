// Eight threads on one tree with the real host pass of a small random network: the
// bookkeeping must come out exact, and under ThreadSanitizer without a report, also
// while the searching thread takes analysis reports from the growing tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "board/game_history.h"
#include "network/batching_backend.h"
#include "search/analysis.h"
#include "search/searcher.h"
#include "search_test_support.h"

namespace {

struct TreeCheck {
    long long pending = 0;
    bool values_in_range = true;
    bool visits_add_up = true;
};

// Every playout that went through a node went on into exactly one child, except the
// one that expanded the node; no playout is in flight any more.
void check_tree(const SearchNode& node, TreeCheck& check) {
    check.pending += node.pending_losses();
    long long child_visits = 0;
    for (const ChildEdge& edge : node.children()) {
        const SearchNode* child = edge.node();
        if (child == nullptr || child->visits() == 0) {
            continue;
        }
        child_visits += child->visits();
        const float value = child->value_for(BLACK);
        check.values_in_range &= value >= 0.0f && value <= 1.0f;
        check_tree(*child, check);
    }
    if (node.has_children() && node.visits() > 0 && child_visits + 1 != node.visits()) {
        check.visits_add_up = false;
    }
}

// Every report in order: visits per move never fall, candidates best first, figures
// in range, every line playable from the root.
void check_reports(const std::vector<AnalysisReport>& reports, const GameHistory& root) {
    std::map<Vertex, int> seen;
    for (const AnalysisReport& report : reports) {
        EXPECT_EQ(report.color, root.side_to_move());
        for (std::size_t i = 0; i < report.candidates.size(); i++) {
            const CandidateInfo& c = report.candidates[i];
            EXPECT_GE(c.visits, seen[c.move]);
            seen[c.move] = c.visits;
            if (i > 0) {
                EXPECT_GE(report.candidates[i - 1].visits, c.visits);
            }
            EXPECT_GE(c.winrate, 0.0f);
            EXPECT_LE(c.winrate, 1.0f);
            EXPECT_LE(c.lcb, c.winrate);
            ASSERT_FALSE(c.pv.empty());
            EXPECT_EQ(c.pv.front(), c.move);
            GameHistory line(root);
            for (const Vertex move : c.pv) {
                const Color color = line.side_to_move();
                ASSERT_TRUE(move == PASS || line.can_play(color, move));
                line.make_move(color, move);
                EXPECT_TRUE(move == PASS || !line.repeats_position());
            }
        }
    }
}

class ConcurrentSearch : public ::testing::Test {
protected:
    void SetUp() override {
        start_search_machinery(8);
        use_host_network(1, 8);
        set_diagnostics_quiet(true);
        params_.threads = 8;
        params_.time.timemanage = TimeManageMode::ON;
        game_ = fresh_game();
    }

    QuietGuard quiet_;
    SearchParams params_;
    GameHistory game_;
};

TEST_F(ConcurrentSearch, EightThreadsKeepExactCounts) {
    params_.visits = 1500;
    params_.time.timemanage = TimeManageMode::OFF;
    Searcher searcher(game_, params_);
    const Vertex move = searcher.search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_TRUE(game_.can_play(BLACK, move));
    const SearchNode& root = searcher.root();
    EXPECT_GE(root.visits(), 1500);
    EXPECT_EQ(root.visits(), 1 + searcher.playout_count());
    long long child_visits = 0;
    for (const ChildEdge& edge : root.children()) {
        child_visits += edge.visits();
    }
    EXPECT_EQ(child_visits, searcher.playout_count());
    EXPECT_EQ(static_cast<std::size_t>(searcher.node_count()), searcher.root().subtree_size());
    TreeCheck check;
    check_tree(root, check);
    EXPECT_EQ(check.pending, 0);
    EXPECT_TRUE(check.values_in_range);
    EXPECT_TRUE(check.visits_add_up);
}

TEST_F(ConcurrentSearch, GameWithTreeReuseAndDeferredDeletions) {
    params_.visits = 400;
    params_.noise = true;
    Searcher searcher(game_, params_);
    for (int ply = 0; ply < 8; ply++) {
        const Color color = game_.side_to_move();
        const Vertex move = searcher.search_for_move(color, SearchFlags::Normal);
        ASSERT_TRUE(move == PASS || game_.can_play(color, move)) << "ply " << ply;
        TreeCheck check;
        check_tree(searcher.root(), check);
        EXPECT_TRUE(check.visits_add_up);
        EXPECT_EQ(check.pending, 0);
        EXPECT_TRUE(check.values_in_range);
        game_.make_move(color, move);
        if (move == RESIGN) {
            break;
        }
    }
}

TEST_F(ConcurrentSearch, AnalysisReportsWhileEightThreadsSearchAndStopsOnRequest) {
    params_.time.timemanage = TimeManageMode::OFF;
    game_.make_move(BLACK, game_.text_to_vertex("q16"));
    Searcher searcher(game_, params_);
    std::vector<AnalysisReport> reports;
    AnalysisListener listener;
    listener.interval = 0;  // after every playout of the searching thread
    listener.report = [&reports](const AnalysisReport& report) { reports.push_back(report); };
    searcher.analyze(listener, [&searcher] { return searcher.root().visits() >= 400; });
    ASSERT_GE(reports.size(), 2u);
    check_reports(reports, game_);
    // The last report is the finished root as it stands.
    const AnalysisReport& last = reports.back();
    int visits = 0;
    for (const CandidateInfo& c : last.candidates) {
        visits += c.visits;
    }
    EXPECT_EQ(visits + 1, searcher.root().visits());
    EXPECT_GE(visits, 399);
    EXPECT_EQ(game_.side_to_move(), WHITE) << "nothing played";
}

// Leaves gathered into batches: many threads filling small batches, and few threads
// that never fill a large one (each batch closes when both wait). The tree must come
// out as exact as with one leaf per pass.
TEST_F(ConcurrentSearch, BatchedLeavesKeepExactCounts) {
    struct Case {
        int threads;
        std::size_t batch_size;
    };
    for (const Case c : {Case{8, 2}, Case{2, 16}}) {
        params_.threads = c.threads;
        params_.visits = 600;
        params_.time.timemanage = TimeManageMode::OFF;
        const BatchingBackend& batcher = use_batches(c.batch_size, c.threads);
        Searcher searcher(game_, params_);
        const Vertex move = searcher.search_for_move(BLACK, SearchFlags::Normal);
        EXPECT_TRUE(game_.can_play(BLACK, move));
        const SearchNode& root = searcher.root();
        EXPECT_GE(root.visits(), 600);
        EXPECT_EQ(root.visits(), 1 + searcher.playout_count());
        TreeCheck check;
        check_tree(root, check);
        EXPECT_EQ(check.pending, 0);
        EXPECT_TRUE(check.visits_add_up);
        EXPECT_TRUE(check.values_in_range);
        const BatchedPasses seen = batched_passes();
        EXPECT_LE(seen.largest, std::min<std::size_t>(c.batch_size, static_cast<std::size_t>(c.threads)));
        EXPECT_EQ(seen.positions, batcher.pass_count().positions);
        EXPECT_GT(batcher.pass_count().passes, 0u);
    }
    use_host_network(1, 8);
}

TEST_F(ConcurrentSearch, MoveSearchReportsAndPlaysTheFirstCandidate) {
    params_.time.timemanage = TimeManageMode::OFF;
    params_.visits = 300;
    Searcher searcher(game_, params_);
    std::vector<AnalysisReport> reports;
    AnalysisListener listener;
    listener.interval = 0;
    listener.report = [&reports](const AnalysisReport& report) { reports.push_back(report); };
    const Vertex move = searcher.search_for_move(BLACK, SearchFlags::Normal, &listener);
    ASSERT_GE(reports.size(), 2u);
    check_reports(reports, game_);
    ASSERT_FALSE(reports.back().candidates.empty());
    if (move != PASS) {
        EXPECT_EQ(move, reports.back().candidates.front().move);
    }
}

}  // namespace
