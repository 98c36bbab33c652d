// The move choice on a finished root: pass rules with and without dumbpass, the
// clean-up mode that avoids passing, resignation with handicap blending, and the
// randomised first moves.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "search/searcher.h"
#include "search_test_support.h"

namespace {

// The tests hang hand-made children with chosen visits and values under a search root and ask
// choose_move for its decision, so no search has to run. A test first sets up game_ and params_,
// because searcher_with builds a new Searcher from them; choose then returns the move and hands
// back the text printed on stderr. PassRules and ResignRule run the same fixture over tables of
// cases, and ResignRule skips the tree and puts its value straight to resign_now.
struct Child {
    Vertex move;
    int visits;
    // Recorded once per visit, so the child's average is this value whatever the count; with 0
    // visits it is never used.
    float black_value;
};

class MoveChoice : public ::testing::Test {
protected:
    void SetUp() override {
        start_search_machinery();
        // The tests compare the printed text, so diagnostics must be on.
        set_diagnostics_quiet(false);
        game_ = fresh_game();
    }

    // Plays n stones, alternating colours, on rows 19, 17, 15, ... (away from the
    // children below), so the move number is n and the side to move alternates.
    void advance(int n) {
        for (int i = 0; i < n; i++) {
            // Stone 20 lands on column 1, row index 18 - 2 = 16. The empty rows between leave each
            // stone a liberty, so nothing is captured. On a 19x19 board this works up to n = 190;
            // beyond that the row index turns negative.
            const Vertex v = game_.vertex_at(i % BOARD_SIZE, BOARD_SIZE - 1 - 2 * (i / BOARD_SIZE));
            game_.make_move(game_.side_to_move(), v);
        }
    }

    // The search's root with the given children, each credited with its visits.
    Searcher& searcher_with(const std::vector<Child>& children) {
        // A new Searcher for each call keeps visits of an earlier call from adding up. It also
        // ends the life of the reference returned before.
        searcher_ = std::make_unique<Searcher>(game_, params_);
        SearchNode& root = searcher_->root();
        std::vector<std::pair<float, Vertex>> candidates;
        for (std::size_t i = 0; i < children.size(); i++) {
            // The weights fall in list order, 1/2, 1/3, 1/4, so no two children tie.
            candidates.emplace_back(1.0f / static_cast<float>(i + 2), children[i].move);
        }
        std::atomic<int> count{0};
        root.attach_children(count, candidates, 0.0f);
        // Has to come before the loop, which writes through edge.node().
        root.materialise_children();
        for (const Child& child : children) {
            for (const ChildEdge& edge : root.children()) {
                // Children are matched by move and not by index, so the order in which the root
                // keeps its edges does not matter.
                if (edge.move() == child.move) {
                    for (int k = 0; k < child.visits; k++) {
                        edge.node()->record_result(child.black_value);
                    }
                }
            }
        }
        return *searcher_;
    }

    // The searcher is built before the capture starts, so messages holds what choose_move prints
    // and nothing from the set-up. The string is overwritten, so one variable can serve several
    // calls.
    Vertex choose(const std::vector<Child>& children, SearchFlags flags, std::string& messages) {
        Searcher& searcher = searcher_with(children);
        ::testing::internal::CaptureStderr();
        const Vertex move = searcher.choose_move(flags);
        messages = ::testing::internal::GetCapturedStderr();
        return move;
    }

    // Raises the move number while the board stays as it is, which also allows counts beyond what
    // advance has room for, such as 300.
    void advance_with_passes(int n) {
        for (int i = 0; i < n; i++) {
            game_.make_move(game_.side_to_move(), PASS);
        }
    }

    Vertex point(int x, int y) const { return game_.vertex_at(x, y); }

