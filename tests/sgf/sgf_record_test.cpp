// Positions set up at the nodes of a loaded game, and the main line as a game record.
#include "sgf/sgf_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_test_support.h"
#include "sgf/sgf_reader.h"

namespace {

class SgfRecordTest : public ::testing::Test {
protected:
    void SetUp() override { use_startup_keys(); }

    // Takes a text without its "(;", so one that begins with a semicolon has an empty root and its
    // first move one level down.
    static SgfRecord loaded(const std::string& text) {
        SgfRecord record;
        record.load_text(text);
        return record;
    }

    static std::string message_of(const std::string& text) {
        try {
            loaded(text);
        } catch (const SgfError& e) {
            return e.what();
        }
        // None of the expected messages equals this marker, so a case that loads by mistake fails
        // with a readable value.
        return "(loaded)";
    }

    // Follows the first child depth times; at() throws when the main line is shorter. The result
    // refers into root, which has to outlive it.
    static const SgfRecord& main_line_node(const SgfRecord& root, int depth) {
        const SgfRecord* node = &root;
        for (int i = 0; i < depth; i++) node = &node->children().at(0);
        return *node;
    }
};

// Refusal covers the whole tree, not just the main line: in "GM[1];B[aa](;W[bb])(;W[aa])" only the
// second variation is illegal, and the load still fails. A handicap may not exceed the board's 361
// points, so 362 is refused, and 1e39 does not even fit a float. In "AB[aa:cc]AW[bb]" the white
// point lies inside the black rectangle.
TEST_F(SgfRecordTest, RefusalsCarryTheirMessages) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"GM[2])", "SGF Game is not a Go game"},
        {"GM[1];B[pd];GM[3])", "SGF Game is not a Go game"},
        {"GM[1]SZ[13])", "Board size not supported."},
        {"SZ[nineteen])", "Board size not supported."},
        {"AB[pd]AW[pd])", "Illegal move"},
        {"GM[1];B[pd];W[pd])", "Illegal move"},
        {"GM[1];B[aa](;W[bb])(;W[aa]))", "Illegal move"},
        {"AB[zz])", "Illegal SGF move"},
        {"AB[a])", "Illegal SGF move"},
        {";B[Aa])", "Illegal SGF move"},
        {";B[a!])", "Illegal SGF move"},
        // Values no game can have.
        {"KM[1e39])", "Komi out of range"},
        {"KM[-400])", "Komi out of range"},
        {"HA[1e30])", "Handicap out of range"},
        {"HA[-1])", "Handicap out of range"},
        {"HA[362])", "Handicap out of range"},
        // A point list needs two real points as corners.
        {"AB[aa:tt])", "Illegal SGF move"},
        {"AB[aa:zz])", "Illegal SGF move"},
        {"AB[aa:cc]AW[bb])", "Illegal move"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of(c.text), c.message) << c.text;
    }
}

TEST_F(SgfRecordTest, WithoutGameOrSizeTheBoardIs19) {
    const SgfRecord root = loaded("C[no header];B[pd];W[sa])");
    EXPECT_EQ(root.position().board_size(), 19);
    EXPECT_FLOAT_EQ(root.position().komi(), 7.5f);
    const GameHistory game = root.game_at_move(999);
    // The first letter is the column from the left, the second the row from the top, and board
    // names skip I: "pd" is column 16, Q, and row 19 - 3 = 16.
    EXPECT_EQ(game.color_at(at(game, "q16")), BLACK);
    EXPECT_EQ(game.color_at(at(game, "t19")), WHITE);
    EXPECT_EQ(game.side_to_move(), BLACK);
}

TEST_F(SgfRecordTest, EmptyAndTtMovesArePasses) {
    const SgfRecord root = loaded("GM[1];B[];W[tt];B[pd])");
    EXPECT_EQ(root.main_line_moves(), (std::vector<Vertex>{PASS, PASS, at(root.position(), "q16")}));
    // passes() counts the passes in a row at the end, so the stone at move 3 brings it back to 0.
    EXPECT_EQ(root.game_at_move(2).passes(), 2);
    EXPECT_EQ(root.game_at_move(2).move_number(), 2u);
    EXPECT_EQ(root.game_at_move(3).passes(), 0);
    EXPECT_EQ(root.game_at_move(3).last_move(), at(root.position(), "q16"));
}

