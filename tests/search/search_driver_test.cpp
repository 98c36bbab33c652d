// The search driver: limits, tree reuse and its refusals, the time manager, root
// preparation, playouts that cannot go on, and expansion from an evaluation.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "board/game_history.h"
#include "network/backend.h"
#include "network/net_result.h"
#include "network/neural_net.h"
#include "search/searcher.h"
#include "search_test_support.h"
#include "timecontrol/game_clock.h"

namespace {

// Shared setup for the driver tests: a network and a fresh game are in place before each body
// runs, and a test adjusts params_ before it builds its Searcher.
class SearchDriver : public ::testing::Test {
protected:
    void SetUp() override {
        start_search_machinery();
        use_stand_in_network();
        set_diagnostics_quiet(true);
        // A single thread keeps playout counts exact, so tests can compare them with fixed
        // numbers. With the time manager off, only the limits end a search; tests about timing
        // switch it on themselves.
        params_.threads = 1;
        params_.time.timemanage = TimeManageMode::OFF;
        game_ = fresh_game();
    }

    // Scans the slots in order and gives null when no child has the move. It is used on the root
    // of a finished search, whose children are materialised, so node() has a node to return.
    SearchNode* child_with_move(SearchNode& node, Vertex move) {
        for (const ChildEdge& edge : node.children()) {
            if (edge.move() == move) {
                return edge.node();
            }
        }
        return nullptr;
    }

    QuietGuard quiet_;
    SearchParams params_;
    GameHistory game_;
};

TEST_F(SearchDriver, PlayoutLimitOfOneEndsAfterOnePlayout) {
    params_.playouts = 1;
    Searcher searcher(game_, params_);
    const Vertex move = searcher.search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher.playout_count(), 1);
    EXPECT_EQ(searcher.root().visits(), 2) << "the fresh root's own evaluation plus one playout";
    EXPECT_TRUE(game_.can_play(BLACK, move));
    EXPECT_NE(move, PASS);
}

TEST_F(SearchDriver, ZeroBudgetStillMakesOnePlayout) {
    params_.time.timemanage = TimeManageMode::ON;
    GameClock clock(game_.board_size(), 0, 100, 0, 1,
                    params_.time);  // byo-yomi, one period of one second, all lag
    // Guards the premise: with any budget left, the single playout below would not show that a
    // search makes a minimum of one.
    ASSERT_EQ(clock.move_budget(BLACK), 0);
    Searcher searcher(game_, clock, params_);
    searcher.search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher.playout_count(), 1);
}

TEST_F(SearchDriver, VisitLimitAlreadyReachedOnAReusedTreeMakesOneMorePlayout) {
    params_.visits = 50;
    Searcher searcher(game_, params_);
    searcher.search_for_move(BLACK, SearchFlags::Normal);
    const int visits = searcher.root().visits();
    ASSERT_GE(visits, 50);
    // No move was played in between, so the tree is kept and its limit is already met. The root
    // gains exactly one visit; a rebuilt tree would show only 2, its own evaluation plus one
    // playout.
    searcher.search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher.playout_count(), 1);
    EXPECT_EQ(searcher.root().visits(), visits + 1);
}

class TreeReuse : public SearchDriver {
protected:
    // Searches for black, plays the choice and white's most visited answer, and returns
    // the visits the answer's node had collected.
    int play_two_moves() {
        params_.visits = 300;
        searcher_ = std::make_unique<Searcher>(game_, params_);
        const Vertex black = searcher_->search_for_move(BLACK, SearchFlags::Normal);
        SearchNode* after_black = child_with_move(searcher_->root(), black);
        EXPECT_NE(after_black, nullptr);
        SearchNode* answer = after_black->strongest_child(WHITE);
        // The reuse tests need more than one inherited visit: with exactly one, a kept root and a
        // fresh root would both show 1 plus the playouts, and the checks could not tell them
        // apart.
        EXPECT_GT(answer->visits(), 1);
        // Only black's move is played here. White's answer is left in white_, so each test decides
        // with which colour and under which komi the game goes on.
        game_.make_move(BLACK, black);
        white_ = answer->move();
        return answer->visits();
    }

    std::unique_ptr<Searcher> searcher_;
    Vertex white_ = PASS;
};

TEST_F(TreeReuse, TreeAdvancesAlongTheMovesPlayed) {
    const int inherited = play_two_moves();
    game_.make_move(WHITE, white_);
    searcher_->search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher_->root().move(), white_);
    // A kept node brings its old visits along: if the answer had 40 and the second search ran 260
    // playouts, the root shows 300. A discarded tree would show 261.
    EXPECT_EQ(searcher_->root().visits(), inherited + searcher_->playout_count());
}

