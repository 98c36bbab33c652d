// The SGF text of the current game: header, result, setup stones and moves.
#include "sgf/sgf_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "board/board_test_support.h"
#include "sgf/sgf_record.h"
#include "timecontrol/game_clock.h"

namespace {

// Each test starts from an empty 19x19 board with komi 7.5. The sgf() helpers pair a game with a
// new clock and program_, so a test adjusts game_ or program_ first and renders afterwards.
class SgfWriterTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_startup_keys();
        game_.start_game(19, 7.5f);
    }

    std::string sgf(const GameHistory& game) const {
        return game_to_sgf(game, GameClock::new_game(), program_);
    }
    std::string sgf() const { return sgf(game_); }

    // The command line brings its own leading space; the expected text has just that one after
    // "options:".
    SgfProgramInfo program_{"", " --gtp -w net.gz --seed 7"};

    // The text with its date replaced, after checking that the date is year-month-day.
    static std::string undated(const std::string& text) {
        const std::size_t at = text.find("DT[");
        EXPECT_NE(at, std::string::npos) << text;
        // A failed EXPECT does not leave the function, and ASSERT works only in void ones, so this
        // return keeps substr from throwing. The 14 characters are "DT[", ten for the date and
        // "]".
        if (at == std::string::npos || text.size() < at + 14)
            return text;
        const std::string date = text.substr(at + 3, 11);
        for (std::size_t i = 0; i < date.size(); i++) {
            // The cast matters because isdigit is undefined for a negative char.
            const bool ok = i == 10            ? date[i] == ']'
                            : i == 4 || i == 7 ? date[i] == '-'
                                               : std::isdigit(static_cast<unsigned char>(date[i]));
            EXPECT_TRUE(ok) << "date " << date;
        }
        return text.substr(0, at) + "DT[date]" + text.substr(at + 14);
    }

    // ASSERT leaves just this helper: after a rejected move the calling test goes on, already
    // marked as failed.
    void play(const std::string& color, const std::string& vertex) {
        ASSERT_TRUE(game_.make_text_move(color, vertex)) << vertex;
    }

    static GameHistory reloaded(const std::string& text) {
        SgfRecord record;
        // The text as a file would give it: everything after "(;".
        record.load_text(text.substr(2));
        // No game here comes near 999 moves, so callers compare final positions.
        return record.game_at_move(999);
    }

    GameHistory game_;
};

TEST_F(SgfWriterTest, EmptyGame) {
    EXPECT_EQ(undated(sgf()),
              "(;GM[1]FF[4]RU[Chinese]DT[date]SZ[19]KM[7.5]TM[3600]PB[Ravelin 0.13]PW[Human]RE[W+7.5]\n"
              "C[Ravelin options: --gtp -w net.gz --seed 7]\n"
              "\n"
              ")\n");
}

TEST_F(SgfWriterTest, NineStoneHandicapInColumnOrder) {
    ASSERT_TRUE(game_.place_fixed_handicap(9));
    game_.set_komi(0.5f);
    play("w", "c3");
    const std::string text = undated(sgf());
    EXPECT_NE(text.find("PW[Human]HA[9]RE["), std::string::npos) << text;
    // Stones run by column from the left, bottom row first. SGF counts rows from the top, so dp,
    // dj, dd are D4, D10, D16, and the move C3 becomes cq.
    EXPECT_NE(text.find("\nAB[dp][dj][dd][jp][jj][jd][pp][pj][pd]\n;W[cq])\n"), std::string::npos) << text;
    const GameHistory back = reloaded(text);
    EXPECT_EQ(back.all_stones_text(), game_.all_stones_text());
    EXPECT_EQ(back.handicap(), 9);
    EXPECT_EQ(back.side_to_move(), BLACK);
}

TEST_F(SgfWriterTest, LineBreakAfterEveryTenthMoveAndPassesAsTt) {
    const char* columns = "abcdefghjklmnopqrst";
    for (int i = 0; i < 25; i++) {
        if (i == 12) {
            game_.make_move(game_.side_to_move(), PASS);
            continue;
        }
        // No two moves share a point or touch an enemy stone, so nothing is captured: Black starts
        // on row 1 and White on row 11, and from i = 19 the rows shift by 2 (White a13, then Black
        // b3).
        play(i % 2 ? "w" : "b",
             std::string(1, columns[i % 19]) + std::to_string(1 + 2 * (i / 19) + (i % 2) * 10));
    }
    const std::string text = sgf();
    // The blank line ends the header; starting after it keeps the header's own semicolon and line
    // breaks out of the counts.
    const std::size_t start = text.find("\n\n;");
    ASSERT_NE(start, std::string::npos) << text;
    const std::string moves = text.substr(start + 2);
    std::size_t count = 0;
    std::vector<std::size_t> per_line;
    for (const char c : moves) {
        if (c == ';')
            count++;
        if (c == '\n') {
            per_line.push_back(count);
            count = 0;
        }
    }
    EXPECT_EQ(per_line, (std::vector<std::size_t>{10, 10, 5})) << moves;
    EXPECT_NE(moves.find(";B[tt]"), std::string::npos) << moves;
    EXPECT_EQ(moves.substr(moves.size() - 3), "])\n") << moves;
    EXPECT_EQ(reloaded(text).all_stones_text(), game_.all_stones_text());
}

