// Cutting streams into games and parsing game texts into trees.
#include "sgf/sgf_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_test_support.h"
#include "sgf/sgf_record.h"
#include "support/process.h"

namespace {

// stop_after counts from zero, 0 meaning one game, so the largest size_t never stops the cutting
// early.
constexpr std::size_t ALL_GAMES = static_cast<std::size_t>(-1);

std::vector<std::string> split(const std::string& text, std::size_t stop_after = ALL_GAMES) {
    std::istringstream in(text);
    return SgfReader::split_games(in, stop_after);
}

// Calls the parser without load_text. The text must start after the opening "(;", the form
// split_games returns.
SgfRecord parsed(const std::string& text) {
    SgfRecord root;
    SgfStream in(text);
    SgfReader::parse_tree(in, root);
    return root;
}

// Each value of a property is its own entry under the same name; equal_range gives them in file
// order, and an absent name gives an empty vector.
std::vector<std::string> values(const SgfRecord& node, const std::string& name) {
    std::vector<std::string> out;
    const auto range = node.properties().equal_range(name);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
}

// A game's text loses its "(;", even with blanks between the two characters, but keeps its final
// parenthesis and its variations.
TEST(SgfSplit, CutsEveryGameAndDropsTextBetween) {
    const std::string file =
        "junk (;GM[1]SZ[19]\n;B[pd])\nbetween ( \n ;GM[1];W[dd](;B[aa])(;B[bb]))\n(;C[x])tail";
    EXPECT_EQ(split(file),
              (std::vector<std::string>{"GM[1]SZ[19]\n;B[pd])", "GM[1];W[dd](;B[aa])(;B[bb]))", "C[x])"}));
}

// The stream must be left right after the first game's closing parenthesis, so that the next read
// starts at the second game.
TEST(SgfSplit, FirstGameStopsReadingAfterIt) {
    std::istringstream in("(;GM[1];B[aa])(;GM[1];B[bb])(;GM[1])");
    EXPECT_EQ(SgfReader::split_games(in, 0), std::vector<std::string>{"GM[1];B[aa])"});
    std::string rest;
    std::getline(in, rest);
    EXPECT_EQ(rest, "(;GM[1];B[bb])(;GM[1])");

    std::istringstream two("(;A[1])(;B[2])(;C[3])");
    EXPECT_EQ(SgfReader::split_games(two, 1).size(), 2u);
}

TEST(SgfSplit, FileOfThreeGames) {
    const std::string path = scratch_dir("sgf-split") + "/three.sgf";
    {
        std::ofstream f(path);
        f << "(;GM[1]C[one])\n(;GM[1]C[two])\n(;GM[1]C[three])\n";
    }
    EXPECT_EQ(SgfReader::split_file(path, ALL_GAMES).size(), 3u);
    EXPECT_EQ(SgfReader::first_game_of_file(path), "GM[1]C[one])");
    try {
        SgfReader::split_file(path + ".missing", ALL_GAMES);
        FAIL() << "no error for a missing file";
    } catch (const SgfError& e) {
        EXPECT_STREQ(e.what(), "Error opening file");
    }
}

// An unclosed game runs to the end of the stream with nothing appended. An empty stream gives one
// empty string, not an empty list.
TEST(SgfSplit, MissingFinalParenthesisStillYieldsTheGame) {
    EXPECT_EQ(split("(;GM[1]SZ[19];B[pd];W[dd]\n"), std::vector<std::string>{"GM[1]SZ[19];B[pd];W[dd]\n"});
    EXPECT_EQ(split(""), std::vector<std::string>{""});
}

// In the second game the backslash is itself escaped, so the bracket after it does close the
// value.
TEST(SgfSplit, ValuesHideParenthesesAndEscapedBrackets) {
    EXPECT_EQ(split("(;C[a\\]b(c)]GM[1])(;C[)\\\\]B[aa])"),
              (std::vector<std::string>{"C[a\\]b(c)]GM[1])", "C[)\\\\]B[aa])"}));
}

// The reported number is the count of line breaks passed before the stray bracket, two here.
TEST(SgfSplit, StrayClosingBracketIsReportedAndCuttingGoesOn) {
    testing::internal::CaptureStderr();
    const auto games = split("(;GM[1]\n\nC[x]]B[aa])(;GM[1])");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(games, (std::vector<std::string>{"GM[1]\n\nC[x]]B[aa])", "GM[1])"}));
    EXPECT_EQ(err, "Tag error on line 2\n");
}

// The lines hold 1, 2 and 4 stray brackets. The first three are named one by one, then the total
// of 7 follows.
TEST(SgfSplit, ManyStrayBracketsNameAFewThenCount) {
    testing::internal::CaptureStderr();
    split("(;GM[1]\n]\n]]\n]]]]\n)");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Tag error on line 1\nTag error on line 2\nTag error on line 2\n7 tag errors in all.\n");
}

// Blanks inside a name vanish, so "A B" is AB, and blanks between values do not end the property.
// A backslash keeps the next character and drops itself. X[] stores one empty value, unlike a
// missing property.
TEST(SgfParse, PropertiesNamesAndEscapedValues) {
    const SgfRecord root = parsed("GM[1] A B [aa] [bb]\n[cc]C[a\\]b\\\\c\\d]AddWhite[dd]X[]y)");
    EXPECT_EQ(values(root, "GM"), std::vector<std::string>{"1"});
    EXPECT_EQ(values(root, "AB"), (std::vector<std::string>{"aa", "bb", "cc"}));
    EXPECT_EQ(values(root, "C"), std::vector<std::string>{"a]b\\cd"});
    EXPECT_EQ(values(root, "AddWhite"), std::vector<std::string>{"dd"});
    EXPECT_EQ(values(root, "X"), std::vector<std::string>{""});
    EXPECT_TRUE(root.children().empty());
}

// A lone backslash at the end has nothing to escape and is dropped.
TEST(SgfParse, ValueRunningToTheEndOfTheText) {
    const SgfRecord root = parsed("C[open \\");
    EXPECT_EQ(values(root, "C"), std::vector<std::string>{"open "});
}

// The second variation has no semicolon after its parenthesis and must still open a node of its
// own.
TEST(SgfParse, VariationsHangBelowTheNodeTheyFollow) {
    // Root, one black move, then two white variations: the main line is the first.
    const SgfRecord root = parsed("GM[1];B[pd](;W[dd];B[dp])( W[pp]))");
    ASSERT_EQ(root.children().size(), 1u);
    const SgfRecord& black = root.children()[0];
    EXPECT_EQ(values(black, "B"), std::vector<std::string>{"pd"});
    ASSERT_EQ(black.children().size(), 2u);
    EXPECT_EQ(values(black.children()[0], "W"), std::vector<std::string>{"dd"});
    ASSERT_EQ(black.children()[0].children().size(), 1u);
    EXPECT_EQ(values(black.children()[0].children()[0], "B"), std::vector<std::string>{"dp"});
    EXPECT_EQ(values(black.children()[1], "W"), std::vector<std::string>{"pp"});
    EXPECT_TRUE(black.children()[1].children().empty());
}

// The root's opening parenthesis is not part of the text, so the first unmatched closing one ends
// the game.
TEST(SgfParse, NodesAfterTheClosingParenthesisAreNotRead) {
    const SgfRecord root = parsed("GM[1];B[aa]);W[bb]");
    ASSERT_EQ(root.children().size(), 1u);
    EXPECT_TRUE(root.children()[0].children().empty());
}

// Hostile texts: the parse either finishes or refuses, with bounded stack and memory.
TEST(SgfLimits, DeepNestingIsRefused) {
    use_startup_keys();
    const std::string text = "(" + std::string(100000, '(');
    const auto games = split(text);
    ASSERT_EQ(games.size(), 1u);
    SgfRecord record;
    try {
        record.load_text(games[0]);
        FAIL() << "100000 nested variations were accepted";
    } catch (const SgfError& e) {
        EXPECT_STREQ(e.what(), "SGF game tree too large");
    }
    // The same depth with each parenthesis closed shows that the nesting is refused, not the
    // missing end.
    std::string closed = std::string(100000, '(') + std::string(100000, ')');
    EXPECT_THROW(record.load_text(split(closed)[0]), SgfError);
}

TEST(SgfLimits, VeryLongGameIsRefused) {
    use_startup_keys();
    std::string text = "(;GM[1]";
    // Each node is the child of the one before, so a long plain game makes as deep a tree as
    // nested variations do.
    for (int i = 0; i < 100000; i++) text += i % 2 ? ";W[]" : ";B[]";
    text += ")";
    SgfRecord record;
    try {
        record.load_text(split(text)[0]);
        FAIL() << "a game of 100000 nodes was accepted";
    } catch (const SgfError& e) {
        EXPECT_STREQ(e.what(), "SGF game tree too large");
    }
}

TEST(SgfLimits, LongButReasonableGamesLoad) {
    use_startup_keys();
    std::string text = "(;GM[1]";
    for (int i = 0; i < 1000; i++) text += i % 2 ? ";W[tt]" : ";B[tt]";
    // The variations all hang below the last move and hold only comments, so the main line keeps
    // its 1000 moves in a tree of 2001 nodes.
    for (int v = 0; v < 1000; v++) text += "(;C[variation])";
    text += ")";
    SgfRecord record;
    record.load_text(split(text)[0]);
    EXPECT_EQ(record.main_line_moves().size(), 1000u);
    EXPECT_EQ(record.game_at_move(5000).move_number(), 1000u);
}

}  // namespace
