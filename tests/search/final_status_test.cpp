// The dead-stone judgement on finished positions of real games against GNU Go's, a seki,
// a board where every stone lives, and the estimate's independence of the thread count and
// of the order the stones came in.
#include "search/final_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "end_positions.h"
#include "search/ownership.h"
#include "search_test_support.h"

namespace {

// Recorded end positions are turned into GameHistory objects, judged, and held against the stones
// and scores stored in the same records. points_with brings a judgement into the form the records
// use, a set of point names, so the stone checks are plain set arithmetic. The ownership tests go
// one layer down to estimate_ownership and compare whole estimates with each other instead of with
// a record. The search machinery has to be started before a position is judged, which is why each
// test begins with that call.
std::vector<EndPosition> fixtures() {
    return read_end_positions(RAVELIN_SOURCE_DIR "/tests/search/fixtures/end_positions.txt");
}

// Empty points are skipped before the status is compared, so the result names stones of either
// colour and nothing else.
std::set<std::string> points_with(const GameHistory& game, const FinalStatus& status, StoneStatus wanted) {
    std::set<std::string> out;
    for (int x = 0; x < BOARD_SIZE; x++) {
        for (int y = 0; y < BOARD_SIZE; y++) {
            const Vertex v = game.vertex_at(x, y);
            if (game.color_at(v) != EMPTY && status.at(v) == wanted) {
                out.insert(game.vertex_text(v));
            }
        }
    }
    return out;
}

// Gives the letter a recorded score starts with, so 3.5 becomes 'B' and matches "B+3.5"; an exact
// zero becomes '0'.
char winner(float score) {
    return score > 0.0f ? 'B' : (score < 0.0f ? 'W' : '0');
}

// Stones are pooled over the positions before the 95% check, so a position with many dead stones
// weighs more than one with few.
TEST(FinalStatus, DeadStonesOfRealGameEndsAgreeWithGnuGo) {
    start_search_machinery();
    int both = 0;
    int either = 0;
    int same_winner = 0;
    std::string other_winner;
    int positions = 0;
    for (const EndPosition& p : fixtures()) {
        const GameHistory game = p.game();
        const FinalStatus status = final_status(game, 2);
        const std::set<std::string> dead = points_with(game, status, StoneStatus::Dead);
        int shared = 0;
        for (const std::string& point : dead) {
            shared += static_cast<int>(p.dead.count(point));
        }
        both += shared;
        // Size of the union: with 20 stones found, 21 recorded and 20 shared it is 41 - 20 = 21,
        // and 20 / 21 = 0.952 would just pass the check below.
        either += static_cast<int>(dead.size() + p.dead.size()) - shared;
        // Two-stone misjudgements at most in any one position.
        EXPECT_LE(static_cast<int>(dead.size() + p.dead.size()) - 2 * shared, 2) << p.name;
        // GNU Go does not count the open halves of the hand-made board as area (its score
        // there is B+3.5, the area count W+26.5); that position has its own score test.
        if (p.name.find("made by hand") != std::string::npos) {
            // Skips the winner comparison alone; the stones of this position are already in both
            // and either.
            continue;
        }
        if (winner(status.score) == p.score[0]) {
            same_winner++;
        } else {
            other_winner += " " + p.name;
        }
        positions++;
    }
    // Without this floor an empty fixture list would pass, since 0 >= 0.95 * 0 holds.
    ASSERT_GE(positions, 12);
    EXPECT_GE(both, 0.95 * either) << both << " of " << either;
    EXPECT_GE(same_winner, positions - 3) << other_winner;
}

TEST(FinalStatus, SekiStonesLiveAndSekiIsNamedWhereGnuGoNamesIt) {
    start_search_machinery();
    int named_alike = 0;
    for (const EndPosition& p : fixtures()) {
        const GameHistory game = p.game();
        const FinalStatus status = final_status(game, 2);
        const std::set<std::string> seki = points_with(game, status, StoneStatus::Seki);
        for (const std::string& point : p.seki) {
            // A recorded seki stone may be judged alive or seki, but never dead.
            EXPECT_EQ(points_with(game, status, StoneStatus::Dead).count(point), 0u)
                << p.name << " " << point;
        }
        if (p.seki.empty()) {
            EXPECT_TRUE(seki.empty()) << p.name;
        }
        // The conditional takes the whole && as its condition. The test for a non-empty record
        // matters because two empty sets are equal and would count as a match.
        named_alike += !p.seki.empty() && seki == p.seki ? 1 : 0;
    }
    // One of the two sekis is named stone for stone; the other, several groups deep,
    // lives, but random play breaks it too often to call it seki.
    EXPECT_GE(named_alike, 1);
}

TEST(FinalStatus, EveryStoneOfTwoWallsLivesAndTheAreaCountStands) {
    start_search_machinery();
    for (const EndPosition& p : fixtures()) {
        if (p.name.find("two walls") == std::string::npos) {
            continue;
        }
        const GameHistory game = p.game();
        const FinalStatus status = final_status(game, 2);
        EXPECT_TRUE(points_with(game, status, StoneStatus::Dead).empty());
        EXPECT_TRUE(points_with(game, status, StoneStatus::Seki).empty());
        // With no stone judged dead nothing is taken off the board, so the score must equal the
        // plain area count.
        EXPECT_FLOAT_EQ(status.score, game.area_result());
        EXPECT_FLOAT_EQ(cached_final_score(game), game.area_result());
        // The first matching position is enough; the FAIL below is reached when none has the name,
        // so a renamed fixture cannot pass unnoticed.
        return;
    }
    FAIL() << "no position with two walls";
}

TEST(Ownership, SameSeedSameEstimateOnAnyNumberOfThreadsAndOwnersInRange) {
    start_search_machinery();
    const GameHistory game = fixtures().front().game();
    OwnershipOptions options;
    options.playouts = 64;
    options.threads = 1;
    const OwnershipEstimate one = estimate_ownership(game, options);
    options.threads = 4;
    const OwnershipEstimate four = estimate_ownership(game, options);
    // The floats are compared exactly, so even a rounding difference from summing playouts in
    // another order would fail.
    EXPECT_EQ(one.owner, four.owner);
    EXPECT_EQ(one.shared, four.shared);
    EXPECT_EQ(one.playouts, 64);
    for (std::size_t p = 0; p < NUM_INTERSECTIONS; p++) {
        EXPECT_LE(std::fabs(one.owner[p]) + one.shared[p], 1.0f + 1e-6f);
    }
    options.seed = 12345;
    const OwnershipEstimate other = estimate_ownership(game, options);
    // Shows that the seed is really used; if it were ignored, the equality above would say little.
    EXPECT_NE(other.owner, one.owner);
    options.playouts = 0;
    EXPECT_THROW(estimate_ownership(game, options), std::invalid_argument);
}

TEST(Ownership, SamePositionSameEstimateWhateverOrderItsStonesCameIn) {
    start_search_machinery();
    for (const EndPosition& p : fixtures()) {
        GameHistory reversed;
        reversed.start_game(BOARD_SIZE, p.komi);
        for (int x = BOARD_SIZE - 1; x >= 0; x--) {
            for (int y = BOARD_SIZE - 1; y >= 0; y--) {
                if (p.color_at(x, y) != EMPTY) {
                    // Stones are placed from the last column and row backwards, without playing
                    // moves, so the side to move has to be set by hand afterwards.
                    reversed.place_stone(p.color_at(x, y), reversed.vertex_at(x, y));
                }
            }
        }
        reversed.set_side_to_move(p.to_move);
        OwnershipOptions options;
        options.playouts = 64;
        EXPECT_EQ(estimate_ownership(reversed, options).owner, estimate_ownership(p.game(), options).owner)
            << p.name;
    }
}

TEST(Ownership, CachedScoreMatchesTheJudgementOnOneThread) {
    start_search_machinery();
    for (const EndPosition& p : fixtures()) {
        const GameHistory game = p.game();
        // The second argument, 3 here and 1 below, must not change the score, and asking for the
        // cached score again must give the same value.
        EXPECT_FLOAT_EQ(cached_final_score(game), final_status(game, 3).score) << p.name;
        EXPECT_FLOAT_EQ(cached_final_score(game), final_status(game, 1).score) << p.name;
    }
}

}  // namespace