TEST_F(SgfRecordTest, PointsFromSgfText) {
    const SgfRecord root = loaded("GM[1])");
    EXPECT_EQ(root.point_from_sgf(""), PASS);
    EXPECT_EQ(root.point_from_sgf("tt"), PASS);
    EXPECT_EQ(root.point_from_sgf("aa"), at(root.position(), "a19"));
    EXPECT_EQ(root.point_from_sgf("as"), at(root.position(), "a1"));
    EXPECT_EQ(root.point_from_sgf("pdx"), at(root.position(), "q16"));
    // A t means a pass only when doubled; next to a real coordinate it lies off the board.
    EXPECT_THROW(root.point_from_sgf("ta"), SgfError);
    EXPECT_THROW(root.point_from_sgf("at"), SgfError);
    // A record that has loaded nothing has no board size, so no point can be converted.
    const SgfRecord unset;
    try {
        unset.point_from_sgf("aa");
        FAIL();
    } catch (const SgfError& e) {
        EXPECT_STREQ(e.what(), "Node has 0 sized board");
    }
}

TEST_F(SgfRecordTest, HandicapWrittenOneNodeLateBelongsToTheRoot) {
    const SgfRecord root = loaded("GM[1]HA[2]KM[0.5];AB[pd][dp];W[dd])");
    // AB stands in the node below, yet the root's own position already has both stones and white
    // to move.
    const KoState& start = root.position();
    EXPECT_EQ(start.color_at(at(start, "q16")), BLACK);
    EXPECT_EQ(start.color_at(at(start, "d4")), BLACK);
    EXPECT_EQ(start.side_to_move(), WHITE);
    EXPECT_EQ(start.handicap(), 2);
    EXPECT_FLOAT_EQ(start.komi(), 0.5f);

    const GameHistory at_start = root.game_at_move(0);
    EXPECT_EQ(at_start.move_number(), 0u);
    EXPECT_EQ(at_start.side_to_move(), WHITE);
    // The argument counts nodes below the root, not moves: the handicap node uses the first step,
    // so two steps play one move. Stepping back works once, because the handicap stones belong to
    // the starting position.
    GameHistory game = root.game_at_move(2);
    EXPECT_EQ(game.color_at(at(game, "d16")), WHITE);
    EXPECT_EQ(game.move_number(), 1u);
    EXPECT_TRUE(game.step_back());
    EXPECT_FALSE(game.step_back());
    EXPECT_EQ(game.color_at(at(game, "d4")), BLACK);
}

TEST_F(SgfRecordTest, SetupStoneOnOwnStoneIsIgnored) {
    const SgfRecord root = loaded("AB[pd][pd][dd];AB[pd])");
    EXPECT_EQ(root.position().all_stones_text(), "D16 Q16");
    // Three points are listed but the repeated one adds nothing; a node's position counts the two
    // setup stones placed as moves.
    EXPECT_EQ(root.position().move_number(), 2u);
    EXPECT_EQ(main_line_node(root, 1).position().all_stones_text(), "D16 Q16");
}

// FF4 compresses a rectangle of setup points as "corner:corner".
TEST_F(SgfRecordTest, PointListsAreRectangles) {
    // Columns a to b times rows a to c give six points, and the corners may come in either order.
    EXPECT_EQ(loaded("AB[aa:bc])").position().all_stones_text(), "A17 A18 A19 B17 B18 B19");
    EXPECT_EQ(loaded("AW[bc:aa][ss])").position().all_stones_text(), "A17 A18 A19 B17 B18 B19 T1");
    EXPECT_EQ(loaded("AB[pd:pd])").position().all_stones_text(), "Q16");
    // Rows a to r fill 19 x 18 = 342 points and leave the bottom row's 19 empty, so the stones
    // keep liberties.
    const SgfRecord full = loaded("AB[sr:aa])");
    EXPECT_EQ(full.position().empty_count(), 19);
    EXPECT_EQ(full.position().consistency_error(), "");
}

