/*
 * Checks the SGEMM tuner in two parts. The GemmSpace tests need no device: they decode indices
 * into configurations and apply the validity rules. The TuningFile tests work on a real OpenCL
 * context in a directory of their own and follow a tuning through the file: matching a line by
 * size and device key, loading it, or searching for a new one and storing it. The file is found
 * through the working directory, so the fixture must switch there before a tuner is used.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cl_test_support.h"
#include "opencl/gemm_tuner.h"
#include "support/process.h"

namespace {

// A file that cannot be opened gives an empty list, not an error, so callers compare the lines or
// their count.
std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

void write_lines(const std::string& path, const std::vector<std::string>& lines) {
    std::ofstream out(path);
    for (const auto& line : lines) {
        out << line << "\n";
    }
}

// Builds the eight fields of a single-board line, split by semicolons. For m and k of 24 it starts
// "0;XgemmBatched;24;100;24;16;", then come the tuning and the device key. The tuning keeps its
// leading space.
std::string line_for(int m, int k, const std::string& tuning, const std::string& key) {
    return "0;XgemmBatched;" + std::to_string(m) + ";100;" + std::to_string(k) + ";16;" + tuning + ";" + key;
}

TEST(GemmSpace, NormalSpaceHas290ValidConfigurationsStartingWithTheSmallestTiles) {
    const auto& space = GemmTuner::normal_space();
    std::size_t valid = 0;
    for (std::size_t i = 0; i < GemmTuner::space_size(space); i++) {
        // The flag asks for the stricter rules of the normal space. The space holds every
        // combination of values, so invalid ones must be filtered out here.
        valid += GemmTuner::is_valid(GemmTuner::decode(space, i), true) ? 1 : 0;
    }
    EXPECT_EQ(valid, 290u);

    const auto first = GemmTuner::decode(space, 0);
    EXPECT_TRUE(GemmTuner::is_valid(first, true));
    // Parameters come in alphabetical order, each with a leading space and -D, so the text can be
    // added straight to the compiler options. This text is also what the tuning file stores, so
    // changing its form affects saved lines.
    EXPECT_EQ(GemmTuner::tuning_string(first),
              " -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=16 -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1"
              " -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2");
    EXPECT_EQ(
        GemmTuner::display_string(first),
        "KWG=16 KWI=2 MDIMA=8 MDIMC=8 MWG=16 NDIMB=8 NDIMC=8 NWG=16 SA=1 SB=1 STRM=0 STRN=0 VWM=2 VWN=2");
    // The first parameter varies fastest.
    EXPECT_EQ(GemmTuner::decode(space, 1).at("MWG"), 32u);
    // By index 3 the values of MWG are used up and the count has carried over into NWG.
    EXPECT_EQ(GemmTuner::decode(space, 3).at("NWG"), 32u);
}

TEST(GemmSpace, ValidityRules) {
    // One configuration is changed step by step, so each check depends on the edits above it.
    // MDIMA goes back to 8 before the next rule is tried, otherwise two rules could be broken at
    // once.
    auto config = GemmTuner::decode(GemmTuner::full_space(), 0);
    EXPECT_TRUE(GemmTuner::is_valid(config, false));
    config["MDIMA"] = 16;  // the full space may re-shape the loads of A
    EXPECT_TRUE(GemmTuner::is_valid(config, false));
    EXPECT_FALSE(GemmTuner::is_valid(config, true));
    config["MDIMA"] = 8;
    config["VWM"] = 4;  // MWG 16 is no multiple of MDIMC 8 x VWM 4
    EXPECT_FALSE(GemmTuner::is_valid(config, false));
    config["VWM"] = 1;
    config["SA"] = 1;
    config["SB"] = 0;
    EXPECT_TRUE(GemmTuner::is_valid(config, false));
    EXPECT_FALSE(GemmTuner::is_valid(config, true));  // SA must equal SB
}

// A directory of its own, with no tuning file, as the working directory.
class TuningFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Does nothing if the file is absent. It also removes an empty directory of that name,
        // such as the one the store failure test makes.
        std::filesystem::remove(std::filesystem::path(dir_) / TUNING_FILE_NAME);
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        cl_ = make_test_context();
        key_ = cl_->device_key();
        // Keeps a real search down to three configurations; tests that need more raise it.
        cl_->params.tuner_limit = 3;
    }
    // The working directory belongs to the whole process, so the next test would otherwise start
    // inside this one's directory.
    void TearDown() override { std::filesystem::current_path(old_dir_); }
    // Made anew on each call from the fixture's context, so parameters a test has set on cl_
    // beforehand apply to it.
    GemmTuner tuner() { return GemmTuner(*cl_, cl_->context, cl_->device); }

    std::string dir_;
    std::filesystem::path old_dir_;
    std::unique_ptr<ClContext> cl_;
    std::string key_;
};

TEST_F(TuningFile, KeyNamesVendorNameAndClock) {
    const auto vendor = cl_->device.getInfo<CL_DEVICE_VENDOR>();
    const auto name = cl_->device.getInfo<CL_DEVICE_NAME>();
    const auto clock = cl_->device.getInfo<CL_DEVICE_MAX_CLOCK_FREQUENCY>();
    EXPECT_EQ(key_, "OpenCL: " + vendor + " " + name + " @ " + std::to_string(clock) + "MHz");
}

// Starts from a line that matches and then spoils one thing at a time. The answer is the stored
// tuning when every field fits, and an empty string otherwise.
TEST_F(TuningFile, MatchLineRules) {
    const std::string t = " -DMWG=16";
    auto g = tuner();
    EXPECT_EQ(g.match_line(line_for(24, 24, t, key_), 24, 24), t);
    EXPECT_EQ(g.match_line(line_for(24, 24, t, key_), 32, 32), "");
    // An extra field at the end makes the line invalid; it is not ignored.
    EXPECT_EQ(g.match_line(line_for(24, 24, t, key_) + ";extra", 24, 24), "");
    EXPECT_EQ(g.match_line("1;XgemmBatched;24;100;24;16;" + t + ";" + key_, 24, 24), "");
    EXPECT_EQ(g.match_line("0;Xgemm;24;100;24;16;" + t + ";" + key_, 24, 24), "");
    EXPECT_EQ(g.match_line("0;XgemmBatched;24;128;24;16;" + t + ";" + key_, 24, 24), "");
    // The same device at another clock is another device.
    const auto other_clock = key_.substr(0, key_.rfind(" @ ")) + " @ 1MHz";
    // On a device that reports 1 MHz the altered key would equal the real one and the next check
    // would mean nothing.
    ASSERT_NE(other_clock, key_);
    EXPECT_EQ(g.match_line(line_for(24, 24, t, other_clock), 24, 24), "");
    EXPECT_EQ(g.match_line("", 24, 24), "");
}

TEST_F(TuningFile, StoreKeepsUnrelatedLinesAndReplacesThisDevicesLine) {
    const std::vector<std::string> old = {
        "# a comment line",
        line_for(24, 24, " -DOLD=1", "OpenCL: Other vendor card @ 900MHz"),
        line_for(24, 24, " -DOLD=2", key_),
        line_for(40, 40, " -DOLD=3", key_),
    };
    write_lines(TUNING_FILE_NAME, old);
    tuner().store(24, 24, " -DNEW=1");
    const auto lines = read_lines(TUNING_FILE_NAME);
    // Only old[2] has both this size and this device, so it goes, and the new line is added at the
    // end. The comment line and the entries for another device or size keep their order.
    const std::vector<std::string> expected = {old[0], old[1], old[3], line_for(24, 24, " -DNEW=1", key_)};
    EXPECT_EQ(lines, expected);
}

TEST_F(TuningFile, StoreFailureIsReportedAndTheTuningStillUsable) {
    // A directory in the file's place cannot be opened for writing even by an administrator, so
    // the failure does not depend on permissions. The store must report it without throwing, as
    // the tuning in hand still works.
    std::filesystem::create_directory(TUNING_FILE_NAME);
    testing::internal::CaptureStderr();
    tuner().store(24, 24, " -DNEW=1");
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Could not save the tuning result.\n"), std::string::npos) << err;
    EXPECT_NE(err.find(std::string("Do I have write permissions on ") + TUNING_FILE_NAME + "?\n"),
              std::string::npos);
}

TEST_F(TuningFile, LoadsAnApplicableLine) {
    const auto stored = std::string(DEFAULT_TEST_TUNING);
    // The line for size 32 comes first, so loading has to read past an entry that does not fit.
    write_lines(TUNING_FILE_NAME, {line_for(32, 32, " -DMWG=64", key_), line_for(24, 24, stored, key_)});
    testing::internal::CaptureStderr();
    const auto tuning = tuner().load_or_tune(24, 24);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(tuning, stored);
    // Compares the whole output, so any message from a search would fail the test too.
    EXPECT_EQ(err, "Loaded existing SGEMM tuning.\n");
}

TEST_F(TuningFile, TunesWhenNoLineAppliesAndAppendsTheResult) {
    const auto other_device = line_for(24, 24, " -DOLD=1", "OpenCL: Other vendor card @ 900MHz");
    const auto other_size = line_for(40, 40, " -DOLD=2", key_);
    write_lines(TUNING_FILE_NAME, {other_device, other_size});
    testing::internal::CaptureStderr();
    const auto tuning = tuner().load_or_tune(24, 24);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nStarted OpenCL SGEMM tuner.\nWill try 3 valid configurations.\n"),
              std::string::npos)
        << err;
    // Every progress line is a new best, so the printed times never grow.
    double last = 1e30;
    int printed = 0;
    std::istringstream err_lines(err);
    for (std::string line; std::getline(err_lines, line);) {
        const auto ms_at = line.find(" ms (");
        // Progress lines begin with a bracket and contain a time; the heading and other messages
        // are skipped.
        if (line.rfind("(", 0) != 0 || ms_at == std::string::npos) {
            continue;
        }
        EXPECT_NE(line.find("/3) KWG="), std::string::npos) << line;
        EXPECT_EQ(line.substr(line.size() - 8), " GFLOPS)") << line;
        // The number lies between " ms (" and the space before it. In "x 12.5 ms (" the marker is
        // at 6 and that space at 1, so stod starts at 2 and reads 12.5, stopping at the next
        // space.
        const double ms = std::stod(line.substr(line.rfind(' ', ms_at - 1) + 1));
        EXPECT_LE(ms, last);
        last = ms;
        printed++;
    }
    EXPECT_GE(printed, 1) << err;
    const auto lines = read_lines(TUNING_FILE_NAME);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], other_device);
    EXPECT_EQ(lines[1], other_size);
    // What the caller gets must be exactly what was stored, or the next start would run with a
    // different tuning.
    EXPECT_EQ(lines[2], line_for(24, 24, tuning, key_));
    EXPECT_EQ(tuning.rfind(" -DKWG=", 0), 0u) << tuning;
}

TEST_F(TuningFile, FullTunerIgnoresAndReplacesAnApplicableLine) {
    // The stale entry fits this size and device, so a normal load would take it. Ending with a
    // single line in the file shows it was replaced rather than kept beside the new one.
    write_lines(TUNING_FILE_NAME, {line_for(24, 24, " -DSTALE=1", key_)});
    cl_->params.full_tuner = true;
    // The full tuner samples its space at random and about a third of the samples compute wrong
    // products, which it rejects: with three tries all three were sometimes rejected.
    cl_->params.tuner_limit = 12;
    testing::internal::CaptureStderr();
    const auto tuning = tuner().load_or_tune(24, 24);
    const auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Loaded existing"), std::string::npos);
    // If a third of the samples fail independently, all twelve fail about once in 3^12 = 531441
    // runs, against once in 27 for three tries.
    EXPECT_NE(err.find("Will try 12 valid configurations."), std::string::npos) << err;
    EXPECT_EQ(read_lines(TUNING_FILE_NAME), std::vector<std::string>{line_for(24, 24, tuning, key_)});
}

TEST_F(TuningFile, BatchesGetALineOfTheirOwnThatPadsTheWeightsAsTheSinglePassDoes) {
    // The fourth field holds 100 for one board and 300 for three, which keeps single and batch
    // entries of the same size and device apart.
    const std::string single = line_for(24, 24, DEFAULT_TEST_TUNING, key_);
    // Stored for 3 boards, but MWG 64 would pad 24 channels to 64 instead of 32.
    const std::string misfit =
        "0;XgemmBatched;24;300;24;16; -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=64"
        " -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1 -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2;" +
        key_;
    write_lines(TUNING_FILE_NAME, {single, misfit});
    testing::internal::CaptureStderr();
    cl_->set_up_batches(24, 3);
    const auto err = testing::internal::GetCapturedStderr();
    // The misfit agrees in size, board count and device, so only its padding can make the tuner
    // search again.
    EXPECT_NE(err.find("Will try 3 valid configurations."), std::string::npos) << err;
    EXPECT_EQ(cl_->batch_positions, 3u);
    // Single and batched passes use the same padded weights, so the tile sizes found for batches
    // must round 24 channels up to the same number.
    EXPECT_TRUE(cl_->pads_like_main(cl_->batch_tiles, 24));
    const auto lines = read_lines(TUNING_FILE_NAME);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], single);
    // The new result takes the place of the misfit, while the single-board line before it stays
    // untouched.
    EXPECT_EQ(lines[1], "0;XgemmBatched;24;300;24;16;" + cl_->batch_tuning + ";" + key_);

    // The next start loads it, and the single-board line still applies to one board.
    auto again = make_test_context();
    testing::internal::CaptureStderr();
    again->set_up_batches(24, 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Loaded existing SGEMM tuning.\n");
    EXPECT_EQ(again->batch_tuning, cl_->batch_tuning);
    EXPECT_EQ(tuner().match_line(lines[0], 24, 24), DEFAULT_TEST_TUNING);
}

TEST_F(TuningFile, NoWorkingConfigurationIsAnError) {
    // The compiler rejects this option, so every candidate fails to build and the search ends with
    // nothing to choose from.
    cl_->build_options = "-no-such-compiler-option";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        tuner().tune(24, 24);
        ADD_FAILURE() << "tuning succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Tuner failed to find working configuration.");
    }
    // Ends the capture and drops the text. A capture left open would make a later CaptureStderr
    // abort the test program.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to find a working configuration.\nCheck your OpenCL drivers.\n");
}

}  // namespace
