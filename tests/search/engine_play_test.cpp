// The whole engine over pipes: pondering after a reply and its ends, and a complete
// game against GNU Go with a referee board of our own checking every move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "board/gtp_peer.h"
#include "end_positions.h"
#include "search_test_support.h"
#include "support/process.h"

namespace {

std::vector<std::string> engine_command(std::vector<std::string> extra) {
    std::vector<std::string> argv = {ravelin_binary(), "-w", test_network(), "--gtp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::set<std::string> words(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        out.insert(lower(word));
    }
    return out;
}

TEST(Pondering, ReplyComesFirstInputEndsItAndAClosedPipeEndsTheEngine) {
    const std::string dir = scratch_dir("pondering");
    const std::string log = dir + "/stderr.txt";
    int exit_code = -1;
    {
        GtpPeer engine(engine_command({"-t", "4"}), dir, log);
        // Canadian overtime with one stone per second: the lag margin leaves a budget of
        // zero, so the move comes after one playout and the rest is pondering.
        EXPECT_TRUE(engine.ask("time_settings 0 1 1").ok);
        const GtpPeer::Reply move = engine.ask("genmove b");
        ASSERT_TRUE(move.ok);
        // The engine is pondering now, with no limit; a command ends it and is answered.
        const GtpPeer::Reply name = engine.ask("name");
        EXPECT_TRUE(name.ok);
        EXPECT_EQ(name.text, "Ravelin");
        ASSERT_TRUE(engine.ask("genmove w").ok);
        exit_code = engine.close_and_wait();
    }
    EXPECT_EQ(exit_code, 1);
    const std::string err = read_file(log);
    EXPECT_NE(err.find("Nothing at other end - exiting"), std::string::npos);
    // Two searches and two ponders, each followed by its visit summary.
    std::size_t ponder_summaries = 0;
    for (std::size_t at = err.find(" nodes\n\n"); at != std::string::npos;
         at = err.find(" nodes\n\n", at + 1)) {
        ponder_summaries++;
    }
    EXPECT_GE(ponder_summaries, 1u);
}

TEST(Pondering, NoponderAnswersWithoutThinkingAfterwards) {
    const std::string dir = scratch_dir("no_pondering");
    const ProcessResult run =
        run_process(engine_command({"--noponder", "-v", "20"}), "genmove b\ngenmove w\n", dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '='), 2);
    EXPECT_EQ(run.err.find(" nodes\n\n"), std::string::npos) << "no ponder summary";
}