// AE clears points, in the root or later, and keeps the rest of a string whole.
TEST_F(SgfRecordTest, AddEmptyClearsPoints) {
    // Removing the middle of A19 B19 C19 must split the string: A19 then has size 1 and the
    // liberties A18 and B19. D16 is cleared of white and taken by black in the same node.
    const SgfRecord root = loaded("AB[aa:ca]AW[dd];AE[ba][dd]AB[dd];AE[aa:ss])");
    EXPECT_EQ(root.position().all_stones_text(), "A19 B19 C19 D16");
    const KoState& cleared = main_line_node(root, 1).position();
    EXPECT_EQ(cleared.all_stones_text(), "A19 C19 D16");
    EXPECT_EQ(cleared.color_at(at(cleared, "d16")), BLACK);
    EXPECT_EQ(cleared.consistency_error(), "");
    EXPECT_EQ(cleared.string_size(at(cleared, "a19")), 1);
    EXPECT_EQ(cleared.string_liberties(at(cleared, "a19")), 2);
    EXPECT_EQ(cleared.compute_hash(), cleared.hash());
    EXPECT_EQ(main_line_node(root, 2).position().all_stones_text(), "");
    // Clearing an empty point changes nothing.
    EXPECT_EQ(loaded("AB[pd]AE[dd])").position().all_stones_text(), "Q16");
}

TEST_F(SgfRecordTest, KomiAndHandicapAtTheEndsOfWhatAGameCanHave) {
    EXPECT_FLOAT_EQ(loaded("KM[-361])").position().komi(), -361.0f);
    EXPECT_FLOAT_EQ(loaded("KM[361])").position().komi(), 361.0f);
    EXPECT_EQ(loaded("HA[361])").position().handicap(), 361);
    EXPECT_EQ(loaded("HA[0])").position().handicap(), 0);
}

// Black setup stones alone hand the move to white; with one stone of each colour black moves. PL
// overrides this when its value is B or W, but "black" is not recognised and leaves the setup rule
// in force.
TEST_F(SgfRecordTest, SideToMoveAfterSetup) {
    EXPECT_EQ(loaded("AB[pd])").position().side_to_move(), WHITE);
    EXPECT_EQ(loaded("AB[pd]AW[dd])").position().side_to_move(), BLACK);
    EXPECT_EQ(loaded("AB[pd]PL[B])").position().side_to_move(), BLACK);
    EXPECT_EQ(loaded("PL[W])").position().side_to_move(), WHITE);
    EXPECT_EQ(loaded("AB[pd]PL[black])").position().side_to_move(), WHITE);
}

// EMPTY covers both a missing RE and a win on time. OFF_BOARD covers results that name no winner
// as B+ or W+, which is why the lowercase b+R lands there.
TEST_F(SgfRecordTest, ResultsOfTheRePropery) {
    const struct {
        const char* text;
        Color winner;
    } cases[] = {
        {"GM[1])", EMPTY},     {"RE[B+Time])", EMPTY}, {"RE[W+Time])", EMPTY},   {"RE[W+R])", WHITE},
        {"RE[B+3.5])", BLACK}, {"RE[0])", OFF_BOARD},  {"RE[Void])", OFF_BOARD}, {"RE[b+R])", OFF_BOARD},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(loaded(c.text).winner(), c.winner) << c.text;
    }
}

TEST_F(SgfRecordTest, MovesCaptureAndEveryNodeHoldsItsPosition) {
    // White's stone at A19 has the liberties A18 and B19; black fills them at moves 1 and 3, and
    // the second capture-making stone removes it. The node at depth 2 keeps the earlier position,
    // white stone included.
    const SgfRecord root = loaded("GM[1]KM[6.5]HA[0];B[ab];W[aa];B[ba];W[cc])");
    const SgfRecord& capture = main_line_node(root, 3);
    EXPECT_EQ(capture.position().color_at(at(capture.position(), "a19")), EMPTY);
    EXPECT_EQ(capture.position().captured_by(BLACK), 1);
    EXPECT_EQ(main_line_node(root, 2).position().color_at(at(root.position(), "a19")), WHITE);
    EXPECT_FLOAT_EQ(capture.position().komi(), 6.5f);
    for (int depth = 0; depth <= 4; depth++) {
        EXPECT_TRUE(main_line_node(root, depth).ready());
    }
    const GameHistory game = root.game_at_move(999);
    EXPECT_EQ(game.all_stones_text(), "A18 B19 C17");
    EXPECT_EQ(game.move_number(), 4u);
}