TEST_F(TreeReuse, ChangedKomiDiscardsTheTree) {
    play_two_moves();
    game_.make_move(WHITE, white_);
    // The moves still match the tree, so komi is the only difference. The values stored in the
    // tree were worked out under the old komi and cannot be carried over.
    game_.set_komi(0.5f);
    searcher_->search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher_->root().visits(), 1 + searcher_->playout_count());
}

TEST_F(TreeReuse, TwoMovesOfOneColourDiscardTheTree) {
    play_two_moves();
    // The vertex is the one the tree holds as white's answer, so a match on vertices alone would
    // accept the tree. Only the colour shows that the position is a different one.
    game_.make_move(BLACK, white_);  // black again, on white's best answer
    searcher_->search_for_move(WHITE, SearchFlags::Normal);
    EXPECT_EQ(searcher_->root().visits(), 1 + searcher_->playout_count());
}

TEST_F(SearchDriver, TreeOfALaterPositionIsDiscardedAfterAnUndo) {
    params_.visits = 100;
    Searcher searcher(game_, params_);
    const Vertex black = searcher.search_for_move(BLACK, SearchFlags::Normal);
    game_.make_move(BLACK, black);
    searcher.search_for_move(WHITE, SearchFlags::Normal);
    // The second search moved the root past black's move. After the step back the game is earlier
    // than that root, so nothing below it matches, and the count must start again from the root's
    // own evaluation.
    game_.step_back();
    searcher.search_for_move(BLACK, SearchFlags::Normal);
    EXPECT_EQ(searcher.root().visits(), 1 + searcher.playout_count());
}

// Equal to the 400 visit limit less the fresh root's own visit, so both kinds of limit lead to the
// same expected number of playouts.
constexpr int LIMIT_FOR_PLAYOUTS = 399;

