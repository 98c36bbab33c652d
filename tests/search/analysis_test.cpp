// The figures of the analysis stream, and its writer under several threads at once.
#include "search/analysis.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/console.h"

namespace {

// Each bound becomes the ceiling for the next, smaller visit count, so the whole chain from 100000
// visits down to 1 must fall strictly. A win rate of 0 is exempt from the strict check, as its
// bound can only be 0.
TEST(AnalysisFigures, ConfidenceBoundFallsWithFewerVisits) {
    for (const float winrate : {0.0f, 0.3f, 0.5f, 0.9f, 1.0f}) {
        float above = winrate;
        for (const int visits : {100000, 1000, 100, 10, 1}) {
            const float bound = lower_confidence_bound(winrate, visits);
            EXPECT_GE(bound, 0.0f);
            EXPECT_LE(bound, above) << winrate << " at " << visits;
            if (winrate > 0.0f) {
                EXPECT_LT(bound, above) << winrate << " at " << visits;
            }
            above = bound;
        }
    }
    EXPECT_NEAR(lower_confidence_bound(0.5f, 100000), 0.5f, 0.005f);
}

// Stream lines and whole replies written from several threads at once come out whole.
TEST(AnalysisWriter, LinesAndRepliesFromManyThreadsNeverMix) {
    const std::string path = ::testing::TempDir() + "analysis_writer.txt";
    // Empties the buffer before the descriptor is swapped; text still waiting there would
    // otherwise land in the sink file and fail the line check.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    std::FILE* sink = std::fopen(path.c_str(), "w");
    ASSERT_NE(sink, nullptr);
    ::dup2(::fileno(sink), STDOUT_FILENO);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++) {
        writers.emplace_back([t] {
            const std::string line = "info move Q16 visits " + std::to_string(t) + std::string(300, 'x');
            for (int i = 0; i < 200; i++) {
                gtp_stream_line(line);
                gtp_success(t, "reply %d", t);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    // Must come after the joins and before stdout is restored, or the buffered tail would miss the
    // file.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::fclose(sink);

    std::ifstream in(path);
    std::set<std::string> whole;
    for (int t = 0; t < 4; t++) {
        whole.insert("info move Q16 visits " + std::to_string(t) + std::string(300, 'x'));
        whole.insert("=" + std::to_string(t) + " reply " + std::to_string(t));
    }
    // Each reply is followed by an empty line.
    whole.insert("");
    int lines = 0;
    for (std::string line; std::getline(in, line); lines++) {
        ASSERT_EQ(whole.count(line), 1u) << line.substr(0, 80);
    }
    // Four threads times 200 rounds times three lines (stream line, reply, empty line) gives 2400,
    // so lost or doubled lines are caught too.
    EXPECT_EQ(lines, 4 * 200 * 3);
}

}  // namespace
