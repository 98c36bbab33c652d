// The training commands driven over GTP on the real engine: saved logs that load
// back, bad files that get a reply without ending the engine, and chunk files read
// back independently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "chunk_reader.h"
#include "support/process.h"
#include "training/training_log.h"
#include "training/training_text.h"

namespace {

ProcessResult run_engine(const std::string& input, const std::string& dir) {
    return run_process({ravelin_binary(), "-w", test_network(), "--gtp"}, input, dir);
}

// Builds three steps that can be told apart: step i has a stone at point 7 * i on plane i, side i
// % 2 and 0.75 at index i, with the remaining 0.25 on the pass. Step 2, for example, has point 14
// on plane 2 and black to move.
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
    // Loading appends: the first load gives three steps, and loading the copy of them makes six.
    // The dump into a missing directory must fail, and the name command after it shows that the
    // engine still answers.
    const ProcessResult r = run_engine(
        "load_training saved\nsave_training copy\nload_training copy\ndump_training w out\n"
        "dump_training b missing/dir/out\nname\n",
        dir);
    EXPECT_EQ(r.out, "= \n\n= \n\n= \n\n= \n\n? Error in gzip output\n\n= Ravelin\n\n\n") << r.err;
    EXPECT_EQ(r.exit_code, 0);
    const auto records = parse_records(gunzip_file(dir + "/out.0.gz"));
    ASSERT_EQ(records.size(), 6u);
    for (std::size_t i = 0; i < 6; i++) {
        // Records 3 to 5 repeat 0 to 2, so the index modulo 3 gives the step each one came from.
        const int k = static_cast<int>(i % 3);
        EXPECT_EQ(records[i].white_to_move, k % 2);
        EXPECT_EQ(records[i].result, k % 2 == 1 ? 1 : -1);
        EXPECT_TRUE(record_bit(records[i].planes[static_cast<std::size_t>(k)], k * 7));
        EXPECT_DOUBLE_EQ(records[i].probs[static_cast<std::size_t>(k)], 0.75);
        EXPECT_DOUBLE_EQ(records[i].probs[361], 0.25);
    }
}

// The saved log and the chunks are written beside their old files first: on a full
// disk (a file size limit here) the old files stay whole and no temporary file is left.
TEST(GtpTraining, AFailedWriteKeepsTheOldFiles) {
    const std::string dir = scratch_dir("gtp_training_full_disk");
    // The listing at the end must hold just the two old files, so this one is taken out first.
    // Removing a file that is absent is no error.
    std::filesystem::remove(dir + "/ravelin_opencl_tuning");
    TrainingLog log;
    const TrainingLog three = three_steps();
    // Twelve rounds of three give 36 steps. The planes of a single saved step already take 18 *
    // 362 = 6516 characters, far over the limit of 1024 bytes set for the log.
    for (int i = 0; i < 12; i++) {
        for (const TrainingStep& step : three.steps()) {
            log.add_step(step);
        }
    }
    const std::string old_text = "old file\n";
    for (const char* name : {"/log", "/chunk.0.gz"}) {
        std::ofstream(dir + name) << old_text;
    }
    // The callback returns 1 if save claims success, so 0 means that the failure was reported.
    EXPECT_EQ(run_with_file_size_limit(1024, [&] { return log.save(dir + "/log") ? 1 : 0; }), 0);
    EXPECT_EQ(run_with_file_size_limit(256,
                                       [&] {
                                           ChunkWriter writer(dir + "/chunk");
                                           // One game is too few to fill a chunk, so it waits in
                                           // the buffer and the write happens in flush, inside the
                                           // try block.
                                           log.write_game(0, writer);
                                           try {
                                               writer.flush();
                                           } catch (const std::exception&) {
                                               return 0;
                                           }
                                           return 1;
                                       }),
              0);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before the comparison. A
    // temporary file left behind would show up as an extra name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"chunk.0.gz", "log"}));
    for (const char* name : {"/log", "/chunk.0.gz"}) {
        std::ifstream in(dir + name);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), old_text) << name;
    }
}

TEST(GtpTraining, TruncatedSavedLogKeepsTheStepsBeforeTheBreak) {
    const std::string dir = scratch_dir("gtp_training_truncated");
    std::string step;
    append_saved_step(step, three_steps().steps()[1]);
    {
        std::ofstream out(dir + "/bad");
        // Five steps are announced, but two whole ones and 2000 characters of a third follow.
        // After "18 " and five planes of 362 characters, 187 are left for the next plane, which is
        // why the reply names plane 5, counted from 0, in step 3, counted from 1.
        out << "5 " << step << step << step.substr(0, 2000);
    }
    {
        std::ofstream out(dir + "/garbage");
        out << "this is not a saved log\n";
    }
    {
        std::ofstream out(dir + "/binary", std::ios::binary);
        out << "0";  // a count, then anything but steps
        for (int i = 0; i < 4096; i++) {
            // The first byte is 11, a vertical tab, which ends the count as white space. The next
            // is 48, the digit 0, so the file goes on after its zero steps.
            out.put(static_cast<char>((i * 37 + 11) % 256));
        }
    }
    std::filesystem::create_directory(dir + "/Folder");
    // Every failure is a failure reply naming the problem; the truncated file keeps the
    // steps before its break and says how many it loaded and where it stopped.
    const ProcessResult r = run_engine(
        "load_training bad\nload_training garbage\nload_training binary\nload_training Folder\n"
        "load_training Missing\ndump_training b out\nname\n",
        dir);
    EXPECT_EQ(r.out,
              "? loaded 2 of 5 steps; reading stopped at step 3: plane 5 is not 361 characters 0 and 1\n\n"
              "? not a training file: it holds no step count\n\n"
              "? loaded 0 of 0 steps; the file goes on after the last of them\n\n"
              "? Folder is a directory\n\n"
              "? cannot open file Missing\n\n"
              "= \n\n= Ravelin\n\n\n");
    EXPECT_NE(r.err.find("Loaded 2 training steps; reading stopped at step 3 of 5"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("holds no step count"), std::string::npos) << r.err;
    // The four failed loads after the truncated file neither add steps nor remove the two it gave.
    EXPECT_EQ(parse_records(gunzip_file(dir + "/out.0.gz")).size(), 2u);
}

TEST(GtpTraining, ClearBoardAndAnAcceptedBoardsizeEmptyTheLog) {
    const std::string dir = scratch_dir("gtp_training_clear");
    ASSERT_TRUE(three_steps().save(dir + "/saved"));
    // The refused size 13 must leave the loaded steps in place, which the dump to "kept" shows.
    // The steps are loaded again after clear_board so that boardsize 19 has something to empty.
    const ProcessResult r = run_engine(
        "load_training saved\nboardsize 13\ndump_training b kept\nclear_board\ndump_training b cleared\n"
        "load_training saved\nboardsize 19\ndump_training b resized\n",
        dir);
    EXPECT_EQ(r.out, "= \n\n? unacceptable size\n\n= \n\n= \n\n= \n\n= \n\n= \n\n= \n\n\n") << r.err;
    EXPECT_EQ(parse_records(gunzip_file(dir + "/kept.0.gz")).size(), 3u);
    // Dumping an empty log still gets a success reply but creates no file.
    EXPECT_FALSE(file_exists(dir + "/cleared.0.gz"));
    EXPECT_FALSE(file_exists(dir + "/resized.0.gz"));
}
