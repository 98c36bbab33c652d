#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "board_test_support.h"
#include "timecontrol/game_clock.h"

namespace {

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(RAVELIN_SOURCE_DIR) + "/tests/board/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string state_picture(const GameHistory& game) {
    testing::internal::CaptureStderr();
    print_state(game, GameClock::new_game());
    return testing::internal::GetCapturedStderr();
}

// A few stones, a capture by each side, and the last move at the board's edge, where
// the frame of parentheses replaces the space before the first or after the last column.
GameHistory edge_game(const char* last_move) {
    use_startup_keys();
    GameHistory game;
    game.start_game(19, 7.5f);
    const char* moves[] = {"b",   "c16", "w",   "q16", "b",  "d4", "w",  "k10", "b",  "s19", "w",
                           "t19", "b",   "t18", "w",   "a2", "b",  "a1", "w",   "b1", "b",   "r3"};
    for (std::size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); i += 2) {
        EXPECT_TRUE(game.make_text_move(moves[i], moves[i + 1])) << moves[i + 1];
    }
    EXPECT_TRUE(game.make_text_move("w", last_move));
    return game;
}

TEST(Pictures, StateWithLastMoveInTheFirstColumn) {
    EXPECT_EQ(state_picture(edge_game("a17")), read_fixture("state_first_column.txt"));
}

TEST(Pictures, StateWithLastMoveInTheLastColumn) {
    EXPECT_EQ(state_picture(edge_game("t15")), read_fixture("state_last_column.txt"));
}

TEST(Pictures, FreshGame) {
    use_startup_keys();
    GameHistory game;
    game.start_game(19, 7.5f);
    EXPECT_EQ(state_picture(game), read_fixture("state_fresh.txt"));
}

}  // namespace
