/*
 * Checks the board's rules and bookkeeping on small positions with known answers: neighbour
 * counts, captures, ko, string merging, liberties, eyes, area and text forms. Positions are either
 * built stone by stone on a cleared BoardCore or drawn as rows of text and played into a
 * GameHistory. Where a test then places a stone on a drawn position, it does so on a BoardCore
 * copy, so place_stone is exercised directly. An empty consistency_error backs up the exact
 * numbers in the tests that change stones and strings.
 */
#include "board/board_core.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "board_test_support.h"

namespace {

TEST(BoardCore, EmptyBoardNeighbourCounts) {
    BoardCore board;
    board.clear_to_size(19);
    // The first hex digit counts empty neighbours and the other two count the two colours, with a
    // point off the board counted for both. Corner a1 has two empty neighbours and two off the
    // board, hence 0x222; an edge point gives 0x311 and a centre point 0x400.
    EXPECT_EQ(board.neighbor_counts(at(board, "a1")), 0x222);
    EXPECT_EQ(board.neighbor_counts(at(board, "t19")), 0x222);
    EXPECT_EQ(board.neighbor_counts(at(board, "a10")), 0x311);
    EXPECT_EQ(board.neighbor_counts(at(board, "k1")), 0x311);
    EXPECT_EQ(board.neighbor_counts(at(board, "k10")), 0x400);
    EXPECT_EQ(board.empty_count(), 361);
    // The empty list starts column by column from A1 upward.
    EXPECT_EQ(board.empty_point(0), at(board, "a1"));
    EXPECT_EQ(board.empty_point(1), at(board, "a2"));
    // Column a fills places 0 to 18, so b1 comes at 19.
    EXPECT_EQ(board.empty_point(19), at(board, "b1"));
    EXPECT_EQ(board.consistency_error(), "");
    board.clear_to_size(1);
    // The only point of a 1x1 board has four neighbours off the board and no empty one, so the
    // first digit is 0.
    EXPECT_EQ(board.neighbor_counts(board.vertex_at(0, 0)), 0x44);
    EXPECT_EQ(board.consistency_error(), "");
}

// The point of the capturing move, the ko candidate it returns and the prisoners.
TEST(BoardCore, CapturesAndKoCandidate) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        const char* move;
        Color color;
        const char* ko;  // expected ko candidate, or "" for none
        int captured;
    };
    // A ko candidate needs both conditions: exactly one stone captured, and a move into a point
    // with enemies on all sides. In the first row black c4 lies between four white stones and
    // takes b4, so b4 is returned. A black or an empty d4 breaks the second condition, and two
    // captured stones break the first.
    const Case cases[] = {
        {"one stone from inside an eye", {".XO..", "XO.O.", ".XO..", ".....", "....."}, "c4", BLACK, "b4", 1},
        {"two single stones from a corner eye",
         {".....", ".....", "X....", "OX...", ".OX.."},
         "a1",
         BLACK,
         "",
         2},
        {"one stone, but the point has a friendly neighbour",
         {".XO..", "XO.X.", ".XO..", ".....", "....."},
         "c4",
         BLACK,
         "",
         1},
        {"one stone, not from an eye", {".XO..", "XO...", ".XO..", ".....", "....."}, "c4", BLACK, "", 1},
        {"a two-stone string", {".X...", "XOX..", "XO...", ".X...", "....."}, "c3", BLACK, "", 2},
    };
    for (const auto& c : cases) {
        GameHistory game = game_from_rows(c.rows);
        BoardCore board = game;
        const Vertex ko = board.place_stone(c.color, at(board, c.move));
        // The first character of an empty string is the terminator, so "" selects NO_VERTEX.
        EXPECT_EQ(ko, *c.ko ? at(board, c.ko) : NO_VERTEX) << c.name;
        EXPECT_EQ(board.captured_by(c.color), c.captured) << c.name;
        EXPECT_EQ(board.captured_by(opponent(c.color)), 0) << c.name;
        EXPECT_EQ(board.consistency_error(), "") << c.name;
    }
}

TEST(BoardCore, SuicideRemovesTheWholeStringWithoutPrisoners) {
    GameHistory game = game_from_rows({".....", ".....", "O....", "XO...", ".O..."});
    BoardCore board = game;
    // Black a1 joins a2, and the pair has no liberty and captures nothing, so both stones go.
    // Three white stones remain, which leaves 25 - 3 = 22 empty points.
    board.place_stone(BLACK, at(board, "a1"));
    EXPECT_EQ(board.color_at(at(board, "a1")), EMPTY);
    EXPECT_EQ(board.color_at(at(board, "a2")), EMPTY);
    EXPECT_EQ(board.captured_by(BLACK), 0);
    EXPECT_EQ(board.captured_by(WHITE), 0);
    EXPECT_EQ(board.empty_count(), 25 - 3);
    EXPECT_EQ(board.consistency_error(), "");
}

