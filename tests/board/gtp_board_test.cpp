// What the board commands leave in the game, read from the state picture that showboard
// writes on standard error of the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"

namespace {

// Runs the binary once with the commands as its whole input and returns what it wrote on standard
// error. The exit code is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::string board_display(const std::string& commands, std::vector<std::string> extra_args = {}) {
    std::vector<std::string> args = {ravelin_binary(), "-w", test_network(), "--gtp"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    const ProcessResult r = run_process(args, commands);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.err;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(GtpBoard, PassByTheNamedColourGoesToTheSideToMove) {
    // Black is to move, yet the command names white. The pass is taken as black's, so the turn
    // goes to white; had it counted as white's, black would still be to move.
    const std::string err = board_display("play w pass\nshowboard\n");
    EXPECT_TRUE(contains(err, "Passes: 1 ")) << err;
    EXPECT_TRUE(contains(err, "White (O) to move")) << err;
}

TEST(GtpBoard, ClockSettingsReachTheDisplay) {
    // Each line is a fragment that must appear somewhere in the output. The values are seconds
    // shown as hours, minutes and seconds: 200 becomes 00:03:20. In the last row clear_board puts
    // back the 600 seconds of the settings in place of the 1234 reported as left.
    const struct {
        const char* commands;
        const char* line;
    } cases[] = {
        {"", "Black time: 01:00:00\nWhite time: 01:00:00\n"},
        {"time_settings 0 30 5\ntime_left b 0 0\n", "Black time: 00:00:30, 0 stones left\n"},
        {"time_settings 0 30 5\n", "White time: 00:00:30, 5 stones left\n"},
        {"kgs-time_settings none\n", "Black time: 00:30:00\nWhite time: 00:30:00\n"},
        {"kgs-time_settings absolute 600\n", "White time: 00:10:00\n"},
        {"kgs-time_settings canadian 600 300 25\ntime_left w 200 7\n",
         "White time: 00:03:20, 7 stones left\n"},
        {"kgs-time_settings byoyomi 600 30 3\ntime_left w 0 0\n",
         "Black time: 00:10:00\nWhite time: 00:00:30, 0 period(s) of 30 seconds left\n"},
        {"kgs-time_settings byoyomi 0 30 3\n", "Black time: 00:00:30, 3 period(s) of 30 seconds left\n"},
        // A missing number still sets the clock, with the number read as 0.
        {"kgs-time_settings canadian 600\n", "Black time: 00:10:00\n"},
        {"time_settings 600 30 5\ntime_settings x\n", "Black time: 00:10:00\n"},
        {"time_settings 600 0 0\ntime_left b 1234 0\nclear_board\n", "Black time: 00:10:00\n"},
    };
    for (const auto& c : cases) {
        // Every case gets its own process, so no clock setting carries over to the next.
        const std::string err = board_display(std::string(c.commands) + "showboard\n");
        EXPECT_TRUE(contains(err, c.line)) << c.commands << "\n" << err;
    }
}

TEST(GtpBoard, KomiChangesNoHash) {
    const std::string err = board_display("play b d4\nshowboard\nkomi 0.5\nshowboard\n");
    const auto first = err.find("\nHash: ");
    const auto second = err.find("\nHash: ", first + 1);
    // This covers a missing first match too: npos + 1 wraps to 0, so the second search repeats the
    // first and also fails.
    ASSERT_NE(second, std::string::npos) << err;
    // Each match begins with a newline, so the search for the line's end starts one character
    // later.
    EXPECT_EQ(err.substr(first, err.find('\n', first + 1) - first),
              err.substr(second, err.find('\n', second + 1) - second));
}

TEST(GtpBoard, BoardsizeEmptiesTheBoard) {
    const std::string err = board_display("play b d4\nplay w q16\nboardsize 19\nshowboard\n");
    // The spaces matter: the line naming the side to move contains (X) or (O), which must not
    // count as a stone.
    EXPECT_FALSE(contains(err, " X ")) << err;
    EXPECT_FALSE(contains(err, " O ")) << err;
    EXPECT_TRUE(contains(err, "Black (X) to move")) << err;
}

TEST(GtpBoard, InteractiveModeShowsTheStateBeforeEachPrompt) {
    const ProcessResult r = run_process({ravelin_binary(), "-w", test_network()}, "play b d4\n");
    EXPECT_EQ(r.exit_code, 0);
    // One picture before each of the two prompts: the empty board, then the one with D4.
    const auto first = r.err.find("Black (X) to move");
    const auto second = r.err.find("White (O) to move");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second);
    // An empty success reply followed by the second prompt, after which the input ends and the
    // program exits with 0.
    EXPECT_TRUE(contains(r.out, "Ravelin: = \n\nRavelin: ")) << r.out;
}

}  // namespace
