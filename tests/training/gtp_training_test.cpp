// The training commands driven over GTP on the real engine: saved logs that load
// back, bad files that get a reply without ending the engine, and chunk files read
// back independently.
#include <gtest/gtest.h>

#include <fstream>

#include "chunk_reader.h"
#include "support/process.h"
#include "training/training_log.h"
#include "training/training_text.h"

namespace {

ProcessResult run_engine(const std::string& input, const std::string& dir) {
    return run_process({ravelin_binary(), "-w", test_network(), "--gtp"}, input, dir);
}

TrainingLog three_steps() {
    TrainingLog log;
    for (int i = 0; i < 3; i++) {
        TrainingStep s;
        s.stone_planes[static_cast<std::size_t>(i)].set(static_cast<std::size_t>(i * 7));
        s.side_to_move = i % 2;
        s.search_probs[static_cast<std::size_t>(i)] = 0.75f;
        s.search_probs[361] = 0.25f;
        log.add_step(s);
    }
    return log;
}

}  // namespace

TEST(GtpTraining, SaveThenLoadDoublesTheLogAndDumpsIt) {
    const std::string dir = scratch_dir("gtp_training_double");
    ASSERT_TRUE(three_steps().save(dir + "/saved"));
    const ProcessResult r = run_engine(
        "load_training saved\nsave_training copy\nload_training copy\ndump_training w out\n"
        "dump_training b missing/dir/out\nname\n",
        dir);
    EXPECT_EQ(r.out, "= \n\n= \n\n= \n\n= \n\n? Error in gzip output\n\n= Ravelin\n\n\n") << r.err;
    EXPECT_EQ(r.exit_code, 0);
    const auto records = parse_records(gunzip_file(dir + "/out.0.gz"));
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < 6; i++) {
        const int k = static_cast<int>(i % 3);
        EXPECT_EQ(records[i].white_to_move, k % 2);
        EXPECT_EQ(records[i].result, k % 2 == 1 ? 1 : -1);
        EXPECT_TRUE(record_bit(records[i].planes[static_cast<std::size_t>(k)], k * 7));
        EXPECT_DOUBLE_EQ(records[i].probs[static_cast<std::size_t>(k)], 0.75);
        EXPECT_DOUBLE_EQ(records[i].probs[361], 0.25);
    }
}

TEST(GtpTraining, TruncatedSavedLogKeepsTheStepsBeforeTheBreak) {
    const std::string dir = scratch_dir("gtp_training_truncated");
    std::string step;
    append_saved_step(step, three_steps().steps()[1]);
    {
        std::ofstream out(dir + "/bad");
        out << "5 " << step << step << step.substr(0, 2000);
    }
    {
        std::ofstream out(dir + "/garbage");
        out << "this is not a saved log\n";
    }
    const ProcessResult r =
        run_engine("load_training bad\nload_training garbage\ndump_training b out\nname\n", dir);
    EXPECT_EQ(r.out, "= \n\n= \n\n= \n\n= Ravelin\n\n\n");
    EXPECT_NE(r.err.find("Loaded 2 training steps; reading stopped at step 3 of 5"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("holds no step count"), std::string::npos) << r.err;
    EXPECT_EQ(parse_records(gunzip_file(dir + "/out.0.gz")).size(), 2u);
}

TEST(GtpTraining, ClearBoardAndAnAcceptedBoardsizeEmptyTheLog) {
    const std::string dir = scratch_dir("gtp_training_clear");
    ASSERT_TRUE(three_steps().save(dir + "/saved"));
    const ProcessResult r = run_engine(
        "load_training saved\nboardsize 13\ndump_training b kept\nclear_board\ndump_training b cleared\n"
        "load_training saved\nboardsize 19\ndump_training b resized\n",
        dir);
    EXPECT_EQ(r.out, "= \n\n? unacceptable size\n\n= \n\n= \n\n= \n\n= \n\n= \n\n= \n\n\n") << r.err;
    EXPECT_EQ(parse_records(gunzip_file(dir + "/kept.0.gz")).size(), 3u);
    EXPECT_FALSE(file_exists(dir + "/cleared.0.gz"));
    EXPECT_FALSE(file_exists(dir + "/resized.0.gz"));
}
