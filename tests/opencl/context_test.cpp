/*
 * Tests how a context comes to be: scoring and choosing a device, building the program with
 * retries and under a lock, then loading or finding a tuning and applying it. The first tests call
 * the rules directly with made-up input. The fixture tests run a full initialize in a scratch
 * directory and judge it by the captured stderr text and the fields left in the context. Cases
 * that end the process run as death tests in a child. Thread data is shared between tests, so the
 * fixture clears it before and after each one.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cl_test_support.h"
#include "core/console.h"
#include "opencl/cl_thread_data.h"
#include "opencl/gemm_tuner.h"
#include "support/process.h"

namespace {

TEST(DeviceScore, VendorsTypeAndPlatformVersion) {
    struct Case {
        const char* vendor;
        cl_device_type type;
        float version;
        int score;
    };
    // The scores are sums: 1112 is 1000 for the vendor, 100 for a GPU and ten times version 1.2,
    // while 521 is 500 for Intel plus 21. Vendor names match in whatever case and as part of a
    // longer name, and an unknown vendor adds nothing.
    const Case cases[] = {
        {"NVIDIA Corporation", CL_DEVICE_TYPE_GPU, 1.2f, 1112},
        {"Advanced Micro Devices, Inc.", CL_DEVICE_TYPE_GPU, 2.0f, 1120},
        {"Intel(R) Corporation", CL_DEVICE_TYPE_CPU, 2.1f, 521},
        {"AuthenticAMD", CL_DEVICE_TYPE_CPU, 3.0f, 1030},
        {"AMD (Advanced Micro Devices)", CL_DEVICE_TYPE_CPU, 0.0f, 2000},  // both names count
        {"nViDiA", CL_DEVICE_TYPE_ACCELERATOR, 0.0f, 1000},
        {"The pocl project", CL_DEVICE_TYPE_CPU, 0.0f, 0},
        {"Someone", CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_CPU, 1.1f, 11},  // not exactly the GPU bit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_score(c.vendor, c.type, c.version), c.score) << c.vendor;
    }
}

// The later "3.1+debian" must not be picked up, and a second word that is absent or not a number
// gives 0 instead of an error.
TEST(DeviceScore, PlatformVersionIsTheSecondWord) {
    EXPECT_FLOAT_EQ(platform_version_number("OpenCL 1.2 CUDA 11.4"), 1.2f);
    EXPECT_FLOAT_EQ(platform_version_number("OpenCL 3.0 PoCL 3.1+debian  Linux"), 3.0f);
    EXPECT_FLOAT_EQ(platform_version_number("OpenCL"), 0.0f);
    EXPECT_FLOAT_EQ(platform_version_number("OpenCL next"), 0.0f);
    EXPECT_FLOAT_EQ(platform_version_number(""), 0.0f);
}

// The index that a sequence of (score, wanted) devices ends up choosing, -1 for none.
int choose(const std::vector<std::pair<int, bool>>& devices) {
    // The choice remembers the best offer so far, so devices must be offered in order to one
    // object; the last accepted index is the winner.
    DeviceChoice choice;
    int chosen = -1;
    for (std::size_t i = 0; i < devices.size(); i++) {
        if (choice.offer(devices[i].first, devices[i].second)) {
            chosen = static_cast<int>(i);
        }
    }
    return choice.found() ? chosen : -1;
}

// A failure without a diagnostic is tried again; a diagnosed one, or the last try, counts.
TEST(BuildRetries, OnlyUndiagnosedFailuresAreTriedAgain) {
    struct Case {
        std::vector<std::string> logs;  // one per failing build; builds past these succeed
        int builds;
        std::optional<std::string> failure;
    };
    // With a limit of four tries, three empty logs still end in success on the fourth build, while
    // a fourth failure is returned with its log. The bare "failed to build the program" line
    // counts as no diagnosis and is tried again; a compiler error stops after one build.
    const Case cases[] = {
        {{}, 1, std::nullopt},
        {{"Device x failed to build the program\n"}, 2, std::nullopt},
        {{"", "", ""}, 4, std::nullopt},
        {{"", "", "", "last"}, 4, "last"},
        {{"t.cl:3:2: error: \"MWG must be a multiple\"\n"},
         1,
         "t.cl:3:2: error: \"MWG must be a multiple\"\n"},
        {{"", "error: late"}, 2, "error: late"},
    };
    for (const auto& c : cases) {
        int builds = 0;
        const auto failure = build_with_retries(
            [&] {
                // The counter goes up even when the build throws, so the log callback finds the
                // log of the build that just failed at builds - 1.
                if (static_cast<std::size_t>(builds++) < c.logs.size()) {
                    throw cl::Error(CL_BUILD_PROGRAM_FAILURE, "clBuildProgram");
                }
            },
            [&] { return c.logs[static_cast<std::size_t>(builds - 1)]; }, 4, std::chrono::milliseconds(1));
        EXPECT_EQ(builds, c.builds) << c.logs.size();
        EXPECT_EQ(failure, c.failure) << c.logs.size();
    }
}

// Engines started side by side take turns at building through a lock file in PoCL's cache
// directory: a build must wait while another process holds it, and go ahead once it is let go.
TEST(BuildLock, BuildWaitsForTheLockInTheCacheDirectory) {
    const auto cl = make_test_context();
    const std::string dir = scratch_dir("build_lock");
    // Put the variable back however the test ends, so that a failed assertion does not leave
    // the later tests building in the scratch directory.
    struct RestoreCacheDir {
        std::optional<std::string> saved;
        RestoreCacheDir() {
            // The value is copied into a string because the setenv that follows may invalidate the
            // pointer getenv returned.
            if (const char* old = std::getenv("POCL_CACHE_DIR"))
                saved = old;
        }
        // A variable that was not set is removed again, since an empty value would not be the same
        // as none.
        ~RestoreCacheDir() {
            if (saved) {
                ::setenv("POCL_CACHE_DIR", saved->c_str(), 1);
            } else {
                ::unsetenv("POCL_CACHE_DIR");
            }
        }
    } restore;
    ::setenv("POCL_CACHE_DIR", dir.c_str(), 1);
    // flock locks belong to the open file description, so a second open of the file in this
    // process competes for it just as another process would.
    const int fd = ::open((dir + "/ravelin-build.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::atomic<bool> done{false};
    // Starts as a failure, so the final check for no failure passes only if the builder thread has
    // really stored its result.
    std::optional<std::string> failure = "not built";
    std::thread builder([&] {
        cl::Program program(cl->context, std::string("__kernel void k(__global int* p) { p[0] = 1; }"));
        // Stored before done is set; the test reads it only after the join, whereas done is atomic
        // because it is polled while the builder still runs.
        failure = try_build_program(program, cl->device, "");
        done = true;
    });
    // While the lock is held the builder cannot finish, however long this takes, so a slow machine
    // does not make the next check fail. That check is an EXPECT because returning early with the
    // thread unjoined would terminate the process.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    ::close(fd);
    // Closing the descriptor has released the lock, so the builder can go on and the join returns.
    builder.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(failure, std::nullopt);
}

TEST(DeviceChoiceRule, FirstBestUnlessOneIsWanted) {
    EXPECT_EQ(choose({{1030, false}, {1030, false}}), 0);  // equals: the first one
    EXPECT_EQ(choose({{521, false}, {1112, false}}), 1);
    EXPECT_EQ(choose({{1112, false}, {521, true}}), 1);  // wanted beats a better score
    EXPECT_EQ(choose({{521, true}, {1112, false}}), 0);  // and then holds
    EXPECT_EQ(choose({{0, false}}), -1);                 // a zero score is never enough
    // Being wanted is enough by itself, even with a score of zero.
    EXPECT_EQ(choose({{0, false}, {0, true}}), 1);
    EXPECT_EQ(choose({}), -1);
}

// Runs in a directory whose tuning file serves every channel count.
class ContextSetUp : public ::testing::Test {
protected:
    // The old directory is saved before the move, and the new one is named after the test so that
    // tuning files do not mix. The threadsafe style starts the binary again for each death test,
    // so this set-up also runs in the child. Diagnostics are switched on because the tests read
    // them from stderr.
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        old_dir_ = std::filesystem::current_path();
        std::filesystem::current_path(
            scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        cl_thread_data().clear();
        set_diagnostics_quiet(false);
    }
    // The test body's context is already destroyed here, but the thread data lives on and would
    // otherwise carry over into the next test.
    void TearDown() override {
        cl_thread_data().clear();
        std::filesystem::current_path(old_dir_);
    }
    // Returns what initialize wrote to stderr; the context stays set up for further checks. An
    // empty gpus list wants no particular device.
    std::string initialize(ClContext& cl, std::vector<int> gpus, bool silent, int channels = 24) {
        testing::internal::CaptureStderr();
        cl.initialize(channels, gpus, silent);
        return testing::internal::GetCapturedStderr();
    }
    std::filesystem::path old_dir_;
};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(ContextSetUp, ListingSelectionTuningAndLimits) {
    ClContext cl;
    const auto err = initialize(cl, {}, false);
    for (const char* line :
         {"Detected 1 OpenCL platforms.\n", "Platform version: ", "Platform profile: ", "Platform name:    ",
          "Platform vendor:  ", "Device ID:     0\n", "Device name:   ", "Device type:   ", "Device vendor: ",
          "Device driver: ", "Device speed:  ", "Device cores:  ", "Device score:  ", "Selected platform: ",
          "Selected device: ", "Loaded existing SGEMM tuning.\n",
          "Wavefront/Warp size: ", "Max workgroup size: ", "Max workgroup dimensions: "}) {
        EXPECT_TRUE(has(err, line)) << line << "\n" << err;
    }
    // Version and score are worked out again from the chosen device, so the expected text follows
    // the machine the test runs on.
    const auto version = platform_version_number(
        cl::Platform(cl.device.getInfo<CL_DEVICE_PLATFORM>()).getInfo<CL_PLATFORM_VERSION>());
    char capability[64];
    std::snprintf(capability, sizeof(capability), "with OpenCL %2.1f capability.\n",
                  static_cast<double>(version));
    EXPECT_TRUE(has(err, capability)) << err;
    const int score =
        device_score(cl.device.getInfo<CL_DEVICE_VENDOR>(), cl.device.getInfo<CL_DEVICE_TYPE>(), version);
    EXPECT_TRUE(has(err, "Device score:  " + std::to_string(score) + "\n"));

    EXPECT_EQ(cl.build_options,
              "-cl-mad-enable -cl-fast-relaxed-math -cl-no-signed-zeros -cl-denorms-are-zero");
    // These are the host's values from the loaded tuning file, not defaults.
    EXPECT_EQ(cl.tuned_parameters(), (std::vector<std::size_t>{16, 16, 16, 2, 2, 8, 8}));
    EXPECT_GT(cl.wavefront_size, 0u);
    EXPECT_GT(cl.max_workgroup_size, 0u);
    EXPECT_EQ(cl.max_workgroup_dims.size(), 3u);
    EXPECT_TRUE(cl_thread_data().kernels_ready);
    // Initialize prepares the calling thread's kernels but leaves its buffers unmade.
    EXPECT_FALSE(cl_thread_data().buffers_ready);
}

// Silence drops the device listing, while the lines about the selection, the tuning and the limits
// still appear.
TEST_F(ContextSetUp, SilentKeepsOnlySelectionTuningAndLimits) {
    ClContext cl;
    const auto err = initialize(cl, {0}, true);
    for (const char* gone : {"Detected", "Platform version", "Device ID", "Device name", "Device score"}) {
        EXPECT_FALSE(has(err, gone)) << gone << "\n" << err;
    }
    for (const char* kept :
         {"Selected platform: ", "Selected device: ", "capability.\n", "Loaded existing SGEMM",
          "Wavefront/Warp size: ", "Max workgroup size: ", "Max workgroup dimensions: "}) {
        EXPECT_TRUE(has(err, kept)) << kept << "\n" << err;
    }
}

TEST_F(ContextSetUp, IndexOfNoDeviceFallsBackToTheBestWithoutAMessage) {
    ClContext wanted, fallback;
    const auto err0 = initialize(wanted, {0}, true);
    // Without this the second context would start with the first one's thread data, and the two
    // runs would not be comparable.
    cl_thread_data().clear();
    const auto err7 = initialize(fallback, {7}, true);
    // Equal output shows both that the same device was selected and that the unmatched index 7 was
    // not reported. This relies on device 0 also being the best one.
    EXPECT_EQ(err0, err7);
    EXPECT_EQ(wanted.device_key(), fallback.device_key());
}

TEST_F(ContextSetUp, TuningWhenTheFileHasNoLineAndStoringIt) {
    // With no file to load, initialize has to tune; the limit of two tries keeps that short.
    std::filesystem::remove(TUNING_FILE_NAME);
    DeviceParams two_tries;
    two_tries.tuner_limit = 2;
    ClContext cl(two_tries);
    const auto err = initialize(cl, {}, true, 40);
    EXPECT_TRUE(has(err, "Will try 2 valid configurations.\n")) << err;
    std::ifstream in(TUNING_FILE_NAME);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    // Finding the prefix at position 0 means the line starts with it; the channel count 40 passed
    // to initialize appears in it twice.
    EXPECT_EQ(line.rfind("0;XgemmBatched;40;100;40;16; -DKWG=", 0), 0u) << line;
    // The device key closes the line, tying the stored tuning to this device.
    EXPECT_EQ(line.substr(line.size() - cl.device_key().size()), cl.device_key());
}

TEST_F(ContextSetUp, TuneOnlyEndsTheProcessAfterLoading) {
    DeviceParams tune_only;
    tune_only.tune_only = true;
    EXPECT_EXIT(as_the_program([&tune_only] {
                    ClContext cl(tune_only);
                    cl.initialize(24, {}, true);
                }),
                ::testing::ExitedWithCode(0), "Loaded existing SGEMM tuning.");
}

TEST_F(ContextSetUp, TuneOnlyEndsTheProcessAfterTuning) {
    // The child repeats the test from its start, so it also removes the file in its own run before
    // it tunes.
    std::filesystem::remove(TUNING_FILE_NAME);
    DeviceParams tune_only;
    tune_only.tune_only = true;
    tune_only.tuner_limit = 1;
    EXPECT_EXIT(as_the_program([&tune_only] {
                    ClContext cl(tune_only);
                    cl.initialize(16, {}, true);
                }),
                ::testing::ExitedWithCode(0), "Will try 1 valid configurations.");
}

TEST(ApplyTuning, ReadsTheSevenHostParameters) {
    ClContext cl;
    cl.apply_tuning(
        " -DKWG=32 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=32 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1 -DSTRM=0"
        " -DSTRN=0 -DVWM=2 -DVWN=2");
    // Three work-group sizes of 32, two vector widths of 2 and two tile sizes of 8; the remaining
    // defines, such as SA and STRM, matter only to the kernels.
    EXPECT_EQ(cl.tuned_parameters(), (std::vector<std::size_t>{32, 32, 32, 2, 2, 8, 8}));
}

// An exit status keeps only the low eight bits, so -1 is seen as 255.
TEST(ApplyTuning, BadStringsEndTheProcessWithStatusMinusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Complete except for VWN, so that each case can append its own ending.
    const std::string full =
        " -DKWG=32 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=32 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1 -DSTRM=0"
        " -DSTRN=0 -DVWM=2";
    struct Case {
        std::string tuning;
        std::string message;
    };
    // The file that holds the bad entry and the way out.
    const std::string RECOVERY =
        "The tuning file \"ravelin_opencl_tuning\" in the working directory holds a bad entry.\n"
        "Delete that file to tune again.\n$";
    // Malformed entries are reported ahead of missing ones: the case ending in "-DKWI=" also lacks
    // VWN, yet must give the invalid message. It also shows that a define the host does not use
    // still needs a number. A value of 99999999999 is rejected because it does not fit in 32 bits,
    // and "2x" because the whole value has to be digits.
    const Case cases[] = {
        {full, "^Missing tuner parameters VWN\n" + RECOVERY},
        {"", "^Missing tuner parameters MWG NWG KWG MDIMC NDIMC VWM VWN\n" + RECOVERY},
        {full + " -DVWN", "^Invalid tuner string:  -DKWG=32 .* -DVWN\n" + RECOVERY},
        {full + " -DVWN=two", "^Invalid tuner string: "},
        {full + " -DVWN=99999999999", "^Invalid tuner string: "},
        {full + " -DVWN=2x", "^Invalid tuner string: "},
        {full + " -DKWI=", "^Invalid tuner string: "},
        // Tile sizes and vector widths divide sizes on the host.
        {full + " -DVWN=0", "^Invalid tuner string: "},
        {full + " -DVWN=-2", "^Invalid tuner string: "},
    };
    for (const auto& c : cases) {
        // Each case ends its own child process, so the loop carries on with the next string.
        EXPECT_EXIT(as_the_program([&c] { ClContext().apply_tuning(c.tuning); }),
                    ::testing::ExitedWithCode(255), c.message)
            << c.tuning;
    }
}

}  // namespace
