/*
 * Plays seeded random games on boards from 19 down to 1 and asks the record for a consistency
 * error after each move, then undoes and redoes the whole game and compares the move number and
 * hash with those noted at the end of play.
 */
#include <gtest/gtest.h>

#include "board/game_history.h"
#include "board_test_support.h"
#include "core/rng.h"

namespace {

// Random legal games on several board sizes, checking every invariant after every move,
// and undo/redo back and forth over the whole record.
TEST(RandomGames, InvariantsHoldAfterEveryMove) {
    use_startup_keys();
    for (const int n : {19, 9, 5, 2, 1}) {
        for (std::uint64_t seed = 1; seed <= 6; seed++) {
            // Size and seed both enter the generator, so the two printed values are enough to
            // replay a failing game: size 9 with seed 2 gives 2 * 7919 + 9 = 15847.
            Rng rng(seed * 7919 + static_cast<std::uint64_t>(n));
            GameHistory game;
            game.start_game(n, 7.5f);
            int consecutive_passes = 0;
            // The cap ends games that never reach two passes in a row: 3 * 19 * 19 + 20 = 1103
            // moves on size 19, 23 on size 1.
            for (int move = 0; move < 3 * n * n + 20 && consecutive_passes < 2; move++) {
                const Color c = game.side_to_move();
                Vertex chosen = PASS;
                // The test for empty points also keeps the modulo below from dividing by zero.
                // After 40 refused points the move stays a pass.
                for (int tries = 0; tries < 40 && game.empty_count() > 0; tries++) {
                    const Vertex v = game.empty_point(static_cast<int>(rng.next64() % game.empty_count()));
                    if (game.can_play(c, v) && !game.looks_like_eye(c, v)) {
                        chosen = v;
                        break;
                    }
                }
                game.make_move(c, chosen);
                consecutive_passes = chosen == PASS ? consecutive_passes + 1 : 0;
                const std::string error = game.consistency_error();
                ASSERT_EQ(error, "") << "size " << n << " seed " << seed << " move " << move;
            }
            const auto end_hash = game.hash();
            const auto moves = game.move_number();
            while (game.step_back()) {
                ASSERT_EQ(game.consistency_error(), "");
            }
            EXPECT_EQ(game.move_number(), 0u);
            while (game.step_forward()) {
                ASSERT_EQ(game.consistency_error(), "");
            }
            EXPECT_EQ(game.move_number(), moves);
            EXPECT_EQ(game.hash(), end_hash);
        }
    }
}

}  // namespace