    QuietGuard quiet_;
    SearchParams params_;
    GameHistory game_;
    std::unique_ptr<Searcher> searcher_;
};

// One row of the pass table. pass_is_best gives the pass 30 visits against 10 for the move, or the
// reverse, and avoid_pass selects SearchFlags::AvoidPass.
struct PassCase {
    const char* name;
    Color to_move;
    bool opponent_passed;
    bool dumbpass;
    bool pass_is_best;
    bool avoid_pass;
    bool expect_pass;
    const char* message;  // the text the decision prints, empty for none
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

// MoveChoice is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PassRules : public MoveChoice, public ::testing::WithParamInterface<PassCase> {};

TEST_P(PassRules, DecideByScoreAndFlags) {
    const PassCase& c = GetParam();
    params_.dumbpass = c.dumbpass;
    if (c.opponent_passed) {
        game_.make_move(opponent(c.to_move), PASS);
    }
    // Needed for the cases where white moves without a pass before it, since a fresh game starts
    // with black.
    game_.set_side_to_move(c.to_move);
    // On the empty board komi 7.5 puts white ahead.
    const Vertex play = point(9, 9);
    // Both children have the value 0.5, so visits, score and flags decide, and resignation stays
    // out of it.
    const std::vector<Child> children = {{PASS, c.pass_is_best ? 30 : 10, 0.5f},
                                         {play, c.pass_is_best ? 10 : 30, 0.5f}};
    std::string messages;
    const Vertex move =
        choose(children, c.avoid_pass ? SearchFlags::AvoidPass : SearchFlags::Normal, messages);
    EXPECT_EQ(move, c.expect_pass ? PASS : play);
    // The whole text is compared, so an empty message checks that nothing was printed.
    EXPECT_EQ(messages, c.message);
}

// The table sets visits against score. In white_passes_out_after_a_pass the move has 30 visits and
// the pass 10, yet white passes, because W+7.5 wins at once. In black_avoids_a_losing_pass the
// pass has the 30 visits and loses, so the move with 10 is played. With dumbpass the most visited
// child is taken and no count is printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassRules,
    ::testing::Values(
        PassCase{"white_wins_by_passing", WHITE, false, false, true, false, true,
                 "Passing wins :-)\nPlain count W+7.5, with dead stones off W+7.5: both counts win.\n"},
        PassCase{"black_avoids_a_losing_pass", BLACK, false, false, true, false, false,
                 "Passing loses :-(\nPlain count W+7.5, with dead stones off W+7.5: both counts "
                 "lose.\nAvoiding pass because it loses.\n"},
        PassCase{"dumbpass_passes_without_scoring", BLACK, false, true, true, false, true, ""},
        PassCase{"white_passes_out_after_a_pass", WHITE, true, false, false, false, true,
                 "Passing wins, I'll pass out.\nPlain count W+7.5, with dead stones off W+7.5: both counts "
                 "win.\n"},
        PassCase{"black_plays_on_after_a_pass", BLACK, true, false, false, false, false,
                 "Passing loses, I'll play on.\nPlain count W+7.5, with dead stones off W+7.5: both counts "
                 "lose.\n"},
        PassCase{"dumbpass_plays_on_after_a_pass", WHITE, true, true, false, false, false, ""},
        PassCase{"clean_up_prefers_a_move", WHITE, false, false, true, true, false,
                 "Preferring not to pass.\n"},
        PassCase{"clean_up_ignores_the_opponents_pass", WHITE, true, false, false, true, false, ""}),
    [](const ::testing::TestParamInfo<PassCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(MoveChoice, OwnEyesAreNoAlternativeToPassing) {
    // Black owns the corner point A1: filling it is never offered instead of a pass.
    game_.make_move(BLACK, point(0, 1));
    game_.make_move(BLACK, point(1, 0));
    game_.make_move(BLACK, point(1, 1));
    // Only black stones are on the board, so black's area is all 361 points and the count is 400 -
    // 361 = W+39.0, as in the expected text.
    game_.set_komi(400.0f);  // so that passing loses for black
    game_.set_side_to_move(BLACK);
    const std::vector<Child> children = {{PASS, 30, 0.5f}, {point(0, 0), 10, 0.5f}};
    std::string messages;
    EXPECT_EQ(choose(children, SearchFlags::Normal, messages), PASS);
    EXPECT_EQ(messages,
              "Passing loses :-(\nPlain count W+39.0, with dead stones off W+39.0: both counts lose.\n"
              "No alternative to passing.\n");
    // With AvoidPass the pass is still returned when the one other child fills an own eye, and no
    // count is printed.
    EXPECT_EQ(choose(children, SearchFlags::AvoidPass, messages), PASS);
    EXPECT_EQ(messages, "Pass is the only acceptable move.\n");
}

TEST_F(MoveChoice, AlternativesToALosingPassNeverPutAStringOfOursIntoAtari) {
    // Black A1 B1 with the liberties A2 and C1; white B2 C2 D1. Black C1 would leave the
    // string with A2 alone, as filling a seki liberty does.
    game_.make_move(BLACK, point(0, 0));
    game_.make_move(BLACK, point(1, 0));
    for (const Vertex v : {point(1, 1), point(2, 1), point(3, 0)}) {
        game_.make_move(WHITE, v);
    }
    game_.set_side_to_move(BLACK);
    std::string messages;
    // C1 has 20 visits and the far point 10, so picking the far point shows that C1 was ruled out
    // and not just outvoted.
    EXPECT_EQ(choose({{PASS, 30, 0.5f}, {point(2, 0), 20, 0.5f}, {point(9, 9), 10, 0.5f}},
                     SearchFlags::Normal, messages),
              point(9, 9));
    // With the far point gone, C1 is the only alternative left, and a pass is preferred to it.
    EXPECT_EQ(choose({{PASS, 30, 0.5f}, {point(2, 0), 20, 0.5f}}, SearchFlags::AvoidPass, messages), PASS);
    EXPECT_EQ(messages, "Pass is the only acceptable move.\n");
}

TEST_F(MoveChoice, BadValueResignsButAPassOrAnUnvisitedAlternativeNeverDoes) {
    // Move 100 is late enough to resign; the table of ResignRule has the step between moves 90 and
    // 91.
    advance(100);  // black to move at move 100
    ASSERT_EQ(game_.side_to_move(), BLACK);
    std::string messages;
    // The most visited child decides: its 0.05 leads to resignation although the other child
    // stands at 0.5.
    EXPECT_EQ(choose({{point(3, 3), 30, 0.05f}, {point(4, 4), 10, 0.5f}}, SearchFlags::Normal, messages),
              RESIGN);
    EXPECT_EQ(messages, "Eval (5.00%) looks bad. Resigning.\n");

    // Keeps the losing count from turning the pass into another move, so the next check sees how a
    // pass valued at 0.01 is treated.
    params_.dumbpass = true;
    EXPECT_EQ(choose({{PASS, 30, 0.01f}, {point(3, 3), 10, 0.01f}}, SearchFlags::Normal, messages), PASS);
    EXPECT_EQ(choose({{PASS, 30, 0.01f}, {point(3, 3), 0, 0.0f}}, SearchFlags::AvoidPass, messages),
              point(3, 3))
        << "an alternative never visited counts as a sure win";
}

struct ResignCase {
    int resignpct;
    int handicap;
    Color color;
    int move_number;
    // Seen from the side in color, unlike Child::black_value: a low number is bad for white too
    // when white is to move.
    float value;
    bool resigns;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const ResignCase& c, std::ostream* os) {
    *os << "resignpct " << c.resignpct << ", handicap " << c.handicap << ", move " << c.move_number
        << ", value " << c.value;
}

class ResignRule : public MoveChoice, public ::testing::WithParamInterface<ResignCase> {};

TEST_P(ResignRule, ThresholdsAndHandicapBlend) {
    const ResignCase& c = GetParam();
    params_.resignpct = c.resignpct;
    // The passes come before the side is set, because they alternate: 91 of them would leave white
    // to move where the case wants black.
    advance_with_passes(c.move_number);
    game_.set_handicap(c.handicap);
    game_.set_side_to_move(c.color);
    // Needs no children, since resign_now is given the value directly.
    Searcher searcher(game_, params_);
    EXPECT_EQ(searcher.resign_now(c.value), c.resigns);
}

INSTANTIATE_TEST_SUITE_P(Cases, ResignRule,
                         ::testing::Values(ResignCase{-1, 0, BLACK, 90, 0.01f, false},  // too early
                                           ResignCase{-1, 0, BLACK, 91, 0.01f, true},
                                           ResignCase{-1, 0, WHITE, 91, 0.11f, false},
                                           ResignCase{-1, 4, WHITE, 100, 0.05f, true},  // blended 0.0569
                                           ResignCase{-1, 4, WHITE, 100, 0.06f, false},
                                           ResignCase{-1, 4, BLACK, 100, 0.06f, true},  // only white blends
                                           ResignCase{-1, 4, WHITE, 217, 0.09f, true},  // blend complete
                                           ResignCase{25, 4, WHITE, 100, 0.24f, true},
                                           ResignCase{25, 0, BLACK, 100, 0.26f, false},
                                           ResignCase{0, 0, BLACK, 300, 0.0f, false}),
                         [](const ::testing::TestParamInfo<ResignCase>& param_info) {
                             const ResignCase& c = param_info.param;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so -1 is written as a word.
                             const std::string pct = c.resignpct < 0    ? "default"
                                                     : c.resignpct == 0 ? "never"
                                                                        : "pct" + std::to_string(c.resignpct);
                             // The value goes in as rounded hundredths, 0.06 as 6; adding 0.5
                             // keeps the cast from cutting 5.99 down to 5. It also keeps names
                             // unique where rows differ in the value alone.
                             return pct + "_handicap" + std::to_string(c.handicap) +
                                    (c.color == BLACK ? "_black" : "_white") + "_move" +
                                    std::to_string(c.move_number) + "_value" +
                                    std::to_string(static_cast<int>(c.value * 100.0f + 0.5f));
                         });

TEST_F(MoveChoice, FirstMovesAreDrawnInProportionToVisitsUntilRandomcnt) {
    params_.randomcnt = 30;
    params_.dumbpass = true;
    const std::vector<Child> children = {{point(3, 3), 70, 0.5f}, {point(15, 3), 30, 0.5f}};
    // The last move number that is still drawn at random and the first that is not.
    for (const int moves : {29, 30}) {
        game_ = fresh_game();
        advance(moves);
        std::map<Vertex, int> chosen;
        for (int i = 0; i < 400; i++) {
            std::string messages;
            // Each draw builds a new Searcher, so the check at move 29 would fail if a new one
            // started from the same random number each time.
            chosen[choose(children, SearchFlags::Normal, messages)]++;
        }
        if (moves < 30) {
            // 400 draws at 30 visits of 100 give 120 on average with a standard deviation of about
            // 9, so a margin of 40 makes a chance failure very unlikely.
            EXPECT_NEAR(chosen[point(15, 3)], 120, 40) << "drawn in proportion to visits";
        } else {
            EXPECT_EQ(chosen[point(3, 3)], 400) << "from move 30 on the most visited child";
        }
    }
}

}  // namespace
