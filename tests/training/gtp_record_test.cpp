// Every finished search leaves one step in the log: the engine plays two moves over
// GTP, and the saved log must hold, for each search, the visit shares of the root
// report's children at their points, the side to move and the position's planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "chunk_reader.h"
#include "support/process.h"
#include "training/training_log.h"

namespace {

// Gives the index of a move in search_probs: row times 19 plus column, with 361 for a pass. "D4"
// has x 3 and y 3, so it becomes 3 * 19 + 3 = 60.
int index_of_move_text(const std::string& text) {
    if (text == "pass") {
        return 361;
    }
    const std::string columns = "ABCDEFGHJKLMNOPQRST";
    const int x = static_cast<int>(columns.find(static_cast<char>(std::toupper(text[0]))));
    const int y = std::stoi(text.substr(1)) - 1;
    return y * 19 + x;
}

// The children of each root report in the diagnostics: move text -> visits.
std::vector<std::map<std::string, int>> root_reports(const std::string& err) {
    std::vector<std::map<std::string, int>> reports;
    std::istringstream in(err);
    std::string line;
    bool in_report = false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string move, arrow;
        int visits = 0;
        // The extractions come first, so arrow and visits are looked at only when the line has the
        // form of a move, a word and a number. The "(V:" test then rejects other lines that happen
        // to contain an arrow.
        if (words >> move >> arrow >> visits && arrow == "->" && line.find("(V:") != std::string::npos) {
            // Neighbouring child lines belong to one report, and the first line of another form
            // closes it. The next child line then opens a new map, which keeps the two searches
            // apart.
            if (!in_report) {
                reports.emplace_back();
                in_report = true;
            }
            reports.back()[move] = visits;
        } else {
            in_report = false;
        }
    }
    return reports;
}

}  // namespace

TEST(GtpRecord, EachSearchRecordsItsVisitShares) {
    const std::string dir = scratch_dir("gtp_record");
    const ProcessResult r = run_process(
        {ravelin_binary(), "-w", test_network(), "--gtp", "--noponder", "-t", "1", "-v", "400", "-s", "7"},
        "genmove b\ngenmove w\nsave_training saved\ndump_training b out\n", dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The first reply looks like "= D4" and a newline: skipping two characters and stopping at the
    // newline leaves "D4".
    const std::string black_move = r.out.substr(2, r.out.find('\n') - 2);
    const auto reports = root_reports(r.err);
    ASSERT_EQ(reports.size(), 2u) << r.err;

    std::ifstream file(dir + "/saved");
    TrainingLog log;
    ASSERT_TRUE(log.load(file).complete);
    ASSERT_EQ(log.size(), 2u);
    for (std::size_t k = 0; k < 2; k++) {
        const TrainingStep& step = log.steps()[k];
        EXPECT_EQ(step.side_to_move, static_cast<int>(k));
        // Planes 16 and 17 tell who is to move. For black (k = 0) plane 16 is full and 17 empty;
        // for white (k = 1) it is the other way round.
        EXPECT_TRUE(step.stone_planes[16 + k].all());
        EXPECT_TRUE(step.stone_planes[17 - k].none());
        double total = 0;
        int most = 0;
        for (const auto& [move, visits] : reports[k]) {
            // The sum is a double, so the division below gives a fraction and not an integer
            // quotient.
            total += visits;
            most = std::max(most, visits);
        }
        EXPECT_GT(most, 1) << "shares that differ make the check worth something";
        // Moves without a child keep the value 0, so the comparison over all 362 indexes also
        // catches a share stored at the wrong point.
        std::vector<float> expected(362, 0.0f);
        for (const auto& [move, visits] : reports[k]) {
            expected[static_cast<std::size_t>(index_of_move_text(move))] = static_cast<float>(visits / total);
        }
        for (std::size_t i = 0; i < 362; i++) {
            EXPECT_NEAR(step.search_probs[i], expected[i], 1e-5) << "search " << k << " index " << i;
        }
        EXPECT_GE(step.net_value, 0.0f);
        EXPECT_LE(step.net_value, 1.0f);
        EXPECT_GT(step.best_child_visits, 0);
    }
    // White's position holds black's stone among the opponent's.
    if (black_move != "pass") {
        EXPECT_TRUE(
            log.steps()[1].stone_planes[8].test(static_cast<std::size_t>(index_of_move_text(black_move))));
    }

    const auto records = parse_records(gunzip_file(dir + "/out.0.gz"));
    ASSERT_EQ(records.size(), 2u);
    // The dump names black as the winner, so the step with black to move gets 1 and white's gets
    // -1.
    EXPECT_EQ(records[0].result, 1);
    EXPECT_EQ(records[1].result, -1);
}

TEST(GtpRecord, SupervisedConversionLeavesTheEnginesOwnStepsAlone) {
    const std::string dir = scratch_dir("gtp_record_supervised");
    const std::string games = std::string(RAVELIN_SOURCE_DIR) + "/tests/training/data/gnugo_games.sgf";
    const ProcessResult r = run_process(
        {ravelin_binary(), "-w", test_network(), "--gtp", "--noponder", "-t", "1", "-v", "50", "-s", "7"},
        "genmove b\ngenmove w\ngenmove b\ndump_supervised " + games + " converted\nsave_training saved\n",
        dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(root_reports(r.err).size(), 3u) << r.err;
    // Shows that the conversion did produce records; otherwise the count of three below would
    // prove nothing about keeping them out of the log.
    EXPECT_FALSE(parse_records(gunzip_file(dir + "/converted.0.gz")).empty());

    std::ifstream file(dir + "/saved");
    TrainingLog log;
    ASSERT_TRUE(log.load(file).complete);
    ASSERT_EQ(log.size(), 3u) << "the three searches, not the converted games";
    for (std::size_t k = 0; k < 3; k++) {
        EXPECT_EQ(log.steps()[k].side_to_move, static_cast<int>(k % 2));
        EXPECT_GT(log.steps()[k].best_child_visits, 0) << "a searched step, not a converted one";
    }
}
