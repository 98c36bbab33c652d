// The supervised conversion over GTP on a collection of GNU Go self-play games
// (data/gnugo_games.sgf, written by make_gnugo_games.py): the first 40 games are
// valid, the next four must be skipped (9x9, no result, a result without winner, a
// move off the board) and the last is dropped at its seventh move, which black
// plays onto its own stone. The chunks are read back independently and every
// record is matched to the game and move it came from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "chunk_reader.h"
#include "support/process.h"

namespace {

constexpr std::size_t VALID_GAMES = 40;
constexpr std::size_t ALL_GAMES = 45;
constexpr std::size_t DROPPED_GAME_POSITIONS = 6;

struct FixtureGame {
    std::vector<int> moves;  // point index y * 19 + x, 361 for a pass
    int winner = -1;         // 0 black, 1 white
    std::string first_move;  // SGF text of the first move
};

int sgf_index(const std::string& point) {
    if (point.empty() || point == "tt") {
        return 361;
    }
    const int x = point[0] - 'a';
    const int y = 18 - (point[1] - 'a');
    return y * 19 + x;
}

std::vector<FixtureGame> read_fixture(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<FixtureGame> games;
    const std::string all = text.str();
    std::size_t at = 0;
    while ((at = all.find("(;", at)) != std::string::npos) {
        const std::size_t end = all.find(')', at);
        const std::string game = all.substr(at, end - at);
        FixtureGame g;
        const std::size_t re = game.find("RE[");
        if (re != std::string::npos && game[re + 4] == '+') {
            g.winner = game[re + 3] == 'B' ? 0 : game[re + 3] == 'W' ? 1 : -1;
        }
        // Move nodes: ";B[xy]" or ";W[xy]", the point empty for a pass.
        for (std::size_t m = game.find(';', 1); m != std::string::npos; m = game.find(';', m + 1)) {
            if ((game[m + 1] != 'B' && game[m + 1] != 'W') || game[m + 2] != '[') {
                continue;
            }
            const std::string point = game.substr(m + 3, game.find(']', m) - (m + 3));
            if (g.first_move.empty()) {
                g.first_move = point;
            }
            g.moves.push_back(sgf_index(point));
        }
        games.push_back(g);
        at = end;
    }
    return games;
}

bool empty_board(const ChunkRecord& r) {
    for (const auto& plane : r.planes) {
        if (plane != std::string(91, '0')) {
            return false;
        }
    }
    return true;
}

// Cuts a chunk's records into games: each game starts on the empty board.
std::vector<std::vector<ChunkRecord>> games_of(const std::vector<ChunkRecord>& records) {
    std::vector<std::vector<ChunkRecord>> games;
    for (const auto& r : records) {
        if (empty_board(r) || games.empty()) {
            EXPECT_TRUE(empty_board(r)) << "a chunk starts inside a game";
            games.emplace_back();
        }
        games.back().push_back(r);
    }
    return games;
}

int played_index(const ChunkRecord& r) {
    int index = -1;
    for (std::size_t i = 0; i < r.probs.size(); i++) {
        if (r.probs[i] == 1.0) {
            EXPECT_EQ(index, -1) << "two ones";
            index = static_cast<int>(i);
        } else {
            EXPECT_EQ(r.probs[i], 0.0);
        }
    }
    EXPECT_NE(index, -1) << "no one";
    return index;
}

ProcessResult dump(const std::string& dir, const std::string& seed, const std::string& out) {
    return run_process({ravelin_binary(), "-w", test_network(), "--gtp", "-s", seed},
                       "dump_supervised games.sgf " + out + "\n", dir);
}

}  // namespace

TEST(SupervisedDump, GnuGoCollection) {
    const std::string dir = scratch_dir("supervised_gnugo");
    const std::string fixture = std::string(RAVELIN_SOURCE_DIR) + "/tests/training/data/gnugo_games.sgf";
    std::filesystem::copy_file(fixture, dir + "/games.sgf");
    const auto fixture_games = read_fixture(fixture);
    ASSERT_EQ(fixture_games.size(), ALL_GAMES);

    std::size_t expected_positions = DROPPED_GAME_POSITIONS;
    std::multimap<std::vector<int>, int> expected_games;  // moves -> winner
    for (std::size_t g = 0; g < VALID_GAMES; g++) {
        expected_positions += fixture_games[g].moves.size();
        expected_games.emplace(fixture_games[g].moves, fixture_games[g].winner);
    }
    const int own_stone = sgf_index(fixture_games.back().first_move);
    const int own_stone_vertex = (own_stone / 19 + 1) * 21 + own_stone % 19 + 1;

    const ProcessResult r = dump(dir, "1", "out");
    // Only the reply reaches the reply stream; the progress goes to the diagnostic output.
    EXPECT_EQ(r.out, "= \n\n\n") << r.err;
    const std::size_t totals =
        r.err.find("Total games in file: 45\nShuffling...done.\nMainline move not found: " +
                   std::to_string(own_stone_vertex) + "\n");
    ASSERT_NE(totals, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nDumped " + std::to_string(expected_positions) + " training positions.\n", totals),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(file_exists(dir + "/out.2.gz"));

    const auto first = games_of(parse_records(gunzip_file(dir + "/out.0.gz")));
    const auto second = games_of(parse_records(gunzip_file(dir + "/out.1.gz")));
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(second.size(), 8u);

    std::size_t passes = 0;
    std::size_t records = 0;
    for (const auto* chunk : {&first, &second}) {
        for (const auto& game : *chunk) {
            std::vector<int> moves;
            for (const auto& record : game) {
                moves.push_back(played_index(record));
            }
            const auto found = expected_games.find(moves);
            ASSERT_NE(found, expected_games.end()) << "a recorded game matches no game of the file";
            const int winner = found->second;
            expected_games.erase(found);
            for (std::size_t k = 0; k < game.size(); k++) {
                const auto& rec = game[k];
                const int side = static_cast<int>(k % 2);
                EXPECT_EQ(rec.white_to_move, side);
                EXPECT_EQ(rec.result, side == winner ? 1 : -1);
                const int played = moves[k];
                passes += played == 361;
                if (played == 361) {
                    continue;
                }
                // The point is empty before the move and holds the mover's stone after it.
                EXPECT_FALSE(record_bit(rec.planes[0], played) || record_bit(rec.planes[8], played));
                if (k + 1 < game.size()) {
                    EXPECT_TRUE(record_bit(game[k + 1].planes[8], played));
                    EXPECT_FALSE(record_bit(game[k + 1].planes[0], played));
                }
            }
            records += game.size();
        }
    }
    EXPECT_TRUE(expected_games.empty());
    EXPECT_EQ(records + DROPPED_GAME_POSITIONS, expected_positions);
    EXPECT_EQ(passes, 4u);

    // Another seed shuffles the games differently; the totals stay.
    const ProcessResult again = dump(dir, "2", "again");
    EXPECT_EQ(again.out, r.out);
    EXPECT_NE(gunzip_file(dir + "/again.0.gz"), gunzip_file(dir + "/out.0.gz"));
}

TEST(SupervisedDump, MissingCollectionFailsWithoutEndingTheEngine) {
    const std::string dir = scratch_dir("supervised_missing");
    const ProcessResult r = run_process({ravelin_binary(), "-w", test_network(), "--gtp"},
                                        "dump_supervised nothing.sgf out\ndump_supervised\nname\n", dir);
    EXPECT_EQ(r.out, "? Error opening file\n\n? syntax not understood\n\n= Ravelin\n\n\n");
    EXPECT_FALSE(file_exists(dir + "/out.0.gz"));
}