TEST_F(SgfRecordTest, MainLineFollowsTheFirstVariation) {
    const SgfRecord root = loaded("GM[1];B[pd](;W[dd];B[dp])(;W[pp]))");
    const GameHistory game = root.game_at_move(999);
    EXPECT_EQ(game.all_stones_text(), "D4 D16 Q16");
    // The second variation starts from its parent's position, so it has Q16 and its own Q4 but
    // neither later stone of the first.
    const SgfRecord& second = main_line_node(root, 1).children().at(1);
    EXPECT_EQ(second.position().all_stones_text(), "Q4 Q16");
    EXPECT_EQ(root.main_line_moves(),
              (std::vector<Vertex>{at(game, "q16"), at(game, "d16"), at(game, "d4")}));
}

TEST_F(SgfRecordTest, GameStopsBeforeAMoveOnAnOccupiedPoint) {
    // The third node repeats black's own first move; setting up ignores it.
    const SgfRecord root = loaded("GM[1];B[pd];W[dd];B[pd];W[pp])");
    const GameHistory game = root.game_at_move(999);
    // Play ends before the third move and never reaches W[pp], while main_line_moves lists all
    // four, the repeated point included.
    EXPECT_EQ(game.move_number(), 2u);
    EXPECT_EQ(game.all_stones_text(), "D16 Q16");
    EXPECT_EQ(root.main_line_moves().size(), 4u);
}

TEST_F(SgfRecordTest, NodeWithTheOtherColoursMoveIsPassedOver) {
    // White is due at the second node, so black's D16 is skipped without changing the turn, and
    // W[pp] is then played. main_line_moves instead ends at that node.
    const SgfRecord root = loaded("GM[1];B[pd];B[dd];W[pp])");
    const GameHistory game = root.game_at_move(999);
    EXPECT_EQ(game.all_stones_text(), "Q4 Q16");
    EXPECT_EQ(game.side_to_move(), BLACK);
    EXPECT_EQ(root.main_line_moves(), std::vector<Vertex>{at(game, "q16")});
    EXPECT_EQ(root.game_at_move(-5).move_number(), 0u);
}

TEST_F(SgfRecordTest, MainLineCanMeetAMoveThatSetupNeverRead) {
    // The setup node hands the move to white, so setting up never reads the black move
    // below it; the main line, alternating from black, does and refuses it.
    const SgfRecord root = loaded("GM[1];AB[aa];B[zz])");
    EXPECT_THROW(root.game_at_move(999), SgfError);
    // One step reaches only the setup node, so the unreadable move below it is not met and no move
    // is counted.
    EXPECT_EQ(root.game_at_move(1).move_number(), 0u);
}

TEST_F(SgfRecordTest, LoadFileReadsTheFirstGame) {
    SgfRecord root;
    root.load_file(std::string(RAVELIN_SOURCE_DIR) + "/tests/sgf/data/two_games.sgf");
    EXPECT_EQ(root.game_at_move(999).all_stones_text(), "D4 Q16");
    try {
        root.load_file("/nonexistent/file.sgf");
        FAIL();
    } catch (const SgfError& e) {
        EXPECT_STREQ(e.what(), "Error opening file");
    }
}

// A file that holds no game opened by "(;" is refused, not read as an empty game.
TEST_F(SgfRecordTest, FilesWithoutAGameAreRefused) {
    const std::string dir = std::string(RAVELIN_SOURCE_DIR) + "/tests/sgf/data/";
    for (const char* name : {"empty.sgf", "junk.sgf", "binary.sgf"}) {
        SgfRecord root;
        try {
            root.load_file(dir + name);
            // ADD_FAILURE records the failure and goes on, so the remaining files are still tried;
            // FAIL would leave the test at once.
            ADD_FAILURE() << name;
        } catch (const SgfError& e) {
            EXPECT_STREQ(e.what(), "No SGF game in file") << name;
        }
    }
}

}  // namespace
