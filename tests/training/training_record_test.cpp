// Recording a search root by hand-built trees: the visit shares, the pass index, the
// values from the side to move's view, and roots that record nothing.
#include <gtest/gtest.h>

#include <atomic>

#include "board/game_history.h"
#include "board/zobrist.h"
#include "core/rng.h"
#include "network/backend.h"
#include "network/net_result.h"
#include "network/neural_net.h"
#include "search/search_node.h"
#include "training/training_log.h"

namespace {

class FixedBackend : public Backend {
public:
    // One result per request, in a batch of any size. The win rate 0.625 is exactly representable
    // as a float, so tests can compare the recorded network value with plain equality.
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>& batch) override {
        NetResult r;
        r.winrate = 0.625f;
        return std::vector<NetResult>(batch.size(), r);
    }
};

class Record : public ::testing::Test {
protected:
    void SetUp() override {
        Rng keys(5489);
        fill_zobrist_keys(keys);
        NeuralNet::use_backend(&fixed_);
        game.start_game(BOARD_SIZE, 7.5f);
    }
    // The backend is held through a static call and fixed_ dies with the fixture, so the pointer
    // is cleared here before it can dangle.
    void TearDown() override { NeuralNet::use_backend(nullptr); }

    FixedBackend fixed_;

    // A root over the given (move, visits, black value) children, each visit credited
    // to the root as well.
    void build(SearchNode& root, const std::vector<std::tuple<Vertex, int, float>>& children) {
        std::vector<std::pair<float, Vertex>> candidates;
        for (const auto& [move, visits, value] : children) {
            // Equal priors, 1/3 each for three children, so only the visit counts and values tell
            // the children apart.
            candidates.emplace_back(1.0f / static_cast<float>(children.size()), move);
        }
        root.attach_children(count, candidates, 0.0f);
        root.materialise_children();
        for (const auto& edge : root.children()) {
            // Children are matched by move, so the order in which the root holds them does not
            // matter. A child listed with 0 visits is attached but gets no result.
            for (const auto& [move, visits, value] : children) {
                if (edge.move() == move) {
                    for (int i = 0; i < visits; i++) {
                        edge.node()->record_result(value);
                        root.record_result(value);
                    }
                }
            }
        }
    }

    GameHistory game;
    std::atomic<int> count{0};
};

TEST_F(Record, VisitSharesLandAtTheirPoints) {
    const Vertex d4 = game.vertex_at(3, 3);
    const Vertex q16 = game.vertex_at(15, 15);
    SearchNode root(PASS, 0.0f);
    build(root, {{d4, 30, 0.8f}, {q16, 10, 0.4f}, {PASS, 0, 0.0f}});
    TrainingLog log;
    log.record(game, root);
    ASSERT_EQ(log.size(), 1u);
    const TrainingStep& s = log.steps()[0];
    for (int i = 0; i < 362; i++) {
        // The root has 40 visits in its children: 30/40 = 0.75 at index 60 and 10/40 = 0.25 at
        // index 300. Both are exact floats. Index 361, after the 361 board points, is pass and
        // stays 0 here.
        const float expect = i == 3 * 19 + 3 ? 0.75f : i == 15 * 19 + 15 ? 0.25f : 0.0f;
        EXPECT_EQ(s.search_probs[static_cast<std::size_t>(i)], expect) << i;
    }
    EXPECT_EQ(s.side_to_move, BLACK);
    EXPECT_EQ(s.net_value, 0.625f);
    EXPECT_EQ(s.best_child_visits, 30);
    EXPECT_FLOAT_EQ(s.best_child_value, 0.8f);
    // The mean weighted by visits: (24 + 4) / 40 = 0.7.
    EXPECT_FLOAT_EQ(s.root_value, (30 * 0.8f + 10 * 0.4f) / 40);
    EXPECT_TRUE(s.stone_planes[16].all());
}

TEST_F(Record, PassShareAndWhitesView) {
    game.make_move(BLACK, game.vertex_at(3, 3));
    SearchNode root(PASS, 0.0f);
    // Black values 0.2 mean white wins 80% after passing.
    build(root, {{PASS, 30, 0.2f}, {game.vertex_at(4, 4), 10, 0.9f}});
    TrainingLog log;
    log.record(game, root);
    ASSERT_EQ(log.size(), 1u);
    const TrainingStep& s = log.steps()[0];
    EXPECT_EQ(s.search_probs[361], 0.75f);
    EXPECT_EQ(s.search_probs[4 * 19 + 4], 0.25f);
    EXPECT_EQ(s.side_to_move, WHITE);
    EXPECT_EQ(s.best_child_visits, 30);
    // Black's 0.2 is turned round for white to move: 1 - 0.2 = 0.8.
    EXPECT_FLOAT_EQ(s.best_child_value, 0.8f);
    EXPECT_TRUE(s.stone_planes[17].all());
    // Black's stone belongs to the opponent of the side to move, and is expected in plane 8 at bit
    // 60.
    EXPECT_TRUE(s.stone_planes[8].test(3 * 19 + 3));
}

// Covers a root with no children and one whose children total 0 visits, which gives no sum to
// divide shares by. One log takes both, so the final size checks both calls.
TEST_F(Record, RootsWithoutVisitedChildrenRecordNothing) {
    TrainingLog log;
    SearchNode bare(PASS, 0.0f);
    log.record(game, bare);
    SearchNode unvisited(PASS, 0.0f);
    build(unvisited, {{game.vertex_at(3, 3), 0, 0.0f}, {PASS, 0, 0.0f}});
    log.record(game, unvisited);
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
