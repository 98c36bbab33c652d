/*
 * Runs the same random network and inputs through the OpenCL pass and the host pass and demands
 * nearly equal raw outputs. Each parameter case builds its weights, prepares them, uploads them to
 * a fresh context with the case's tuning and then compares three inputs. The weights travel
 * through the global NetWeights, so it has to be set and prepared before the upload and the host
 * pass.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <random>

#include "cl_test_support.h"
#include "network/cpu_forward.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/cl_network.h"
#include "opencl/device_backend.h"

namespace {

// Wide tiles: the tower's padded input and output channels differ for 24 filters, which
// the tuner would never accept but a hand-made tuning file may hold.
const char* const WIDE_TUNING =
    " -DKWG=32 -DKWI=8 -DMDIMA=16 -DMDIMC=16 -DMWG=64 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=4 -DVWN=4";

struct PassCase {
    int blocks;
    int filters;
    const char* tuning;
    const char* name;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const PassCase& c, std::ostream* os) {
    *os << c.name;
}

// Fills planes 0 to 15 with ones at about a third of the points, sets plane 16 to ones and leaves
// plane 17 at zero. The modulo on raw mt19937 output gives the same planes with every standard
// library, which a distribution class would not promise.
std::vector<float> random_input(unsigned seed) {
    std::mt19937 engine(seed);
    std::vector<float> input(18 * 361);
    for (int p = 0; p < 16; p++) {
        for (int i = 0; i < 361; i++) {
            input[p * 361 + i] = (engine() % 3 == 0) ? 1.0f : 0.0f;
        }
    }
    std::fill(input.begin() + 16 * 361, input.begin() + 17 * 361, 1.0f);
    return input;
}

class DevicePass : public ::testing::TestWithParam<PassCase> {};

TEST_P(DevicePass, AgreesWithTheHostPass) {
    const auto& p = GetParam();
    NetWeights = NeuralNet::random_weights({p.blocks, p.filters, 1, 5});
    NeuralNet::prepare_weights(NetWeights);
    auto cl = make_test_context(p.tuning);
    ClNetwork network(*cl);
    NeuralNet::upload_weights(network);
    // One input convolution, the residual blocks and one 1x1 convolution for each of the two
    // heads: three blocks make six layers.
    ASSERT_EQ(network.layers.size(), static_cast<std::size_t>(p.blocks + 3));

    for (unsigned seed = 1; seed <= 3; seed++) {
        const auto input = random_input(seed);
        std::vector<float> policy(722), value(361), host_policy(722), host_value(361);
        network.forward(input, policy, value);
        CpuForward::run(input, host_policy, host_value);
        float worst = 0.0f;
        for (int i = 0; i < 722; i++) {
            worst = std::max(worst, NeuralNet::relative_error(policy[i], host_policy[i]));
        }
        for (int i = 0; i < 361; i++) {
            worst = std::max(worst, NeuralNet::relative_error(value[i], host_value[i]));
        }
        EXPECT_LE(worst, 0.05f) << "self-check rule, input " << seed;
        // Far tighter than the five percent above, so a small loss of precision shows up here long
        // before it would trip the self-check.
        EXPECT_LT(max_relative_difference(policy, host_policy), 1e-4f) << "input " << seed;
        EXPECT_LT(max_relative_difference(value, host_value), 1e-4f) << "input " << seed;
    }
}

// Zero blocks lead from the input convolution straight to the heads. With the wide tiles 40 and 64
// filters pad to 64 on both sides, while 24 pads to 32 as input (KWG 32) and to 64 as output (MWG
// 64), so a swapped stride shows only in the last case.
INSTANTIATE_TEST_SUITE_P(Networks, DevicePass,
                         ::testing::Values(PassCase{0, 24, DEFAULT_TEST_TUNING, "0x24"},
                                           PassCase{1, 40, DEFAULT_TEST_TUNING, "1x40"},
                                           PassCase{3, 24, DEFAULT_TEST_TUNING, "3x24"},
                                           PassCase{3, 40, WIDE_TUNING, "3x40_wide"},
                                           PassCase{1, 64, WIDE_TUNING, "1x64_wide"},
                                           PassCase{1, 24, WIDE_TUNING, "1x24_unequal_padding"}),
                         [](const ::testing::TestParamInfo<PassCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
