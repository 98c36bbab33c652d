/*
 * Starts the engine binary as a child process, feeds it GTP commands on standard input and checks
 * its exit code, its replies on standard output and its messages on standard error. Each run works
 * in a directory named after the test, where the engine finds its tuning file. Tests of failing
 * set-ups first plant a bad tuning line, hide the OpenCL platforms or write an unsuitable network,
 * then expect a particular message and exit code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cl_test_support.h"
#include "network/random_weights.h"
#include "opencl/gemm_tuner.h"
#include "support/process.h"

namespace {

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The name comes from the running test, so this works only inside a test body, and repeated calls
// in one test name the same directory.
std::string test_dir() {
    return scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Replaces the directory's tuning file by one line for the test network's size.
void write_tuning(const std::string& dir, const std::string& tuning) {
    auto cl = make_test_context();
    // Opening the stream truncates the file, so the line written here is the only one the engine
    // can find. It must carry this device's key and the size 8 of the test network, or the engine
    // would pass it over and tune instead.
    std::ofstream out(std::filesystem::path(dir) / TUNING_FILE_NAME);
    out << "0;XgemmBatched;8;100;8;16;" << tuning << ";" << cl->device_key() << "\n";
}

TEST(EngineStartUp, ListsSelectsLoadsTheTuningAndAnswers) {
    const auto r =
        run_process({ravelin_binary(), "-w", test_network(), "--gtp"}, "heatmap 5\nname\n", test_dir());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The heatmap itself goes to standard error, so its GTP reply is empty, and one more newline
    // follows the last reply.
    EXPECT_EQ(r.out, "= \n\n= Ravelin\n\n\n");
    const char* in_order[] = {"Detecting residual layers...v1...8 channels...1 blocks.\n",
                              "Initializing OpenCL.\n",
                              "Detected 1 OpenCL platforms.\n",
                              "Device ID:     0\n",
                              "Selected device: ",
                              "Loaded existing SGEMM tuning.\n",
                              "Wavefront/Warp size: ",
                              "Max workgroup dimensions: ",
                              "BLAS Core: ",
                              "pass: ",
                              "winrate: "};
    std::size_t at = 0;
    for (const char* part : in_order) {
        // Each search starts where the previous part was found, so a message that appears too
        // early fails the test even though it is present.
        const auto found = r.err.find(part, at);
        // Has to stop the test, since a search starting from npos would make every later part fail
        // as well.
        ASSERT_NE(found, std::string::npos) << part << "\n" << r.err;
        at = found;
    }
}

TEST(EngineStartUp, TuneOnlyEndsAfterTheTuningWithCodeZero) {
    const auto r =
        run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--tune-only"}, "name\n", test_dir());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The name command waiting on standard input gets no reply, because the engine exits before it
    // reads commands.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Loaded existing SGEMM tuning.\n")) << r.err;
    // This line follows the tuning in a full start, so its absence shows that set-up went no
    // further.
    EXPECT_FALSE(has(r.err, "BLAS Core"));
}

TEST(EngineStartUp, GpuIndexStartsTwoDeviceThreadsAndStillEvaluates) {
    const auto r = run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--gpu", "0"},
                               "heatmap\nnetbench 20\n", test_dir());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "= \n\n= \n\n\n");
    EXPECT_TRUE(has(r.err, "Detected 1 OpenCL platforms.\n"));
    EXPECT_TRUE(has(r.err, "evaluations in")) << r.err;
}

// The heatmap's lines: everything from the first row of fields to the winrate.
std::string heatmap_text(const std::string& err) {
    const auto from = err.find("  0 ");
    // Without a winrate the inner find gives npos, the outer one then gives npos too, and the
    // result is empty. The closing newline is left out.
    const auto to = err.find("\n", err.find("winrate: "));
    return from == std::string::npos || to == std::string::npos ? "" : err.substr(from, to - from);
}

// Runs the same commands with batch sizes 1 and 4 on four search threads. The heatmap must come
// out identical as printed, while only the batched run reports an average batch.
TEST(EngineStartUp, BatchesServeTheSearchThreadsAndASingleEvaluationStaysAsItWas) {
    const std::string input = "play b q16\nheatmap 3\nnetbench 64\n";
    const auto alone = run_process(
        {ravelin_binary(), "-w", test_network(), "--gtp", "-t", "4", "--batchsize", "1"}, input, test_dir());
    const auto batched = run_process(
        {ravelin_binary(), "-w", test_network(), "--gtp", "-t", "4", "--batchsize", "4"}, input, test_dir());
    ASSERT_EQ(alone.exit_code, 0) << alone.err;
    ASSERT_EQ(batched.exit_code, 0) << batched.err;
    EXPECT_EQ(batched.out, alone.out);
    // Two empty texts would compare equal, so the first one is checked for content before the
    // comparison.
    ASSERT_NE(heatmap_text(alone.err), "") << alone.err;
    EXPECT_EQ(heatmap_text(batched.err), heatmap_text(alone.err));
    EXPECT_TRUE(has(batched.err, "n/s, average batch ")) << batched.err;
    EXPECT_FALSE(has(alone.err, "average batch")) << alone.err;
}

TEST(EngineStartUp, BatchSizeOutOfRangeIsRefused) {
    // The nearest values on either side of the allowed range 1 to 256.
    for (const char* size : {"0", "257"}) {
        const auto r = run_process({ravelin_binary(), "-w", test_network(), "--gtp", "--batchsize", size},
                                   "name\n", test_dir());
        EXPECT_EQ(r.exit_code, 1) << size;
        // This refusal appears on standard output, unlike the OpenCL set-up errors, which go to
        // standard error.
        EXPECT_EQ(r.out, std::string("Invalid batch size: ") + size + ". Use 1 to 256.\n");
    }
}

TEST(EngineStartUp, NoPlatformIsOneClearLineAndCodeOne) {
    const auto dir = test_dir();
    const auto vendors = dir + "/no-vendors";
    std::filesystem::create_directory(vendors);
    // The OpenCL loader looks for its drivers in the directory OCL_ICD_VENDORS names, and an empty
    // one leaves it without a platform. Going through env sets the variable for the child alone.
    // The -1001 expected below is the loader's code for no platform found.
    const auto r = run_process(
        {"/usr/bin/env", "OCL_ICD_VENDORS=" + vendors, ravelin_binary(), "-w", test_network(), "--gtp"},
        "name\n", dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "OpenCL: clGetPlatformIDs\n")) << r.err;
    EXPECT_TRUE(has(r.err, "OpenCL set-up failed: clGetPlatformIDs: -1001\n")) << r.err;
}

TEST(EngineStartUp, FailedBuildIsOneClearLineAndCodeOne) {
    const auto dir = test_dir();
    // A hand-made tuning whose work-group tile cannot be split over its threads.
    write_tuning(dir,
                 " -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=6 -DMWG=16 -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1"
                 " -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2");
    const auto r = run_process({ravelin_binary(), "-w", test_network(), "--gtp"}, "name\n", dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "Error building kernels: ")) << r.err;
    EXPECT_TRUE(has(r.err, "OpenCL set-up failed: Error building OpenCL kernels.\n")) << r.err;
}

TEST(EngineStartUp, MalformedTuningValueIsAnInvalidTunerString) {
    // In turn: not a number, too large for 32 bits, no value at all, and zero. The other
    // parameters stay usable, so only MWG can be the reason for the refusal.
    for (const std::string bad : {" -DMWG=sixteen", " -DMWG=99999999999", " -DMWG", " -DMWG=0"}) {
        const auto dir = test_dir();
        const std::string tuning =
            " -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=8" + bad +
            " -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1 -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2";
        write_tuning(dir, tuning);
        const auto r = run_process({ravelin_binary(), "-w", test_network(), "--gtp"}, "name\n", dir);
        // A bad entry ends with 255, not the 1 of a failed OpenCL set-up, and is caught before any
        // kernel is built.
        EXPECT_EQ(r.exit_code, 255) << bad << "\n" << r.err;
        EXPECT_TRUE(
            has(r.err, "Invalid tuner string: " + tuning + "\nThe tuning file \"ravelin_opencl_tuning\"" +
                           " in the working directory holds a bad entry.\nDelete that file to tune again.\n"))
            << r.err;
        EXPECT_FALSE(has(r.err, "Error building")) << r.err;
    }
}

TEST(EngineStartUp, ChannelCountTheDeviceCannotRunIsRefused) {
    const auto dir = test_dir();
    const auto net = dir + "/twelve.txt";
    // No residual blocks and 12 channels, which is not a multiple of 8; the nearest sizes that fit
    // are 8 and 16.
    ASSERT_TRUE(NeuralNet::write_random_weights_file(net, {0, 12, 1, 4}, false));
    const auto r = run_process({ravelin_binary(), "-w", net, "--gtp"}, "name\n", dir);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "multiple of 8 channels; this one has 12.\n")) << r.err;
}

}  // namespace
