#include "board/ko_state.h"

#include <gtest/gtest.h>

#include "board/zobrist.h"
#include "board_test_support.h"
#include "core/rng.h"

namespace {

// The shape of a ko: black c4 captures white b4 from inside white's eye.
const std::vector<std::string> KO_SHAPE = {".XO..", "XO.O.", ".XO..", ".....", "....."};

TEST(KoState, SimpleKoForbidsTheRetakeOnce) {
    GameHistory game = game_from_rows(KO_SHAPE);
    game.make_move(BLACK, at(game, "c4"));
    const Vertex ko = at(game, "b4");
    EXPECT_EQ(game.ko_point(), ko);
    EXPECT_FALSE(game.can_play(WHITE, ko));
    EXPECT_FALSE(game.can_play(BLACK, ko));
    EXPECT_EQ(game.hash(), game.compute_hash());
    game.make_move(WHITE, at(game, "e1"));
    EXPECT_EQ(game.ko_point(), NO_VERTEX);
    EXPECT_TRUE(game.can_play(WHITE, ko) || game.can_play(BLACK, ko));

    GameHistory passed = game_from_rows(KO_SHAPE);
    passed.make_move(BLACK, at(passed, "c4"));
    passed.make_move(WHITE, PASS);
    EXPECT_EQ(passed.ko_point(), NO_VERTEX);
    EXPECT_EQ(passed.hash(), passed.compute_hash());
}

TEST(KoState, CanPlayRefusesSuicideButAllowsCaptures) {
    struct Case {
        std::vector<std::string> rows;
        Color color;
        const char* point;
        bool legal;
    };
    const Case cases[] = {
        {{".....", ".....", ".....", "O....", ".O..."}, BLACK, "a1", false},  // no liberty, no capture
        {{".....", ".....", "O....", "XO...", ".O..."}, BLACK, "a1", false},  // joins a string in atari
        {{".....", ".....", ".....", "X....", ".OX.."}, BLACK, "a1", true},   // captures b1
        {{".....", ".....", "X....", "X....", ".OX.."}, BLACK, "a1", true},   // keeps a liberty via a2
        {{".....", ".....", ".....", "O....", ".O..."}, WHITE, "a1", true},   // fills its own eye
        {{".....", ".....", ".....", "O....", ".O..."}, BLACK, "b1", false},  // occupied
        {{".....", ".....", ".....", "O....", ".O..."}, BLACK, "c1", true},
    };
    for (const auto& c : cases) {
        GameHistory game = game_from_rows(c.rows);
        EXPECT_EQ(game.can_play(c.color, at(game, c.point)), c.legal) << c.rows[3] << c.rows[4] << c.point;
    }
    GameHistory game = game_from_rows(cases[0].rows);
    EXPECT_TRUE(game.can_play(BLACK, PASS));
    EXPECT_TRUE(game.can_play(BLACK, RESIGN));
}

TEST(KoState, PassesAreCountedAndHeldAtFour) {
    use_startup_keys();
    KoState state;
    state.start_game(19, 7.5f);
    const std::uint64_t fresh = state.hash();
    for (int i = 1; i <= 6; i++) {
        state.make_move(state.side_to_move(), PASS);
        EXPECT_EQ(state.passes(), std::min(i, 4));
        EXPECT_EQ(state.hash(), state.compute_hash());
    }
    // An even number of passes gives black the move again, but the pass part stays in the hash.
    EXPECT_EQ(state.side_to_move(), BLACK);
    EXPECT_NE(state.hash(), fresh);
    state.make_move(BLACK, at(state, "d4"));
    EXPECT_EQ(state.passes(), 0);

    KoState direct;
    direct.start_game(19, 7.5f);
    direct.make_move(BLACK, at(direct, "d4"));
    EXPECT_EQ(state.hash(), direct.hash()) << "the pass part must vanish again";
}

TEST(KoState, OutOfTurnMoveKeepsTheSideToMove) {
    use_startup_keys();
    KoState state;
    state.start_game(19, 7.5f);
    state.make_move(BLACK, at(state, "d4"));
    state.make_move(BLACK, at(state, "q16"));
    EXPECT_EQ(state.side_to_move(), WHITE);
    EXPECT_EQ(state.hash(), state.compute_hash());
    state.set_side_to_move(WHITE);  // no change, no toggle
    EXPECT_EQ(state.hash(), state.compute_hash());
    state.set_side_to_move(BLACK);
    EXPECT_EQ(state.hash(), state.compute_hash());
}

TEST(KoState, HashesSeparateSideToMoveAndPrisonersFromStones) {
    use_startup_keys();
    KoState a;
    a.start_game(19, 7.5f);
    a.make_move(BLACK, at(a, "d4"));
    KoState b = a;
    b.set_side_to_move(BLACK);
    EXPECT_EQ(a.ko_hash(), b.ko_hash());
    EXPECT_NE(a.hash(), b.hash());

    // The same stones, once reached by a capture.
    GameHistory captured = game_from_rows({".....", ".....", ".....", "X....", "OX..."});
    EXPECT_EQ(captured.captured_by(BLACK), 1);
    GameHistory placed = game_from_rows({".....", ".....", ".....", "X....", ".X..."});
    EXPECT_EQ(captured.ko_hash(), placed.ko_hash());
    EXPECT_EQ(captured.side_to_move(), placed.side_to_move());
    EXPECT_NE(captured.hash(), placed.hash());
    // Komi is not hashed.
    const std::uint64_t before = placed.hash();
    placed.set_komi(0.5f);
    EXPECT_EQ(placed.hash(), before);
}

TEST(KoState, RepeatsPositionFindsEarlierArrangements) {
    GameHistory game = game_from_rows(KO_SHAPE);
    EXPECT_FALSE(game.repeats_position());
    game.make_move(BLACK, at(game, "c4"));
    EXPECT_FALSE(game.repeats_position());
    // A pass repeats the stones of the move before; the search never asks after a pass.
    game.make_move(WHITE, PASS);
    EXPECT_TRUE(game.repeats_position());
    game.make_move(BLACK, PASS);
    game.make_move(WHITE, at(game, "b4"));  // retakes: the stones of the shape again
    EXPECT_TRUE(game.repeats_position());
    game.make_move(BLACK, at(game, "e1"));
    EXPECT_FALSE(game.repeats_position());
}

// Three kos at once: each side always has a ko to take, no move breaks the simple-ko
// rule, and after six captures the whole arrangement is back.
TEST(KoState, TripleKoCycleRepeats) {
    GameHistory game = game_from_rows({
        ".XO.....XO...",
        "XO.O...XO.O..",
        ".XO.....XO...",
        ".............",
        ".OX..........",
        "OX.X.........",
        ".OX..........",
        ".............",
        ".............",
        ".............",
        ".............",
        ".............",
        ".............",
    });
    const char* cycle[] = {"c12", "c8", "k12", "b12", "b8", "j12"};
    Color c = BLACK;
    for (int i = 0; i < 6; i++) {
        const Vertex v = at(game, cycle[i]);
        ASSERT_TRUE(game.can_play(c, v)) << cycle[i];
        const int before = game.captured_by(c);
        game.make_move(c, v);
        EXPECT_EQ(game.captured_by(c), before + 1) << cycle[i];
        EXPECT_NE(game.ko_point(), NO_VERTEX) << cycle[i];
        EXPECT_EQ(game.repeats_position(), i == 5) << cycle[i];
        c = opponent(c);
    }
}

TEST(KoState, AreaResult) {
    use_startup_keys();
    KoState state;
    state.start_game(19, 7.5f);
    EXPECT_FLOAT_EQ(state.area_result(), -7.5f);
    state.make_move(BLACK, at(state, "d4"));
    state.make_move(BLACK, at(state, "q16"));
    state.set_handicap(2);
    state.set_komi(0.5f);
    EXPECT_FLOAT_EQ(state.area_result(), 358.5f);
}

// Prisoner counts past the last key wrap around; the hash must still match a fresh
// computation and keep changing with the count.
TEST(KoState, PrisonerCountsBeyondTheKeysWrapSymmetrically) {
    use_startup_keys();
    Rng rng(77);
    KoState state;
    state.start_game(3, 0.0f);
    long moves = 0;
    while (state.captured_by(BLACK) < 900 || state.captured_by(WHITE) < 900) {
        const Color c = state.side_to_move();
        Vertex chosen = PASS;
        for (int tries = 0; tries < 20; tries++) {
            const Vertex v = state.empty_point(
                static_cast<int>(rng.next64() % static_cast<unsigned>(state.empty_count())));
            if (state.can_play(c, v)) {
                chosen = v;
                break;
            }
        }
        state.make_move(c, chosen);
        ASSERT_EQ(state.hash(), state.compute_hash()) << "move " << moves;
        ASSERT_LT(++moves, 200000);
    }
    EXPECT_EQ(prisoner_key_index(881), 881);
    EXPECT_EQ(prisoner_key_index(882), 0);
}

}  // namespace
