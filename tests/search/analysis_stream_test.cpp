// The analysis stream through the real engine, read as a graphical board reads it:
// every line in the format, visits that only grow, lines of play that can be played,
// the last figures equal to the search's own report, and the next command answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "board/game_history.h"
#include "board/gtp_peer.h"
#include "board/zobrist.h"
#include "core/rng.h"
#include "support/process.h"

namespace {

std::vector<std::string> engine_command(std::vector<std::string> extra) {
    std::vector<std::string> argv = {ravelin_binary(), "-w", test_network(), "--gtp", "-t", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

struct Entry {
    std::string move;
    int visits = 0;
    double winrate = 0;
    double prior = 0;
    double lcb = 0;
    std::vector<std::string> pv;
};

struct StreamLine {
    std::vector<Entry> entries;
    std::vector<double> ownership;
    bool has_ownership = false;
};

bool read_number(std::istringstream& in, double& value) {
    std::string token;
    if (!(in >> token)) {
        return false;
    }
    std::size_t used = 0;
    try {
        value = std::stod(token, &used);
    } catch (...) {
        return false;
    }
    return used == token.size();
}

// Parses one line strictly: "info move M visits N winrate W prior P lcb L order K pv ..."
// entries, orders counting from 0, then optionally "ownership" and its values. The
// error text is empty when the line is well formed.
std::string parse_line(const std::string& line, StreamLine& out) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    for (std::string token; in >> token;) {
        tokens.push_back(token);
    }
    std::size_t at = 0;
    const auto expect = [&](const char* word) { return at < tokens.size() && tokens[at++] == word; };
    const auto number = [&](double& value) {
        if (at >= tokens.size()) {
            return false;
        }
        std::istringstream field(tokens[at++]);
        return read_number(field, value);
    };
    while (at < tokens.size() && tokens[at] == "info") {
        at++;
        Entry entry;
        double visits = 0;
        double order = 0;
        if (!expect("move") || at >= tokens.size()) {
            return "no move";
        }
        entry.move = tokens[at++];
        if (!expect("visits") || !number(visits) || !expect("winrate") || !number(entry.winrate) ||
            !expect("prior") || !number(entry.prior) || !expect("lcb") || !number(entry.lcb) ||
            !expect("order") || !number(order) || !expect("pv")) {
            return "fields out of order";
        }
        entry.visits = static_cast<int>(visits);
        if (visits != entry.visits || entry.visits < 1) {
            return "bad visits";
        }
        if (order != static_cast<double>(out.entries.size())) {
            return "orders do not count from 0";
        }
        while (at < tokens.size() && tokens[at] != "info" && tokens[at] != "ownership") {
            entry.pv.push_back(tokens[at++]);
        }
        if (entry.pv.empty() || entry.pv.front() != entry.move) {
            return "pv does not start with the move";
        }
        if (entry.winrate < 0 || entry.winrate > 1 || entry.prior < 0 || entry.prior > 1 || entry.lcb < 0 ||
            entry.lcb > entry.winrate) {
            return "figure out of range";
        }
        out.entries.push_back(entry);
    }
    if (out.entries.empty()) {
        return "no entries";
    }
    if (at < tokens.size()) {
        if (tokens[at++] != "ownership") {
            return "unexpected token";
        }
        out.has_ownership = true;
        while (at < tokens.size()) {
            double value = 0;
            if (!number(value) || value < -1 || value > 1) {
                return "bad ownership value";
            }
            out.ownership.push_back(value);
        }
    }
    return "";
}

// A game record of our own to replay the engine's lines on, with the engine's keys.
GameHistory new_game() {
    static const bool keys_filled = [] {
        Rng key_rng(5489);
        fill_zobrist_keys(key_rng);
        return true;
    }();
    (void)keys_filled;
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    return game;
}

// Replays a line of play from the position; empty when every move is legal in turn.
std::string illegal_move_in(GameHistory position, const std::vector<std::string>& pv) {
    for (const std::string& text : pv) {
        const Color color = position.side_to_move();
        if (text == "pass") {
            position.make_move(color, PASS);
            continue;
        }
        std::string lower = text;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const Vertex v = position.text_to_vertex(lower);
        if (v == NO_VERTEX || !position.can_play(color, v)) {
            return text;
        }
        position.make_move(color, v);
        if (position.repeats_position()) {
            return text + " (repeats a position)";
        }
    }
    return "";
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The win rates of the last root report on the diagnostic output, by move.
std::map<std::string, double> last_root_report(const std::string& err) {
    std::map<std::string, double> values;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        char move[8] = {};
        int visits = 0;
        double value = 0;
        if (line.rfind("NN eval=", 0) == 0) {
            values.clear();  // a new search starts
        } else if (line.find(" -> ") != std::string::npos &&
                   std::sscanf(line.c_str(), "%7s -> %d (V: %lf%%)", move, &visits, &value) == 3) {
            values[move] = value;
        }
    }
    return values;
}

struct Position {
    const char* name;
    std::vector<std::string> moves;  // GTP play commands
    const char* command;
    Color analysed;
    bool ownership;
    // With ownership: a stone of the side analysed and one of the other side.
    const char* own_stone = "";
    const char* other_stone = "";
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const Position& c, std::ostream* os) {
    *os << c.name;
}

// The place of a point in the ownership list: row 19 first, A to T in each row.
std::size_t ownership_index(const std::string& vertex) {
    const std::string columns = "abcdefghjklmnopqrst";
    const auto column = columns.find(vertex[0]);
    const int row = std::stoi(vertex.substr(1));
    return static_cast<std::size_t>((BOARD_SIZE - row) * BOARD_SIZE) + column;
}

// The lines of a stream until its empty line; false when the stream broke off.
bool read_stream(GtpPeer& engine, std::vector<std::string>& lines, int timeout_ms = 20000) {
    for (std::string line; engine.read_line(line, timeout_ms);) {
        if (line.empty()) {
            return true;
        }
        lines.push_back(line);
    }
    return false;
}

// The ko position: black has just taken at E4, so white may not retake at D4 at once.
const std::vector<std::string> KO = {"play b c4", "play w e5",  "play b d5", "play w e3", "play b d3",
                                     "play w f4", "play b q16", "play w d4", "play b e4"};

class AnalysisStream : public ::testing::TestWithParam<Position> {};

TEST_P(AnalysisStream, LinesParseGrowStayLegalAndEndWithTheNextCommand) {
    const Position& p = GetParam();
    const std::string dir = scratch_dir(std::string("analysis_") + p.name);
    const std::string err_path = dir + "/stderr.txt";
    GtpPeer engine(engine_command({"--noponder"}), dir, err_path);
    GameHistory position = new_game();
    for (const std::string& play : p.moves) {
        ASSERT_TRUE(engine.ask(play).ok) << play;
        std::istringstream words(play);
        std::string word, color, vertex;
        words >> word >> color >> vertex;
        ASSERT_TRUE(position.make_text_move(color, vertex)) << play;
    }
    position.set_side_to_move(p.analysed);
    if (p.moves == KO) {
        ASSERT_FALSE(position.can_play(WHITE, position.text_to_vertex("d4"))) << "the ko is not yet retaken";
    }

    engine.send(std::string(p.command) + "\n");
    std::string head;
    ASSERT_TRUE(engine.read_line(head));
    ASSERT_EQ(head, "=");
    // A second of streaming, then a command interrupts it.
    std::vector<std::string> lines;
    const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (std::string line; std::chrono::steady_clock::now() < stop_at;) {
        if (engine.read_line(line, 50)) {
            ASSERT_FALSE(line.empty()) << "the stream ended by itself";
            lines.push_back(line);
        }
    }
    engine.send("7 name\n");
    ASSERT_TRUE(read_stream(engine, lines));
    std::string reply;
    ASSERT_TRUE(engine.read_line(reply));
    EXPECT_EQ(reply, "=7 Ravelin");
    ASSERT_TRUE(engine.read_line(reply));
    EXPECT_EQ(reply, "");

    ASSERT_GE(lines.size(), 2u) << "reports every 10 centiseconds and one at the end";
    std::map<std::string, int> visits_seen;
    StreamLine last;
    for (const std::string& line : lines) {
        StreamLine parsed;
        ASSERT_EQ(parse_line(line, parsed), "") << line;
        EXPECT_EQ(parsed.has_ownership, p.ownership);
        if (p.ownership) {
            ASSERT_EQ(parsed.ownership.size(), 361u);
            EXPECT_GT(parsed.ownership[ownership_index(p.own_stone)], 0.0) << p.own_stone;
            EXPECT_LT(parsed.ownership[ownership_index(p.other_stone)], 0.0) << p.other_stone;
        }
        for (std::size_t i = 0; i < parsed.entries.size(); i++) {
            const Entry& entry = parsed.entries[i];
            EXPECT_GE(entry.visits, visits_seen[entry.move]) << entry.move << " lost visits";
            visits_seen[entry.move] = entry.visits;
            EXPECT_EQ(illegal_move_in(position, entry.pv), "") << line;
            if (i > 0) {
                EXPECT_GE(parsed.entries[i - 1].visits, entry.visits) << "best first";
            }
        }
        last = parsed;
    }
    // The last line holds the figures of the finished search, as its report shows them.
    const std::map<std::string, double> report = last_root_report(read_file(err_path));
    ASSERT_FALSE(report.empty());
    for (const Entry& entry : last.entries) {
        const auto found = report.find(entry.move);
        ASSERT_NE(found, report.end()) << entry.move;
        // The stream rounds to 0.0001 (0.005 of a percent either way), the report to 0.01
        // percent (0.005 either way): the two may differ by up to 0.01.
        EXPECT_NEAR(100.0 * entry.winrate, found->second, 0.0101) << entry.move;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Positions, AnalysisStream,
    ::testing::Values(Position{"empty", {}, "kata-analyze 10", BLACK, false},
                      Position{"opening",
                               {"play b q16", "play w d4", "play b q3"},
                               "kata-analyze 10 ownership true",
                               WHITE,
                               true,
                               "d4",
                               "q16"},
                      Position{"ko", KO, "kata-analyze w interval 10", WHITE, false},
                      Position{
                          "other_side", {"play b k10"}, "kata-analyze b 10 ownership false", BLACK, false}),
    [](const ::testing::TestParamInfo<Position>& case_info) { return std::string(case_info.param.name); });

TEST(AnalysisStream, GenmoveAnalyzeEndsWithItsMovePlayed) {
    const std::string dir = scratch_dir("genmove_analyze");
    GtpPeer engine(engine_command({"--noponder", "-v", "150"}), dir, dir + "/stderr.txt");
    ASSERT_TRUE(engine.ask("play b d4").ok);
    engine.send("3 kata-genmove_analyze w 1\n");
    std::string head;
    ASSERT_TRUE(engine.read_line(head));
    ASSERT_EQ(head, "=3");
    std::vector<std::string> lines;
    ASSERT_TRUE(read_stream(engine, lines));
    ASSERT_GE(lines.size(), 2u);
    const std::string play = lines.back();
    lines.pop_back();
    ASSERT_EQ(play.rfind("play ", 0), 0u) << play;
    const std::string move = play.substr(5);
    ASSERT_NE(move, "pass");
    StreamLine parsed;
    for (const std::string& line : lines) {
        parsed = StreamLine();
        ASSERT_EQ(parse_line(line, parsed), "") << line;
    }
    EXPECT_EQ(parsed.entries.front().move, move) << "the move played is the one ranked first";

    GameHistory position = new_game();
    ASSERT_TRUE(position.make_text_move("b", "d4"));
    EXPECT_EQ(illegal_move_in(position, {move}), "");
    // The stone is on the board now, and black is to move.
    const GtpPeer::Reply again = engine.ask("play b " + move);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.text, "illegal move");
}

// A board that closes the engine's input while it analyses has gone away: the stream
// still ends as one whole reply, and the engine ends as at any other end of input.
TEST(AnalysisStream, EndOfInputEndsTheStreamAndTheEngine) {
    for (const std::string input : {"kata-analyze 10\n", "1 kata-analyze b 5 ownership true\n"}) {
        const ProcessResult run = run_process(engine_command({"--noponder", "-v", "50"}), input);
        EXPECT_EQ(run.exit_code, 0) << input << run.err;
        // The stream's one empty line, then the line end the loop writes when input ends.
        ASSERT_GE(run.out.size(), 4u) << input;
        EXPECT_EQ(run.out.find("\n\n"), run.out.size() - 3) << input << run.out;
        EXPECT_EQ(run.out.substr(run.out.size() - 3), "\n\n\n") << input << run.out;
    }
}

// Commands sent while the stream runs each end it and get their own replies; no reply
// text ever lands inside a stream line.
TEST(AnalysisStream, QuickCommandsNeverCutIntoTheStream) {
    const std::string dir = scratch_dir("analysis_quick_commands");
    GtpPeer engine(engine_command({"--noponder"}), dir, dir + "/stderr.txt");
    std::string expected;
    std::string output;
    for (int round = 0; round < 6; round++) {
        const std::string a = std::to_string(10 * round + 1);
        const std::string b = std::to_string(10 * round + 2);
        const std::string ownership = round % 2 ? " ownership true" : "";
        engine.send(a + " kata-analyze 1" + ownership + "\n");
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60 * round);
        while (std::chrono::steady_clock::now() < until) {
            if (engine.read_line(line, 5)) {
                output += line + "\n";
            }
        }
        engine.send(b + " name\n" + b + " protocol_version\n");
        expected += "=" + a + "\n(stream)\n=" + b + " Ravelin\n\n=" + b + " 2\n\n";
    }
    engine.send("99 version\n");
    expected += "=99 0.13\n\n";
    for (std::string line; output.find("=99 0.13\n\n") == std::string::npos;) {
        ASSERT_TRUE(engine.read_line(line)) << output;
        output += line + "\n";
    }
    // Every stream line parses; with them folded away the replies are exactly these.
    std::string folded;
    std::istringstream lines(output);
    bool in_stream = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("info ", 0) == 0) {
            StreamLine parsed;
            ASSERT_EQ(parse_line(line, parsed), "") << line;
            ASSERT_TRUE(in_stream) << line;
            continue;
        }
        if (in_stream && line.empty()) {
            in_stream = false;
            continue;
        }
        folded += line + "\n";
        if (line.size() >= 2 && line[0] == '=' && line.find(' ') == std::string::npos) {
            in_stream = true;
            folded += "(stream)\n";
        }
    }
    EXPECT_EQ(folded, expected);
}

}  // namespace
