/*
 * Plays GameHistory through short games and checks what each step leaves behind: hash, stones,
 * side to move and recorded positions. Every test begins with fresh_game(), an empty 19x19 board
 * with komi 7.5. Equal hashes stand for equal positions, and an empty consistency_error() means
 * the game found no fault in its own state. The fixed handicap test also places the same stones
 * one by one on a plain KoState, which gives a separate list of hashes to compare with.
 */
#include "board/game_history.h"

#include <gtest/gtest.h>

#include "board_test_support.h"

namespace {

GameHistory fresh_game() {
    // The keys are put in place before start_game, so the start position and all later moves are
    // hashed with one set.
    use_startup_keys();
    GameHistory game;
    game.start_game(19, 7.5f);
    return game;
}

TEST(GameHistory, UndoAndRedo) {
    GameHistory game = fresh_game();
    EXPECT_FALSE(game.step_back());
    const std::uint64_t start = game.hash();
    ASSERT_TRUE(game.make_text_move("b", "d4"));
    ASSERT_TRUE(game.make_text_move("w", "q16"));
    const std::uint64_t after_two = game.hash();
    EXPECT_TRUE(game.step_back());
    EXPECT_TRUE(game.step_back());
    EXPECT_FALSE(game.step_back());
    EXPECT_EQ(game.hash(), start);
    EXPECT_EQ(game.all_stones_text(), "");
    // The start position is itself an entry, so undoing both moves leaves one hash and not zero.
    EXPECT_EQ(game.past_ko_hashes().size(), 1u);
    EXPECT_EQ(game.consistency_error(), "");
    EXPECT_TRUE(game.step_forward());
    EXPECT_TRUE(game.step_forward());
    EXPECT_FALSE(game.step_forward());
    EXPECT_EQ(game.hash(), after_two);
    EXPECT_EQ(game.move_number(), 2u);

    // A new move after an undo drops the redo entries.
    EXPECT_TRUE(game.step_back());
    // White's q16 was just undone, so c3 takes its place as the second move. The three snapshots
    // are then the start, d4 and c3.
    game.make_move(WHITE, at(game, "c3"));
    EXPECT_FALSE(game.step_forward());
    EXPECT_EQ(game.snapshots().size(), 3u);
    EXPECT_EQ(game.all_stones_text(), "C3 D4");
    EXPECT_EQ(game.consistency_error(), "");

    // Going back to the start keeps the later positions, so a single step forward brings D4 back.
    game.back_to_start();
    EXPECT_EQ(game.hash(), start);
    EXPECT_TRUE(game.step_forward());
    EXPECT_EQ(game.all_stones_text(), "D4");
}

TEST(GameHistory, UndoRestoresTheKomiOfTheSnapshot) {
    GameHistory game = fresh_game();
    // The start and d4 are recorded under 7.5 and q16 under 0.5. The -3.0 set afterwards belongs
    // to no recorded position, so stepping back and forward again ends at 0.5.
    game.make_move(BLACK, at(game, "d4"));
    game.set_komi(0.5f);
    game.make_move(WHITE, at(game, "q16"));
    game.set_komi(-3.0f);
    // Each position carries the komi in force when it was recorded.
    EXPECT_TRUE(game.step_back());
    EXPECT_FLOAT_EQ(game.komi(), 7.5f);
    EXPECT_TRUE(game.step_forward());
    EXPECT_FLOAT_EQ(game.komi(), 0.5f);
}

TEST(GameHistory, ResignationLeavesThePositionAlone) {
    GameHistory game = fresh_game();
    game.make_move(BLACK, at(game, "d4"));
    const std::uint64_t hash = game.hash();
    // A resignation only marks the colour: it adds no move and leaves the hash as it was.
    // Restarting clears the mark but keeps the komi.
    game.make_move(WHITE, RESIGN);
    EXPECT_EQ(game.resigned_color(), WHITE);
    EXPECT_EQ(game.move_number(), 1u);
    EXPECT_EQ(game.hash(), hash);
    game.restart_game();
    EXPECT_EQ(game.resigned_color(), EMPTY);
    EXPECT_EQ(game.move_number(), 0u);
    EXPECT_FLOAT_EQ(game.komi(), 7.5f);
}

TEST(GameHistory, TextMovesTakeOnlyKnownColoursAndEmptyPoints) {
    GameHistory game = fresh_game();
    EXPECT_FALSE(game.make_text_move("x", "d4"));
    // Colour words are case-sensitive, and a pass is not accepted as a text move.
    EXPECT_FALSE(game.make_text_move("B", "d4"));
    EXPECT_FALSE(game.make_text_move("b", "pass"));
    // White may play first although black is to move. The turn then stays with black, as it would
    // after a normal white move.
    EXPECT_TRUE(game.make_text_move("white", "d4"));
    EXPECT_EQ(game.side_to_move(), BLACK);
    EXPECT_FALSE(game.make_text_move("black", "d4"));
    EXPECT_TRUE(game.make_text_move("white", "e4"));  // white twice: black still to move
    EXPECT_EQ(game.side_to_move(), BLACK);
    EXPECT_EQ(game.consistency_error(), "");
}

TEST(GameHistory, FixedHandicapOrderAndAnchor) {
    // The centre k10 is used only for 5, 7 and 9 stones, where it comes fifth, ahead of the side
    // points. With 6 and 8 stones the sides are filled in pairs and the centre stays empty.
    const struct {
        int stones;
        std::vector<const char*> order;
    } cases[] = {
        {2, {"q16", "d4"}},
        {3, {"q16", "d4", "d16"}},
        {4, {"q16", "d4", "d16", "q4"}},
        {5, {"q16", "d4", "d16", "q4", "k10"}},
        {6, {"q16", "d4", "d16", "q4", "q10", "d10"}},
        {7, {"q16", "d4", "d16", "q4", "k10", "q10", "d10"}},
        {8, {"q16", "d4", "d16", "q4", "q10", "d10", "k16", "k4"}},
        {9, {"q16", "d4", "d16", "q4", "k10", "q10", "d10", "k16", "k4"}},
    };
    for (const auto& c : cases) {
        GameHistory game = fresh_game();
        ASSERT_TRUE(game.place_fixed_handicap(c.stones));
        KoState expected;
        expected.start_game(19, 7.5f);
        for (const char* point : c.order) {
            expected.make_move(BLACK, at(expected, point));
        }
        // The whole list is compared because the final stones alone would not show the order: q16
        // then d4 and d4 then q16 end in the same arrangement but pass through different ones.
        EXPECT_EQ(game.past_ko_hashes(), expected.past_ko_hashes()) << c.stones << " stones in order";
        EXPECT_EQ(game.side_to_move(), WHITE);
        EXPECT_EQ(game.move_number(), 0u);
        EXPECT_EQ(game.handicap(), c.stones);
        // The handicap becomes the start of the game, so there is no move to undo and the move
        // number stays 0.
        EXPECT_FALSE(game.step_back());
        EXPECT_EQ(game.consistency_error(), "");
    }
}

TEST(GameHistory, FixedHandicapRefusals) {
    // Counts outside 2 to 9 are refused on any size. An even size such as 18 has no centre point
    // for a fifth stone, size 7 stops at four, and sizes 6 and 1 take no fixed handicap.
    const struct {
        int size;
        int stones;
    } refused[] = {{19, 1}, {19, 10}, {19, 0}, {19, -3}, {18, 5}, {13, 10}, {7, 5}, {6, 2}, {1, 2}};
    for (const auto& r : refused) {
        GameHistory game = fresh_game();
        game.start_game(r.size, 7.5f);
        const std::uint64_t hash = game.hash();
        EXPECT_FALSE(game.place_fixed_handicap(r.stones)) << r.size << " " << r.stones;
        EXPECT_EQ(game.hash(), hash);
        EXPECT_EQ(game.handicap(), 0);
    }
    GameHistory even = fresh_game();
    even.start_game(18, 7.5f);
    EXPECT_TRUE(even.place_fixed_handicap(4));
    GameHistory seven = fresh_game();
    seven.start_game(7, 7.5f);
    EXPECT_TRUE(seven.place_fixed_handicap(4));
    EXPECT_EQ(seven.all_stones_text(), "C3 C5 E3 E5");
    // A stone already on a handicap point: refused rather than overwritten.
    GameHistory occupied = fresh_game();
    occupied.make_move(WHITE, at(occupied, "k10"));
    EXPECT_FALSE(occupied.place_fixed_handicap(5));
    EXPECT_EQ(occupied.all_stones_text(), "K10");
    // Four stones do not need the centre, so the white stone on k10 is no obstacle here.
    EXPECT_TRUE(occupied.place_fixed_handicap(4));
}

TEST(GameHistory, FreeHandicap) {
    GameHistory twelve = fresh_game();
    // The return value is the number of stones that found no place, so 0 means the full handicap
    // is on the board.
    EXPECT_EQ(twelve.choose_free_handicap(12, nullptr), 0);
    // Nine of these are the fixed handicap points; D7, D13 and G4 are the three extra grid points.
    EXPECT_EQ(twelve.all_stones_text(), "D4 D7 D10 D13 D16 G4 K4 K10 K16 Q4 Q10 Q16");
    EXPECT_EQ(twelve.handicap(), 12);
    EXPECT_EQ(twelve.side_to_move(), WHITE);
    EXPECT_FALSE(twelve.step_back());

    GameHistory one = fresh_game();
    // One stone is refused as a fixed handicap but allowed here, and it lands on D4.
    EXPECT_EQ(one.choose_free_handicap(1, nullptr), 0);
    EXPECT_EQ(one.all_stones_text(), "D4");
    EXPECT_EQ(one.handicap(), 1);

    // Thirty stones: 9 fixed, 16 more on the grid lines, and 5 from the chooser.
    GameHistory without = fresh_game();
    EXPECT_EQ(without.choose_free_handicap(30, nullptr), 5);
    int grid_stones = 0;
    // Coordinates count from 0, so 3 to 15 in steps of 3 are columns D, G, K, N and Q, giving 5 x
    // 5 = 25 points.
    for (const int x : {3, 6, 9, 12, 15}) {
        for (const int y : {3, 6, 9, 12, 15}) {
            grid_stones += without.color_at(x, y) == BLACK ? 1 : 0;
        }
    }
    EXPECT_EQ(grid_stones, 25);
    int asked = 0;
    GameHistory with = fresh_game();
    // Called once for each stone the grid could not take. It answers with column 0, rows 1 to 5,
    // which lie off the grid lines and are therefore still empty.
    const auto chooser = [&asked](GameHistory& game) {
        asked++;
        EXPECT_EQ(game.board_size(), 19);
        return game.vertex_at(0, asked);
    };
    EXPECT_EQ(with.choose_free_handicap(30, chooser), 0);
    EXPECT_EQ(asked, 5);
    EXPECT_EQ(with.handicap(), 30);
    EXPECT_EQ(with.color_at(0, 5), BLACK);

    GameHistory none = fresh_game();
    EXPECT_EQ(none.choose_free_handicap(0, nullptr), 0);
    // Without handicap stones the turn stays with black; it passes to white only when stones were
    // placed.
    EXPECT_EQ(none.side_to_move(), BLACK);
    EXPECT_EQ(none.handicap(), 0);
    GameHistory negative = fresh_game();
    EXPECT_EQ(negative.choose_free_handicap(-4, nullptr), 0);
    EXPECT_EQ(negative.handicap(), 0);
}

TEST(GameHistory, CopiesShareSnapshots) {
    GameHistory game = fresh_game();
    for (const char* point : {"d4", "q16", "d16", "q4"}) {
        game.make_move(game.side_to_move(), at(game, point));
    }
    GameHistory copy = game;
    // Compares addresses, not contents: the copy holds the very same snapshot object. A move in
    // the copy extends only its own list, as the move numbers 4 and 5 show.
    EXPECT_EQ(copy.snapshots()[2].get(), game.snapshots()[2].get());
    copy.make_move(copy.side_to_move(), at(copy, "k10"));
    EXPECT_EQ(game.move_number(), 4u);
    EXPECT_EQ(copy.move_number(), 5u);
    EXPECT_EQ(game.consistency_error(), "");
    EXPECT_EQ(copy.consistency_error(), "");
}

}  // namespace