// One row of the table below: a mode, a kind of clock, a kind of limit, and whether the search
// should finish short of that limit.
struct TimeManagerCase {
    const char* name;
    TimeManageMode mode;
    bool byo_yomi;      // overtime that cannot be banked
    int playout_limit;  // 0: none
    bool stops_early;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const TimeManagerCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeManager : public SearchDriver, public ::testing::WithParamInterface<TimeManagerCase> {};

TEST_P(TimeManager, StopsEarlyOnlyWhereTheModeAllows) {
    const TimeManagerCase& c = GetParam();
    params_.time.timemanage = c.mode;
    constexpr int LIMIT = 400;
    // Each case sets one limit, since the kind of limit is part of what decides whether stopping
    // early is allowed.
    if (c.playout_limit > 0) {
        params_.playouts = c.playout_limit;
    } else {
        params_.visits = LIMIT;
    }
    // In the units of the zero-budget test, where 100 is one second, this period lasts an hour.
    // The limit or the manager therefore ends the search, not the clock running out.
    GameClock clock = c.byo_yomi ? GameClock(game_.board_size(), 0, 360000, 0, 5, params_.time)
                                 : GameClock::new_game(params_.time);
    Searcher searcher(game_, clock, params_);
    searcher.search_for_move(BLACK, SearchFlags::Normal);
    // A visit limit includes the fresh root's own evaluation, so 400 visits leave room for 399
    // playouts, while a playout limit is taken as it stands.
    const int expected_playouts = c.playout_limit > 0 ? c.playout_limit : LIMIT - 1;
    if (c.stops_early) {
        EXPECT_LT(searcher.playout_count(), expected_playouts);
    } else {
        EXPECT_EQ(searcher.playout_count(), expected_playouts);
    }
    // A child left sidelined would be passed over by selection if a later search reused this tree.
    for (const ChildEdge& edge : searcher.root().children()) {
        EXPECT_EQ(edge.status(), NodeStatus::Open) << "root children are reopened after the search";
    }
}

// ON gives up the rest of the search only when time can be saved for later and no playout limit is
// set. FAST stops early even with overtime or a playout limit, and OFF runs to the limit in every
// case.
INSTANTIATE_TEST_SUITE_P(Modes, TimeManager,
                         ::testing::Values(TimeManagerCase{"off", TimeManageMode::OFF, false, 0, false},
                                           TimeManagerCase{"on", TimeManageMode::ON, false, 0, true},
                                           TimeManagerCase{"on_byo_yomi", TimeManageMode::ON, true, 0, false},
                                           TimeManagerCase{"on_playout_limit", TimeManageMode::ON, false,
                                                           LIMIT_FOR_PLAYOUTS, false},
                                           TimeManagerCase{"fast_byo_yomi", TimeManageMode::FAST, true, 0,
                                                           true},
                                           TimeManagerCase{"fast_playout_limit", TimeManageMode::FAST, false,
                                                           LIMIT_FOR_PLAYOUTS, true}),
                         [](const ::testing::TestParamInfo<TimeManagerCase>& param_info) {
                             // The name becomes part of the test's own name, so it must be unique
                             // and hold only letters, digits and underscores.
                             return std::string(param_info.param.name);
                         });

TEST_F(SearchDriver, RootDropsSuperkoRepetitionsButKeepsThePass) {
    // A ko: black takes the white stone at B2 from C2; black's pass clears the ko point,
    // so white may take back at B2 by the simple rules, recreating an earlier position.
    auto v = [this](int x, int y) { return game_.vertex_at(x, y); };
    // Three black stones surround B2 and, further down, three white ones surround C2. Colours need
    // not alternate, because make_move is told the colour.
    game_.make_move(BLACK, v(1, 2));
    game_.make_move(BLACK, v(0, 1));
    game_.make_move(BLACK, v(1, 0));
    game_.make_move(WHITE, v(1, 1));
    game_.make_move(WHITE, v(2, 2));
    game_.make_move(WHITE, v(3, 1));
    game_.make_move(WHITE, v(2, 0));
    game_.make_move(BLACK, v(2, 1));  // captures B2
    game_.make_move(BLACK, PASS);
    ASSERT_EQ(game_.side_to_move(), WHITE);
    ASSERT_TRUE(game_.can_play(WHITE, v(1, 1)));
    // The trial move is made on a copy, so game_ still has white to move. It proves that the
    // retake really repeats a position; otherwise its absence from the root would mean nothing.
    GameHistory retake(game_);
    retake.make_move(WHITE, v(1, 1));
    ASSERT_TRUE(retake.repeats_position());

    Searcher searcher(game_, params_);
    std::atomic<int> count{0};
    searcher.root().prepare_as_root(WHITE, count, game_, params_.noise);
    bool has_pass = false;
    for (const ChildEdge& edge : searcher.root().children()) {
        EXPECT_NE(edge.move(), v(1, 1));
        EXPECT_TRUE(edge.is_node()) << "root children are materialised";
        has_pass |= edge.move() == PASS;
    }
    EXPECT_TRUE(has_pass);
    // Seven stones on the 361 points leave 354 empty, so a count above 300 shows that the filter
    // removed the repetition and not the moves in general.
    EXPECT_GT(searcher.root().child_count(), 300u);
}

TEST_F(SearchDriver, NoiseChangesOnlyTheRootPriors) {
    Searcher plain(game_, params_);
    std::atomic<int> count{0};
    plain.root().prepare_as_root(BLACK, count, game_, plain.params().noise);
    params_.noise = true;
    Searcher noisy(game_, params_);
    noisy.root().prepare_as_root(BLACK, count, game_, noisy.params().noise);
    // The loop pairs children by index, which is valid only while both roots list the same moves
    // in the same order. The noise must therefore change priors without moving slots.
    ASSERT_EQ(plain.root().child_count(), noisy.root().child_count());
    double plain_sum = 0.0;
    double noisy_sum = 0.0;
    int differing = 0;
    for (std::size_t i = 0; i < plain.root().child_count(); i++) {
        const ChildEdge& a = plain.root().children()[i];
        const ChildEdge& b = noisy.root().children()[i];
        ASSERT_EQ(a.move(), b.move());
        plain_sum += a.prior();
        noisy_sum += b.prior();
        differing += std::abs(a.prior() - b.prior()) > 1e-6f;
    }
    EXPECT_NEAR(plain_sum, 1.0, 1e-4);
    EXPECT_NEAR(noisy_sum, 1.0, 1e-4);
    // Out of 362 children, 300 leaves room for a few priors that the noise happens to move by less
    // than the threshold.
    EXPECT_GT(differing, 300);
}

TEST_F(SearchDriver, ExpansionWithoutLegalPolicyGivesUniformPriors) {
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    ASSERT_TRUE(node.begin_expansion(game_, 0.0f));
    EXPECT_FALSE(node.begin_expansion(game_, 0.0f)) << "a second thread does not wait, it gives up";
    // Starts outside the range of a winrate, so the later check proves that finish_expansion wrote
    // it.
    float value = -1.0f;
    NetResult zero;
    zero.winrate = 0.25f;
    node.finish_expansion(count, game_, zero, value, 0.0f);
    // The 361 points of the empty board plus the pass; a cut-off of 0 withholds none of them.
    EXPECT_EQ(node.child_count(), 362u);
    for (const ChildEdge& edge : node.children()) {
        EXPECT_FLOAT_EQ(edge.prior(), 1.0f / 362.0f);
    }
    EXPECT_EQ(node.children().back().move(), PASS) << "equal priors put the pass last";
    EXPECT_FLOAT_EQ(value, 0.25f);
    EXPECT_FLOAT_EQ(node.net_value(), 0.25f);

    // White to move: the stored value is Black's view.
    GameHistory white_to_move(game_);
    white_to_move.set_side_to_move(WHITE);
    SearchNode other(PASS, 0.0f);
    ASSERT_TRUE(other.begin_expansion(white_to_move, 0.0f));
    other.finish_expansion(count, white_to_move, zero, value, 0.0f);
    // The winrate belongs to the side to move, so 0.25 for White becomes 1 - 0.25 = 0.75 for
    // Black. With Black to move above, it passed through unchanged.
    EXPECT_FLOAT_EQ(value, 0.75f);
}

TEST_F(SearchDriver, FinishedGameIsNeverExpandedAndScoresInstead) {
    game_.make_move(BLACK, PASS);
    game_.make_move(WHITE, PASS);
    SearchNode node(PASS, 0.0f);
    EXPECT_FALSE(node.begin_expansion(game_, 0.0f));
    Searcher searcher(game_, params_);
    GameHistory copy(game_);
    // begin_expansion refuses both a finished game and a node held by another thread. The playout
    // has to tell them apart: here it scores the board and counts a visit, while a held node
    // without usable children gives an invalid result.
    const PlayoutResult result = searcher.run_playout(copy, node);
    EXPECT_TRUE(result.valid);
    EXPECT_EQ(result.value, 0.0f) << "komi wins the empty board for white";
    EXPECT_FALSE(node.has_children());
    EXPECT_EQ(node.visits(), 1);
}

class FailingBackend : public Backend {
public:
    std::vector<NetResult> evaluate(const std::vector<EvalRequest>&) override {
        throw std::runtime_error("evaluation failed");
    }
};

TEST_F(SearchDriver, FailedEvaluationLeavesTheNodeExpandable) {
    FailingBackend failing;
    // The backend is a local object passed by address, so it must be replaced before the test
    // ends. EXPECT_THROW does not leave the test on failure, so the replacement below is reached
    // either way.
    NeuralNet::use_backend(&failing);
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    float value = 0.0f;
    EXPECT_THROW(node.expand_from_network(count, game_, value, 0.0f), std::runtime_error);
    use_stand_in_network();
    // If the exception had left the expansion claimed, this second attempt would be refused and
    // the node could never grow.
    EXPECT_TRUE(node.expand_from_network(count, game_, value, 0.0f));
    EXPECT_TRUE(node.has_children());
}

TEST_F(SearchDriver, NodeWithEveryChildBarredGivesAnInvalidPlayoutThatCreditsNothing) {
    Searcher searcher(game_, params_);
    SearchNode node(PASS, 0.0f);
    std::atomic<int> count{0};
    // The pass was withheld by the cut-off and the only child repeats a position.
    node.attach_children(count, {{0.9f, game_.vertex_at(3, 3)}, {0.01f, PASS}}, 0.5f);
    node.materialise_children();
    // With the pass withheld, the front child is the only one, so barring it leaves selection
    // nothing to return.
    node.children().front().node()->mark_barred();
    // Another thread holds the expansion, so the withheld candidates cannot come in yet.
    ASSERT_TRUE(node.begin_expansion(game_, 0.0f));
    GameHistory copy(game_);
    const PlayoutResult blocked = searcher.run_playout(copy, node);
    EXPECT_FALSE(blocked.valid);
    EXPECT_EQ(node.visits(), 0);
    // A pending loss left behind would count against the node in every later selection, so a
    // failed playout has to take back whatever it added on the way.
    EXPECT_EQ(node.pending_losses(), 0);
    EXPECT_EQ(copy.move_number(), game_.move_number()) << "no move was played";

    // Gives the claim back without adding children. The withheld pass is still outstanding, so the
    // next playout can expand the node again with a lower cut-off.
    node.abandon_expansion();
    GameHistory again(game_);
    const PlayoutResult resumed = searcher.run_playout(again, node);
    EXPECT_TRUE(resumed.valid) << "the withheld pass comes in and is searched";
    EXPECT_EQ(node.visits(), 1);
    bool has_pass = false;
    for (const ChildEdge& edge : node.children()) {
        has_pass |= edge.move() == PASS;
    }
    EXPECT_TRUE(has_pass);
}

TEST_F(SearchDriver, TwoPassPositionSearchReturnsPassWithoutChildren) {
    params_.visits = 20;
    game_.make_move(BLACK, PASS);
    game_.make_move(WHITE, PASS);
    Searcher searcher(game_, params_);
    // The root cannot grow here, so the search must still come to an end and must answer with a
    // pass where there is no strongest child to take a move from.
    EXPECT_EQ(searcher.search_for_move(BLACK, SearchFlags::Normal), PASS);
    EXPECT_FALSE(searcher.root().has_children());
}

}  // namespace
