// The engine with --cpu-only: the same heatmaps as the OpenCL engine under every symmetry,
// and a whole session on a machine without any OpenCL platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "network/random_weights.h"
#include "support/process.h"

namespace {

// Takes the directory name from the running test, so this must be called from inside a test body;
// elsewhere current_test_info() is null.
std::string test_dir() {
    return scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// The heatmap pictures and pass lines in order, and the winrates apart.
struct Heatmaps {
    std::vector<std::string> lines;
    std::vector<double> winrates;
};

// Picks the heatmap output out of the engine's stderr and drops the other lines. A picture row is
// recognised by its shape alone: 19 fields of four characters make 76, and the last one is a
// blank. Winrates go in a list of their own because they are compared with a tolerance, while rows
// and pass lines must match as text.
Heatmaps heatmaps(const std::string& err) {
    Heatmaps h;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("winrate: ", 0) == 0) {
            h.winrates.push_back(std::stod(line.substr(9)));
        } else if (line.rfind("pass: ", 0) == 0 || (line.size() == 19 * 4 && line.back() == ' ')) {
            h.lines.push_back(line);
        }
    }
    return h;
}

TEST(CpuOnly, HeatmapsEqualTheDevicePassUnderEverySymmetry) {
    const auto dir = test_dir();
    const auto wide = dir + "/two_blocks.txt";
    ASSERT_TRUE(NeuralNet::write_random_weights_file(wide, {2, 16, 2, 11}, false));
    std::string commands;
    // Eight symmetries on the empty board and eight after three moves give the 16 winrates
    // asserted below. The moves queued after the second round have no heatmap behind them.
    for (int position = 0; position < 2; position++) {
        for (int s = 0; s < 8; s++) {
            commands += "heatmap " + std::to_string(s) + "\n";
        }
        commands += "play b q16\nplay w d4\nplay b c3\n";
    }
    for (const std::string& net : {test_network(), wide}) {
        const auto device = run_process({ravelin_binary(), "-w", net, "--gtp"}, commands, dir);
        ASSERT_EQ(device.exit_code, 0) << device.err;
        const Heatmaps d = heatmaps(device.err);
        // Pins the number of heatmaps, so the comparisons below cannot pass on two empty lists.
        ASSERT_EQ(d.winrates.size(), 16u) << device.err;
        // One thread a pass, and each pass shared by three.
        for (const char* eval_threads : {"1", "3"}) {
            const auto host = run_process(
                {ravelin_binary(), "-w", net, "--gtp", "--cpu-only", "--eval-threads", eval_threads},
                commands, dir);
            ASSERT_EQ(host.exit_code, 0) << host.err;
            EXPECT_EQ(host.out, device.out);
            const Heatmaps h = heatmaps(host.err);
            EXPECT_EQ(h.lines, d.lines) << net << ", " << eval_threads << " evaluation threads";
            ASSERT_EQ(h.winrates.size(), d.winrates.size());
            for (std::size_t i = 0; i < d.winrates.size(); i++) {
                // The two engines add floats in different orders, so the last printed digits of a
                // winrate may differ where the truncated picture does not.
                EXPECT_NEAR(h.winrates[i], d.winrates[i], 1e-4) << net << " heatmap " << i;
            }
            EXPECT_NE(host.err.find("Network evaluations run on the CPU ("), std::string::npos) << host.err;
            EXPECT_EQ(host.err.find("OpenCL platforms"), std::string::npos) << host.err;
            const bool shared = std::string(eval_threads) == "3";
            // Compares presence with expectation in both directions: the line must appear with
            // three threads and must be absent with one.
            EXPECT_EQ(host.err.find("Each evaluation is shared by 3 threads.") != std::string::npos, shared)
                << host.err;
        }
    }
}

TEST(CpuOnly, PlaysAndBenchmarksWithNoOpenClPlatformAtAll) {
    const auto dir = test_dir();
    // An empty vendor directory leaves the OpenCL loader without a driver to list. The variable is
    // set through env, so it reaches the engine process only and not this test program.
    const auto vendors = dir + "/no-vendors";
    std::filesystem::create_directory(vendors);
    // 12 channels: a size the OpenCL engine refuses, the host pass does not.
    const auto net = dir + "/twelve.txt";
    ASSERT_TRUE(NeuralNet::write_random_weights_file(net, {1, 12, 1, 4}, false));
    const auto r = run_process({"/usr/bin/env", "OCL_ICD_VENDORS=" + vendors, ravelin_binary(), "-w", net,
                                "--gtp", "--cpu-only", "-t", "2", "-v", "30", "--noponder"},
                               "genmove b\nplay w d4\ngenmove b\nnetbench 16\nheatmap 3\nname\n", dir);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream replies(r.out);
    std::string reply;
    std::vector<std::string> got;
    while (std::getline(replies, reply)) {
        if (!reply.empty()) {
            got.push_back(reply);
        }
    }
    // Six commands give six replies once the blank separator lines are dropped. Indexes 0 and 2
    // are then the two genmoves and 5 is the answer to name.
    ASSERT_EQ(got.size(), 6u) << r.out;
    for (const int move : {0, 2}) {
        // The shortest reply with a move has four characters, such as "= d4"; pass and resign are
        // long enough too and have to be excluded by text.
        EXPECT_TRUE(got[move].size() >= 4 && got[move][0] == '=' && got[move] != "= pass" &&
                    got[move] != "= resign")
            << got[move];
    }
    EXPECT_EQ(got[5], "= Ravelin");
    EXPECT_NE(r.err.find("Network evaluations run on the CPU ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("evaluations in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("winrate: "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("OpenCL:"), std::string::npos) << r.err;
}

}  // namespace