TEST(BoardCore, MergeKeepsTheLargerRoot) {
    BoardCore board;
    board.clear_to_size(19);
    board.place_stone(BLACK, at(board, "d4"));
    board.place_stone(BLACK, at(board, "e4"));
    board.place_stone(BLACK, at(board, "f4"));
    // The root is noted before the merge, so the checks below show that the larger string keeps it
    // whichever stone joins the two.
    const Vertex three_root = board.string_root(at(board, "d4"));
    board.place_stone(BLACK, at(board, "d6"));
    board.place_stone(BLACK, at(board, "d5"));  // joins the three stones, then the single d6
    EXPECT_EQ(board.string_root(at(board, "d5")), three_root);
    EXPECT_EQ(board.string_root(at(board, "d6")), three_root);
    EXPECT_EQ(board.string_size(at(board, "d6")), 5);
    // The liberties are d3, e3, f3, c4, g4, c5, e5, f5, c6, e6 and d7. Point e5 touches both e4
    // and d5 but counts once.
    EXPECT_EQ(board.string_liberties(at(board, "d6")), 11);
    // Equal sizes: the new stone's string keeps its root.
    board.place_stone(WHITE, at(board, "q16"));
    board.place_stone(WHITE, at(board, "q17"));
    EXPECT_EQ(board.string_root(at(board, "q16")), at(board, "q17"));
    EXPECT_EQ(board.string_text(at(board, "q16")), "Q17 Q16");
    EXPECT_EQ(board.consistency_error(), "");
}

TEST(BoardCore, CapturersGainOneLibertyPerRemovedNeighbour) {
    // White e5 is surrounded on three sides; the black strings around it are separate.
    GameHistory game = game_from_rows({".........", ".........", ".........", "....X....", "...XOX...",
                                       ".........", ".........", ".........", "........."});
    BoardCore board = game;
    // d5 starts with three liberties, c5, d4 and d6, and gains e5 when the white stone there is
    // removed.
    const int before_d5 = board.string_liberties(at(board, "d5"));
    board.place_stone(BLACK, at(board, "e4"));
    EXPECT_EQ(board.color_at(at(board, "e5")), EMPTY);
    EXPECT_EQ(board.string_liberties(at(board, "d5")), before_d5 + 1);
    EXPECT_EQ(board.string_liberties(at(board, "e6")), 4);
    EXPECT_EQ(board.string_liberties(at(board, "f5")), 4);
    EXPECT_EQ(board.string_liberties(at(board, "e4")), 4);
    EXPECT_EQ(board.consistency_error(), "");
}

TEST(BoardCore, EyeTest) {
    struct Case {
        std::vector<std::string> rows;
        const char* point;
        bool eye;
    };
    // All neighbours on the board must be black. Beyond that, a centre point tolerates one white
    // diagonal, while an edge or corner point tolerates none.
    const Case cases[] = {
        {{".....", ".....", ".....", "X....", ".X..."}, "a1", true},
        {{".....", ".....", ".....", "XO...", ".X..."}, "a1", false},  // corner, one enemy diagonal
        {{".....", "XX...", ".X...", "XO...", "....."}, "a3", false},  // edge, one enemy diagonal
        {{".....", "XX...", ".X...", "XX...", "....."}, "a3", true},
        {{".....", "OX...", "X.X..", ".X...", "....."}, "b3", true},   // centre, one enemy diagonal
        {{".....", "OX...", "X.X..", ".XO..", "....."}, "b3", false},  // centre, two
        {{".....", ".X...", "X.O..", ".X...", "....."}, "b3", false},  // a neighbour is not own
        {{".....", ".X...", "X.X..", ".X...", "....."}, "b3", true},
    };
    for (const auto& c : cases) {
        GameHistory game = game_from_rows(c.rows);
        EXPECT_EQ(game.looks_like_eye(BLACK, at(game, c.point)), c.eye) << c.rows[1] << " " << c.point;
        EXPECT_FALSE(game.looks_like_eye(WHITE, at(game, c.point)));
    }
}