TEST_F(SgfWriterTest, ResultRules) {
    game_.set_komi(0.0f);
    EXPECT_NE(sgf().find("RE[W+0.0]"), std::string::npos);
    play("b", "d4");
    // A single black stone owns the whole board, 19 * 19 = 361; the level score above counts as
    // White's win.
    EXPECT_NE(sgf().find("RE[B+361.0]"), std::string::npos);
    game_.make_move(BLACK, RESIGN);
    EXPECT_NE(sgf().find("RE[W+Resign]"), std::string::npos);
    game_.start_game(19, 7.5f);
    game_.make_move(WHITE, RESIGN);
    EXPECT_NE(sgf().find("RE[B+Resign]"), std::string::npos);
}

TEST_F(SgfWriterTest, EngineNameCarriesTheWeightsName) {
    // The name is what follows the last slash or backslash, cut to 8 characters whatever the
    // extension: short.txt gives short.tx. Empty weights add not even a space.
    const struct {
        const char* weights;
        const char* name;
    } cases[] = {
        {"/nets/abcdefghijk.gz", "PB[Ravelin 0.13 abcdefgh]"},
        {"C:\\nets\\short.txt", "PB[Ravelin 0.13 short.tx]"},
        {"plain", "PB[Ravelin 0.13 plain]"},
        {"", "PB[Ravelin 0.13]"},
    };
    for (const auto& c : cases) {
        program_.weights = c.weights;
        EXPECT_NE(sgf().find(c.name), std::string::npos) << c.weights;
    }
}

TEST_F(SgfWriterTest, TimeControlProperties) {
    // The clock counts hundredths of a second and SGF seconds, so 60000 becomes 600. Searching
    // from KM[ to PB[ also pins where the time properties stand.
    const GameClock canadian(game_.board_size(), 60000, 30000, 25, 0);
    EXPECT_NE(game_to_sgf(game_, canadian, program_).find("KM[7.5]TM[600]OT[25/300 Canadian]PB["),
              std::string::npos);
    const GameClock byo_yomi(game_.board_size(), 60000, 3000, 0, 5);
    EXPECT_NE(game_to_sgf(game_, byo_yomi, program_).find("KM[7.5]TM[600]OT[5x30 byo-yomi]PB["),
              std::string::npos);
}

TEST_F(SgfWriterTest, MovesUndoneAreNotWrittenAndTheGameIsUntouched) {
    play("b", "q16");
    play("w", "d4");
    play("b", "d16");
    ASSERT_TRUE(game_.step_back());
    ASSERT_TRUE(game_.step_back());
    const std::string text = sgf();
    EXPECT_NE(text.find("\n;B[pd])\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("W[dp]"), std::string::npos) << text;
    EXPECT_EQ(game_.move_number(), 1u);
    EXPECT_EQ(game_.all_stones_text(), "Q16");
    EXPECT_TRUE(game_.step_forward());
}

TEST_F(SgfWriterTest, CommandLineTextCannotEndTheComment) {
    program_.command_line = " -w nets/odd]name\\x.gz";
    const std::string text = sgf();
    // In SGF a bare ] ends the value and a backslash escapes the next character, so both need a
    // backslash in front, which loading must take off again.
    EXPECT_NE(text.find("C[Ravelin options: -w nets/odd\\]name\\\\x.gz]"), std::string::npos) << text;
    SgfRecord record;
    record.load_text(text.substr(2));
    EXPECT_EQ(record.properties().find("C")->second, "Ravelin options: -w nets/odd]name\\x.gz");
}

TEST_F(SgfWriterTest, LoadedStartPositionKeepsWhiteStonesAndSideToMove) {
    SgfRecord record;
    record.load_text("GM[1]AB[pd][dp]AW[dd]PL[W];W[pp])");
    const GameHistory loaded = record.game_at_move(0);
    const std::string text = sgf(loaded);
    // The stones come out in column order although they were loaded as pd, dp, and black setup
    // stones alone do not make a handicap.
    EXPECT_NE(text.find("\nAB[dp][pd]AW[dd]PL[W]\n)"), std::string::npos) << text;
    EXPECT_EQ(text.find("HA["), std::string::npos) << text;
    const GameHistory back = reloaded(text);
    EXPECT_EQ(back.all_stones_text(), "D4 D16 Q16");
    EXPECT_EQ(back.side_to_move(), WHITE);

    // With W[pp] played, Q4 is added and the turn passes to Black.
    GameHistory played = record.game_at_move(1);
    const GameHistory again = reloaded(sgf(played));
    EXPECT_EQ(again.all_stones_text(), "D4 D16 Q4 Q16");
    EXPECT_EQ(again.side_to_move(), BLACK);
}

}  // namespace
