// SGF exchanged with an independent program: GNU Go plays short games and saves them,
// Ravelin loads them and writes its own files, and GNU Go loads those back. Every file
// must give the same stones (GNU Go's list_stones) and the same side to move.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "board/board_test_support.h"
#include "sgf/sgf_record.h"
#include "support/process.h"

namespace {

const char* const GNUGO = "/usr/games/gnugo";

struct Position {
    std::set<std::string> black;
    std::set<std::string> white;
    std::string to_move;  // "black" or "white"
};

// The texts of the replies of one GTP session, in order, with "= " stripped; a failed
// command ends the test.
std::vector<std::string> replies(const ProcessResult& r) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < r.out.size()) {
        const std::size_t end = r.out.find("\n\n", pos);
        const std::string reply = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? r.out.size() : end + 2;
        if (reply.find_first_not_of('\n') == std::string::npos)
            continue;
        EXPECT_EQ(reply.rfind("=", 0), 0u) << reply << "\nstderr:\n" << r.err;
        out.push_back(reply.size() > 2 ? reply.substr(2) : "");
    }
    return out;
}

std::set<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::set<std::string> out;
    std::string w;
    while (in >> w) out.insert(w);
    return out;
}

std::vector<std::string> gnugo(const std::string& commands, int seed = 1) {
    const ProcessResult r =
        run_process({GNUGO, "--mode", "gtp", "--level", "0", "--seed", std::to_string(seed)}, commands);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return replies(r);
}

// GNU Go's view of a saved file.
Position gnugo_position_of(const std::string& file) {
    const auto r = gnugo("loadsgf " + file + "\nlist_stones black\nlist_stones white\n");
    EXPECT_EQ(r.size(), 3u);
    if (r.size() != 3)
        return {};
    return {words(r[1]), words(r[2]), r[0]};
}

// Ravelin's reader's view of a saved file.
Position ravelin_position_of(const std::string& file) {
    SgfRecord record;
    record.load_file(file);
    const GameHistory game = record.game_at_move(999);
    Position p;
    for (int x = 0; x < 19; x++) {
        for (int y = 0; y < 19; y++) {
            const Vertex v = game.vertex_at(x, y);
            if (game.color_at(v) == BLACK)
                p.black.insert(game.vertex_text(v));
            if (game.color_at(v) == WHITE)
                p.white.insert(game.vertex_text(v));
        }
    }
    p.to_move = game.side_to_move() == BLACK ? "black" : "white";
    return p;
}

void expect_same(const Position& want, const Position& got, const std::string& what) {
    EXPECT_EQ(got.black, want.black) << what;
    EXPECT_EQ(got.white, want.white) << what;
    EXPECT_EQ(got.to_move, want.to_move) << what;
}

struct GameScript {
    const char* name;
    const char* setup;  // GTP commands understood by both programs
    // Moves: "b" or "w" for a move GNU Go generates, or a full "play" command.
    std::vector<std::string> moves;
    int seed;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const GameScript& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::string> generated(int count, const char* first = "b") {
    std::vector<std::string> moves;
    for (int i = 0; i < count; i++) moves.push_back((i % 2 == 0) == (first[0] == 'b') ? "b" : "w");
    return moves;
}

const GameScript GAMES[] = {
    {"even", "komi 7.5\n", generated(30), 3},
    {"handicap", "komi 0.5\nfixed_handicap 3\n", generated(24, "w"), 5},
    {"passes", "komi 6.5\n",
     [] {
         auto m = generated(10);
         m.push_back("play b pass");
         for (const auto& g : generated(8, "w")) m.push_back(g);
         m.push_back("play w pass");
         m.push_back("play b pass");
         return m;
     }(),
     7},
    // Captures of one and two stones, a ko taken, retaken after a threat, and filled.
    {"captures",
     "komi 7.5\n",
     {"play b d5", "play w f6", "play b e6", "play w g5", "play b e4", "play w f4", "play b f5", "play w e5",
      "play b q16", "play w d16", "play b f5", "play w a1", "play b b1", "play w a2", "play b b2",
      "play w pass", "play b a3", "play w pass", "play b e5"},
     1},
};

class GnuGoExchange : public ::testing::TestWithParam<GameScript> {};

TEST_P(GnuGoExchange, BothProgramsReachTheSamePosition) {
    ASSERT_TRUE(std::filesystem::exists(GNUGO)) << "GNU Go is needed (scripts/bootstrap.sh --tests)";
    const GameScript& game = GetParam();
    const std::string dir = scratch_dir(std::string("gnugo-") + game.name);
    const std::string theirs = dir + "/gnugo.sgf";

    // GNU Go plays; every move it made is kept for Ravelin to replay.
    std::string commands = std::string("boardsize 19\nclear_board\n") + game.setup;
    for (const auto& m : game.moves) commands += m.size() == 1 ? "genmove " + m + "\n" : m + "\n";
    commands += "printsgf " + theirs + "\nlist_stones black\nlist_stones white\n";
    const auto r = gnugo(commands, game.seed);
    ASSERT_GE(r.size(), game.moves.size() + 3);
    std::string plays;
    const std::size_t first_move = r.size() - game.moves.size() - 3;
    for (std::size_t i = 0; i < game.moves.size(); i++) {
        const std::string& m = game.moves[i];
        plays += m.size() == 1 ? "play " + m + " " + r[first_move + i] + "\n" : m + "\n";
    }
    Position reference{words(r[r.size() - 2]), words(r[r.size() - 1]), ""};
    reference.to_move = gnugo("loadsgf " + theirs + "\n").at(0);
    ASSERT_FALSE(reference.black.empty());

    // Ravelin's reader on GNU Go's file.
    expect_same(reference, ravelin_position_of(theirs), "Ravelin reading GNU Go's file");

    // Ravelin loads GNU Go's file and saves it; then replays the moves and saves the game.
    const std::string ravelin_input = "loadsgf " + theirs + "\nprintsgf loaded.sgf\nclear_board\n" +
                                      game.setup + plays + "printsgf played.sgf\n";
    const ProcessResult rr =
        run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--seed", "1"}, ravelin_input, dir);
    ASSERT_EQ(rr.exit_code, 0) << rr.err;
    for (const auto& reply : replies(rr)) {
        if (reply.empty())
            continue;
        // fixed_handicap answers its stones; nothing else may say anything.
        EXPECT_NE(std::string(game.setup).find("fixed_handicap"), std::string::npos) << reply;
    }

    for (const char* file : {"loaded.sgf", "played.sgf"}) {
        const std::string path = dir + "/" + file;
        expect_same(reference, gnugo_position_of(path), std::string("GNU Go reading Ravelin's ") + file);
        expect_same(reference, ravelin_position_of(path), std::string("Ravelin reading its own ") + file);
    }
}

std::string game_name(const ::testing::TestParamInfo<GameScript>& param_info) {
    return param_info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Games, GnuGoExchange, ::testing::ValuesIn(GAMES), game_name);

}  // namespace