TEST(BoardCore, AreaCountsSharedRegionsForBoth) {
    // Column a is black's alone, columns c and d touch both colours, column e holds white.
    GameHistory game = game_from_rows({".X..O", ".X..O", ".X..O", ".X..O", ".X..O"});
    // Black has 5 stones, 5 points in column a and the 10 shared points. White has 5 stones and
    // the same 10, so the two areas add up to 35 on a board of 25.
    EXPECT_EQ(game.area_count(BLACK), 5 + 5 + 10);
    EXPECT_EQ(game.area_count(WHITE), 5 + 10);
    GameHistory empty = game_from_rows({"...", "...", "..."});
    // A region that touches no stone counts for nobody.
    EXPECT_EQ(empty.area_count(BLACK), 0);
}

TEST(BoardCore, TextForms) {
    BoardCore board;
    board.clear_to_size(19);
    // Column letters skip I, so index 7 is H and index 8 is J.
    EXPECT_EQ(board.vertex_text(board.vertex_at(8, 0)), "J1");
    EXPECT_EQ(board.vertex_text(board.vertex_at(7, 0)), "H1");
    EXPECT_EQ(board.vertex_text(board.vertex_at(18, 18)), "T19");
    EXPECT_EQ(board.vertex_text(PASS), "pass");
    EXPECT_EQ(board.vertex_text(RESIGN), "resign");
    EXPECT_EQ(board.vertex_text(-5), "error");
    EXPECT_EQ(board.vertex_text(NUM_VERTICES), "error");
    // SGF letters skip nothing and count rows from the top: q is index 15, giving p, and row 16 is
    // 19 - 16 = 3 below the top, giving d.
    EXPECT_EQ(board.vertex_sgf_text(at(board, "q16")), "pd");
    EXPECT_EQ(board.vertex_sgf_text(at(board, "a1")), "as");
    EXPECT_EQ(board.vertex_sgf_text(at(board, "a19")), "aa");
    EXPECT_EQ(board.vertex_sgf_text(RESIGN), "tt");
    EXPECT_EQ(board.vertex_sgf_text(PASS), "tt");
    EXPECT_EQ(board.vertex_sgf_text(-7), "error");

    // Refused texts cover the skipped letter i, columns past t, rows 0 and 20, capitals, missing
    // parts, a number too large for an int and a byte outside ASCII. That last literal is split in
    // two because a hex escape would otherwise take in the digit 1 as well.
    const struct {
        const char* text;
        const char* point;  // "" when refused
    } reads[] = {
        {"q16", "q16"},
        {"a1", "a1"},
        {"t19", "t19"},
        {"j1", "j1"},
        {"h8", "h8"},
        {"a01", "a1"},
        {"i5", ""},
        {"z1", ""},
        {"u1", ""},
        {"a0", ""},
        {"a20", ""},
        {"A1", ""},
        {"a", ""},
        {"5a", ""},
        {"pass", ""},
        {"", ""},
        {"a99999999999999999999", ""},
        {"-1", ""},
        {"\xe9"
         "1",
         ""},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(board.text_to_vertex(r.text), *r.point ? at(board, r.point) : NO_VERTEX) << r.text;
    }
    board.place_stone(BLACK, at(board, "d4"));
    // A well-formed point is refused too once it is occupied, which is why the reads above run on
    // an empty board.
    EXPECT_EQ(board.text_to_vertex("d4"), NO_VERTEX);
    board.place_stone(WHITE, at(board, "d5"));
    board.place_stone(BLACK, at(board, "a1"));
    // Both colours share one list, and A1 comes first although it was played last.
    EXPECT_EQ(board.all_stones_text(), "A1 D4 D5");
    BoardCore empty;
    empty.clear_to_size(9);
    EXPECT_EQ(empty.all_stones_text(), "");
}

std::string picture(const BoardCore& board, Vertex last) {
    testing::internal::CaptureStderr();
    board.print_board(last);
    return testing::internal::GetCapturedStderr();
}

TEST(BoardCore, StarPointsOnlyOnOddBoardsFromNine) {
    // 7 is odd but too small; the others are even or far below nine.
    for (const int n : {2, 7, 8, 10, 18}) {
        BoardCore board;
        board.clear_to_size(n);
        EXPECT_EQ(picture(board, NO_VERTEX).find('+'), std::string::npos) << n;
    }
    BoardCore nine;
    nine.clear_to_size(9);
    const std::string text = picture(nine, NO_VERTEX);
    // Three rows with three star points each; row 7 below shows them in columns c, e and g.
    EXPECT_EQ(std::count(text.begin(), text.end(), '+'), 9);
    EXPECT_NE(text.find(" 7 . . + . + . + . .  7\n"), std::string::npos) << text;
}

}  // namespace