// prefix followed by a board point in GTP form such as Q16.
bool is_point_reply(const std::string& text, const std::string& prefix) {
    if (text.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const std::string point = text.substr(prefix.size());
    if (point.size() < 2 || point.size() > 3 || point[0] < 'A' || point[0] > 'T' || point[0] == 'I') {
        return false;
    }
    const std::string row = point.substr(1);
    if (row.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int r = std::stoi(row);
    return r >= 1 && r <= BOARD_SIZE;
}

TEST(GtpSearchCommands, RepliesFailuresAndCommandsWithoutReply) {
    const std::string dir = scratch_dir("search_commands");
    const std::string input =
        "genmove\n"
        "genmove x\n"
        "kgs-genmove_cleanup\n"
        "1 genmove b\n"
        "go\n"
        "2 kgs-genmove_cleanup b\n"
        "play w pass\n"
        "play b pass\n"
        "auto\n"
        "3 name\n";
    const ProcessResult run = run_process(engine_command({"--noponder", "-v", "8"}), input, dir);
    EXPECT_EQ(run.exit_code, 0);
    std::vector<std::string> replies;
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = run.out.find("\n\n", at);
        if (end == std::string::npos) {
            replies.push_back(run.out.substr(at));
            break;
        }
        replies.push_back(run.out.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(replies.size(), 9u) << run.out;
    EXPECT_EQ(replies[8], "\n") << "the newline written when the input ends";
    EXPECT_EQ(replies[0], "? syntax not understood");
    EXPECT_EQ(replies[1], "? syntax error");
    EXPECT_EQ(replies[2], "? syntax not understood");
    EXPECT_TRUE(is_point_reply(replies[3], "=1 ")) << replies[3];
    EXPECT_TRUE(is_point_reply(replies[4], "=2 ")) << replies[4];
    EXPECT_EQ(replies[5], "= ");
    EXPECT_EQ(replies[6], "= ");
    EXPECT_EQ(replies[7], "=3 Ravelin");
    // go prints its move on the diagnostic channel; auto, after two passes, passes once
    // more and stops.
    bool go_printed_a_move = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        go_printed_a_move |= is_point_reply(line, "");
    }
    EXPECT_TRUE(go_printed_a_move);
    EXPECT_NE(run.err.find("Passes: 3"), std::string::npos);
}

TEST(GtpSearchCommands, FreeHandicapBeyondTheGridIsChosenBySearch) {
    const std::string dir = scratch_dir("free_handicap");
    const ProcessResult run =
        run_process(engine_command({"--noponder", "-v", "8"}), "place_free_handicap 30\n", dir);
    EXPECT_EQ(run.exit_code, 0);
    ASSERT_EQ(run.out.substr(0, 2), "= ");
    const std::set<std::string> stones = words(run.out.substr(2));
    EXPECT_EQ(stones.size(), 30u) << run.out;
    for (const char* grid : {"d4", "q16", "k10", "g7", "n13"}) {
        EXPECT_EQ(stones.count(grid), 1u) << grid;
    }
    std::size_t searches = 0;
    for (std::size_t at = run.err.find("Thinking at most"); at != std::string::npos;
         at = run.err.find("Thinking at most", at + 1)) {
        searches++;
    }
    EXPECT_EQ(searches, 5u) << "nine fixed and sixteen grid stones, the last five by search";
}

TEST(BenchmarkMode, SearchesTheFixedPositionAndExits) {
    const std::string dir = scratch_dir("benchmark_mode");
    const ProcessResult run =
        run_process({ravelin_binary(), "-w", test_network(), "--benchmark", "-v", "60"}, "", dir);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "") << "no banner, no prompt, no move";
    EXPECT_NE(run.err.find("Thinking at most 2678400.0 seconds..."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("NN eval="), std::string::npos);
    EXPECT_NE(run.err.find("60 visits, "), std::string::npos);
}

// Our own record of the game, playing both sides' moves with our rules.
class Referee {
public:
    Referee() { game_.start_game(BOARD_SIZE, 7.5f); }

    // Plays a move given as GTP text; false when it is not legal under positional superko.
    bool play(Color color, const std::string& text) {
        const std::string move = lower(text);
        if (move == "pass") {
            game_.make_move(color, PASS);
            return true;
        }
        const Vertex v = game_.text_to_vertex(move);
        if (v == NO_VERTEX || !game_.can_play(color, v)) {
            return false;
        }
        game_.make_move(color, v);
        return !game_.repeats_position();
    }

    std::set<std::string> stones(Color color) const {
        std::set<std::string> out;
        for (int x = 0; x < BOARD_SIZE; x++) {
            for (int y = 0; y < BOARD_SIZE; y++) {
                if (game_.color_at(x, y) == color) {
                    out.insert(lower(game_.vertex_text(game_.vertex_at(x, y))));
                }
            }
        }
        return out;
    }

private:
    GameHistory game_;
};

TEST(EngineGame, WholeGameAgainstGnuGoWithLegalMovesAndOneFinalPosition) {
    start_search_machinery(1);
    const std::string dir = scratch_dir("gnugo_game");
    GtpPeer engine(engine_command({"--noponder", "-v", "16", "-t", "1", "-s", "3"}), dir,
                   dir + "/stderr.txt");
    std::vector<std::string> gnugo_argv = gnugo_command();
    gnugo_argv.insert(gnugo_argv.end(), {"--level", "0", "--chinese-rules", "--positional-superko"});
    GtpPeer gnugo(gnugo_argv);
    ASSERT_TRUE(gnugo.ask("komi 7.5").ok);

    Referee referee;
    int passes_in_a_row = 0;
    bool resigned = false;
    int plies = 0;
    constexpr int MAX_PLIES = 700;
    while (passes_in_a_row < 2 && !resigned && plies < MAX_PLIES) {
        const bool engine_turn = plies % 2 == 0;
        const Color color = engine_turn ? BLACK : WHITE;
        const char* name = engine_turn ? "b" : "w";
        GtpPeer& mover = engine_turn ? engine : gnugo;
        GtpPeer& other = engine_turn ? gnugo : engine;
        const GtpPeer::Reply move = mover.ask(std::string("genmove ") + name);
        ASSERT_TRUE(move.ok) << "ply " << plies;
        const std::string text = lower(move.text);
        plies++;
        if (text == "resign") {
            resigned = true;
            break;
        }
        ASSERT_TRUE(referee.play(color, text))
            << (engine_turn ? "engine" : "GNU Go") << " played " << text << " illegally at ply " << plies;
        ASSERT_TRUE(other.ask(std::string("play ") + name + " " + text).ok)
            << text << " refused at ply " << plies;
        passes_in_a_row = text == "pass" ? passes_in_a_row + 1 : 0;
    }
    EXPECT_LT(plies, MAX_PLIES) << "the game ends by passes or resignation";

    EXPECT_EQ(words(gnugo.ask("list_stones black").text), referee.stones(BLACK));
    EXPECT_EQ(words(gnugo.ask("list_stones white").text), referee.stones(WHITE));
    std::set<std::string> all = referee.stones(BLACK);
    const std::set<std::string> white = referee.stones(WHITE);
    all.insert(white.begin(), white.end());
    // Every stone has exactly one status.
    std::set<std::string> listed;
    std::size_t count = 0;
    for (const char* status : {"alive", "dead", "seki"}) {
        const std::set<std::string> stones =
            words(engine.ask(std::string("final_status_list ") + status).text);
        listed.insert(stones.begin(), stones.end());
        count += stones.size();
    }
    EXPECT_EQ(listed, all);
    EXPECT_EQ(count, all.size());
}

std::vector<std::string> split_replies(const std::string& out) {
    std::vector<std::string> replies;
    for (std::size_t at = 0, end; (end = out.find("\n\n", at)) != std::string::npos; at = end + 2) {
        replies.push_back(out.substr(at, end - at));
    }
    return replies;
}

// Replies of the scoring commands on the end of a professional game: GNU Go's dead stones,
// each string on a line of its own, and GNU Go's winner with them off.
TEST(GtpScoring, FinalStatusListsAndScoreOfAFinishedGame) {
    const std::vector<EndPosition> positions =
        read_end_positions(RAVELIN_SOURCE_DIR "/tests/search/fixtures/end_positions.txt");
    const EndPosition& p = positions.front();
    const std::string dir = scratch_dir("gtp_scoring");
    const ProcessResult run =
        run_process(engine_command({"--noponder", "-t", "2"}),
                    p.play_commands() +
                        "komi 4.5\nfinal_status_list dead\nfinal_status_list seki\nfinal_score\n"
                        "final_status_list\n",
                    dir);
    EXPECT_EQ(run.exit_code, 0);
    const std::vector<std::string> replies = split_replies(run.out);
    ASSERT_GE(replies.size(), 4u);
    const std::string dead = replies[replies.size() - 4];
    ASSERT_EQ(dead.substr(0, 2), "= ");
    EXPECT_EQ(point_set(dead.substr(2)), p.dead);
    EXPECT_EQ(std::count(dead.begin(), dead.end(), '\n'), 5) << "six strings, one per line: " << dead;
    EXPECT_EQ(replies[replies.size() - 3], "= ");
    EXPECT_EQ(replies[replies.size() - 2].substr(0, 4), "= " + p.score.substr(0, 2)) << "the same winner";
    EXPECT_EQ(replies.back(), "= ");
}

// Two walls: black owns columns A to J, white K to T; extra stones and eyes by function.
EndPosition walls(const std::function<char(int x, int y)>& extra) {
    EndPosition p;
    for (int y = BOARD_SIZE - 1; y >= 0; y--) {
        std::string row;
        for (int x = 0; x < BOARD_SIZE; x++) {
            char c = x == 8 ? 'X' : (x == 9 ? 'O' : extra(x, y));
            row += std::string(x ? " " : "") + c;
        }
        p.rows.push_back(row);
    }
    return p;
}

// The engine's reply to "genmove b" after the set-up, a komi and a white pass, with its
// diagnostics.
ProcessResult black_after_a_white_pass(const EndPosition& p, const std::string& komi,
                                       const std::string& dir) {
    return run_process(engine_command({"--noponder", "-v", "16", "-t", "2"}),
                       p.play_commands() + "komi " + komi + "\nplay w pass\ngenmove b\n", dir);
}

std::string last_reply(const ProcessResult& run) {
    const std::vector<std::string> replies = split_replies(run.out);
    return replies.empty() ? "" : replies.back();
}

const EndPosition& fixture(const std::string& name) {
    static const std::vector<EndPosition> positions =
        read_end_positions(RAVELIN_SOURCE_DIR "/tests/search/fixtures/end_positions.txt");
    for (const EndPosition& p : positions) {
        if (p.name == name) {
            return p;
        }
    }
    throw std::runtime_error("no fixture " + name);
}

TEST(PassRule, DeadEnemyStonesInOurAreaAreCapturedBeforePassingOut) {
    // At komi 0 black loses this professional game end by the plain count (W+17, the dead
    // white stones and the points around them counted) and wins with them off.
    const EndPosition& p = fixture("pro19 counted game 1374");
    const std::string run_dir = scratch_dir("pass_rule_capture");
    const ProcessResult run = black_after_a_white_pass(p, "0", run_dir);
    EXPECT_EQ(run.exit_code, 0);
    const GameHistory game = p.game();
    std::set<std::string> liberties;
    for (const std::string& point : p.dead) {
        const int x = static_cast<int>(std::string("ABCDEFGHJKLMNOPQRST").find(point[0]));
        const Vertex v = game.vertex_at(x, std::stoi(point.substr(1)) - 1);
        for (int d = 0; d < 4 && game.color_at(v) == WHITE; d++) {
            const Vertex w = v + game.direction(d);
            if (game.color_at(w) == EMPTY) {
                liberties.insert(game.vertex_text(w));
            }
        }
    }
    const std::string reply = last_reply(run);
    EXPECT_EQ(liberties.count(reply.substr(2)), 1u) << reply << run.err;
    EXPECT_NE(run.err.find("the plain count decided"), std::string::npos) << run.err;
    // The cleanup phase of a game server goes for them too.
    const ProcessResult cleanup = run_process(engine_command({"--noponder", "-v", "16", "-t", "2"}),
                                              p.play_commands() + "kgs-genmove_cleanup b\n", run_dir);
    const std::string first = last_reply(cleanup);
    EXPECT_EQ(liberties.count(first.substr(2)), 1u) << first << cleanup.err;
    EXPECT_NE(cleanup.err.find("Capturing dead stones."), std::string::npos);
}

TEST(PassRule, OwnDeadStonesInTheirAreaKeepUsFromPassingIntoALoss) {
    // At komi 0 black wins this one by the plain count and loses with the dead stones off.
    const ProcessResult run =
        black_after_a_white_pass(fixture("pro19 counted game 5038"), "0", scratch_dir("pass_rule_own_dead"));
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(last_reply(run), "= pass") << run.err;
    EXPECT_NE(run.err.find("the count with dead stones off decided"), std::string::npos) << run.err;
}

TEST(PassRule, OwnEyesAreNeverFilledWhileAnotherMoveExistsThenItPasses) {
    // Black's half is full but for one-point eyes; black is behind, so it plays on, and only
    // in white's half.
    const auto black_eyes = [](int x, int y) {
        if (x < 8) {
            return x % 2 == 1 && y % 2 == 1 ? '.' : 'X';
        }
        return '.';
    };
    const ProcessResult open = black_after_a_white_pass(walls(black_eyes), "7.5", scratch_dir("eyes_open"));
    const std::string reply = last_reply(open);
    ASSERT_GT(reply.size(), 2u) << open.err;
    EXPECT_GE(reply[2], 'K') << reply << " fills an eye or passes";
    // White's half full of one-point eyes too: the only legal moves fill black's own eyes.
    const auto both_eyes = [&](int x, int y) {
        if (x > 9) {
            return x % 2 == 1 && y % 2 == 1 ? '.' : 'O';
        }
        return black_eyes(x, y);
    };
    const ProcessResult closed =
        black_after_a_white_pass(walls(both_eyes), "7.5", scratch_dir("eyes_closed"));
    EXPECT_EQ(last_reply(closed), "= pass") << closed.err;
}

TEST(PassRule, AheadWithNothingLeftToPlayForItPassesFirst) {
    // Black's half holds one-point eyes, white's two-point eyes that black could throw a stone
    // into; no move changes the count. Ahead at komi -20.5 black passes without waiting for a
    // white pass; behind at 7.5 it does not.
    const auto eyes = [](int x, int y) {
        if (x < 8) {
            return x % 2 == 1 && y % 2 == 1 ? '.' : 'X';
        }
        return x % 2 == 1 && y % 3 != 0 ? '.' : 'O';
    };
    const std::string dir = scratch_dir("pass_rule_game_over");
    const auto genmove_b = [&](const std::string& komi) {
        return run_process(engine_command({"--noponder", "-v", "16", "-t", "2"}),
                           walls(eyes).play_commands() + "komi " + komi + "\ngenmove b\n", dir);
    };
    const ProcessResult ahead = genmove_b("-20.5");
    EXPECT_EQ(last_reply(ahead), "= pass") << ahead.err;
    EXPECT_NE(ahead.err.find("Nothing is left to play for and passing wins"), std::string::npos) << ahead.err;
    EXPECT_NE(ahead.err.find("Plain count B+1.5, with dead stones off B+1.5: both counts win."),
              std::string::npos)
        << ahead.err;
    const ProcessResult behind = genmove_b("7.5");
    EXPECT_EQ(behind.err.find("Nothing is left to play for"), std::string::npos) << behind.err;
}

}  // namespace
