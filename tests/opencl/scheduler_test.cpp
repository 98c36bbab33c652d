/*
 * Runs ClScheduler on real OpenCL devices with a small random network and checks its answers
 * against the CPU forward pass. Each test calls start() first, which prepares the global weights,
 * sets up one network per entry of the gpu list and keeps the set-up messages in err_. The tests
 * then look at how many contexts, networks and device threads came up, and compare concurrent
 * passes with the same inputs run one at a time. The calling thread's OpenCL record tells whether
 * a pass ran there or on a device thread.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "cl_test_support.h"
#include "network/cpu_forward.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/cl_scheduler.h"
#include "opencl/cl_thread_data.h"
#include "opencl/device_backend.h"
#include "support/process.h"

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        n++;
    }
    return n;
}

// Builds 18 planes of 361 points. Planes 0 to 15 hold about a quarter ones, plane 16 stays zero
// and plane 17 is all ones. The raw mt19937 sequence is fixed by the C++ standard, so a seed gives
// the same planes on every platform.
std::vector<float> planes_input(unsigned seed) {
    std::mt19937 engine(seed);
    std::vector<float> input(18 * 361, 0.0f);
    for (int i = 0; i < 16 * 361; i++) {
        input[i] = engine() % 4 == 0 ? 1.0f : 0.0f;
    }
    std::fill(input.begin() + 17 * 361, input.end(), 1.0f);
    return input;
}

struct Pass {
    // The vectors have their full size before a pass gets them; 722 is two values for each of the
    // 361 points.
    std::vector<float> policy = std::vector<float>(722);
    std::vector<float> value = std::vector<float>(361);
};

// A scheduler of its own for the `gpu` list given, on a 1 block, 24 filter network.
class Scheduler : public ::testing::Test {
protected:
    void start(std::vector<int> gpus) {
        NetWeights = NeuralNet::random_weights({1, 24, 1, 3});
        NeuralNet::prepare_weights(NetWeights);
        const auto old_dir = std::filesystem::current_path();
        // The tuning file is looked up in the working directory, so set-up runs inside the test's
        // own directory and the old one is put back afterwards.
        std::filesystem::current_path(
            scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The record belongs to the thread, not to the fixture, so a pass made here by an earlier
        // test would otherwise still show in the ready flags.
        cl_thread_data().clear();
        DeviceParams params;
        params.gpu = std::move(gpus);
        testing::internal::CaptureStderr();
        NeuralNet::start_devices(scheduler_, params);
        err_ = testing::internal::GetCapturedStderr();
        std::filesystem::current_path(old_dir);
    }

    // Many threads at once, each checked against the pass of its input alone.
    void expect_concurrent_results_alone(int threads) {
        std::vector<Pass> alone(threads);
        // The reference passes run one after another and must first agree with the CPU, so the
        // later comparison does not rest on a wrong reference.
        for (int t = 0; t < threads; t++) {
            scheduler_.forward(planes_input(t), alone[t].policy, alone[t].value);
            Pass host;
            CpuForward::run(planes_input(t), host.policy, host.value);
            EXPECT_LT(max_relative_difference(alone[t].policy, host.policy), 1e-4f);
            EXPECT_LT(max_relative_difference(alone[t].value, host.value), 1e-4f);
        }
        // Each worker appends only to its own slot and the outer vector is never resized, so no
        // lock is needed; the joins come before any slot is read.
        std::vector<std::vector<Pass>> got(threads);
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; t++) {
            workers.emplace_back([this, t, &got] {
                const auto input = planes_input(t);
                for (int round = 0; round < 4; round++) {
                    Pass p;
                    scheduler_.forward(input, p.policy, p.value);
                    got[t].push_back(std::move(p));
                }
            });
        }
        for (auto& w : workers) {
            w.join();
        }
        for (int t = 0; t < threads; t++) {
            for (const auto& p : got[t]) {
                // Much tighter than the CPU bound, as the same kernels should repeat their result.
                // Every thread has its own seed, so an answer handed to the wrong caller would
                // show up here.
                EXPECT_LT(max_relative_difference(p.policy, alone[t].policy), 1e-6f) << "thread " << t;
                EXPECT_LT(max_relative_difference(p.value, alone[t].value), 1e-6f) << "thread " << t;
            }
        }
    }

    ClScheduler scheduler_;
    std::string err_;
};

TEST_F(Scheduler, OneIndexGivesOneNetworkAndTwoIdleDeviceThreads) {
    start({0});
    EXPECT_EQ(scheduler_.contexts.size(), 1u);
    EXPECT_EQ(scheduler_.networks.size(), 1u);
    EXPECT_EQ(scheduler_.device_threads(), 2u);
    EXPECT_EQ(count_of(err_, "Detected 1 OpenCL platforms."), 1u) << err_;
    // With one network every pass runs on the thread that asks for it.
    expect_concurrent_results_alone(2);
    // The reference passes were made from this thread, which is why its own buffers exist now.
    EXPECT_TRUE(cl_thread_data().buffers_ready);
}

TEST_F(Scheduler, SameIndexTwiceGivesTwoContextsAndFourDeviceThreads) {
    start({0, 0});
    EXPECT_EQ(scheduler_.contexts.size(), 2u);
    EXPECT_EQ(scheduler_.networks.size(), 2u);
    EXPECT_EQ(scheduler_.device_threads(), 4u);
    EXPECT_NE(scheduler_.contexts[0]->context.get(), scheduler_.contexts[1]->context.get());
    // The listing once, then the second set-up's selection, tuning and limit lines.
    EXPECT_EQ(count_of(err_, "Detected 1 OpenCL platforms."), 1u) << err_;
    EXPECT_EQ(count_of(err_, "Device ID:"), 1u);
    EXPECT_EQ(count_of(err_, "Selected device: "), 2u);
    EXPECT_EQ(count_of(err_, "Loaded existing SGEMM tuning."), 2u);
    EXPECT_EQ(count_of(err_, "Max workgroup dimensions: "), 2u);
    // The start-up thread's record was emptied after each set-up.
    EXPECT_FALSE(cl_thread_data().kernels_ready);

    expect_concurrent_results_alone(2);
    expect_concurrent_results_alone(8);
    EXPECT_GT(scheduler_.networks[0]->passes.load(), 0u);
    EXPECT_GT(scheduler_.networks[1]->passes.load(), 0u);
    EXPECT_FALSE(cl_thread_data().kernels_ready);  // nothing ran on this thread
}

TEST_F(Scheduler, DeviceErrorOnThePoolPathReachesTheCaller) {
    start({0, 0});
    // 1048576 floats where a normal input has 6498, so the write to the device's input buffer
    // fails.
    std::vector<float> too_large(1 << 20, 0.0f);
    Pass p;
    try {
        scheduler_.forward(too_large, p.policy, p.value);
        ADD_FAILURE() << "no error";
    } catch (const cl::Error& e) {
        EXPECT_STREQ(e.what(), "clEnqueueWriteBuffer");
        EXPECT_NE(e.err(), CL_SUCCESS);
    }
    // The device thread that failed serves the next pass as before.
    for (int i = 0; i < 4; i++) {
        EXPECT_NO_THROW(scheduler_.forward(planes_input(1), p.policy, p.value));
    }
}

}  // namespace
