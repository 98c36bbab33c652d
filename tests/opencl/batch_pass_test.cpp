#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "board/game_history.h"
#include "cl_test_support.h"
#include "network/input_planes.h"
#include "network/neural_net.h"
#include "network/random_weights.h"
#include "opencl/cl_network.h"
#include "opencl/cl_thread_data.h"
#include "opencl/device_backend.h"

namespace {

const char* const WIDE_TUNING =
    " -DKWG=32 -DKWI=8 -DMDIMA=16 -DMDIMC=16 -DMWG=64 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=4 -DVWN=4";

constexpr std::size_t INPUT = INPUT_PLANES * NUM_INTERSECTIONS;
constexpr std::size_t POLICY = 2 * NUM_INTERSECTIONS;

// The tuning with one define's value replaced (written without <regex>: its headers trip
// GCC's uninitialised-use warning in the sanitizer build).
std::string with_define(std::string tuning, const std::string& name, const std::string& value) {
    const std::string key = "-D" + name + "=";
    const auto at = tuning.find(key);
    if (at == std::string::npos) {
        return tuning;
    }
    auto end = at + key.size();
    while (end < tuning.size() && std::isdigit(static_cast<unsigned char>(tuning[end]))) {
        end++;
    }
    return tuning.replace(at + key.size(), end - at - key.size(), value);
}

// The same tuning with other tiles along N (the tiles of the boards) and another unroll:
// it pads the weights alike, so a context may use it for its batches.
std::string other_n_tiles(const std::string& tuning) {
    return with_define(with_define(with_define(tuning, "NWG", "64"), "VWN", "2"), "KWI", "8");
}

// 16 inputs: two positions, each under the eight symmetries.
std::vector<std::vector<float>> position_inputs() {
    GameHistory game;
    game.start_game(BOARD_SIZE, 7.5f);
    std::vector<std::vector<float>> inputs;
    for (const char* move : {"d4", "q16", "c3", "r4", "d3"}) {
        game.make_text_move(game.to_move() == BLACK ? "b" : "w", move);
    }
    for (int round = 0; round < 2; round++) {
        const auto planes = NeuralNet::collect_planes(game);
        for (int s = 0; s < NUM_SYMMETRIES; s++) {
            inputs.push_back(NeuralNet::expand_planes(planes, s));
        }
        game.make_text_move("w", "k10");
    }
    return inputs;
}

struct Result {
    std::vector<float> policy, value;
};

// Positions first..first+count-1 of the inputs in one pass.
std::vector<Result> run_batch(ClNetwork& network, const std::vector<std::vector<float>>& inputs,
                              std::size_t first, std::size_t count) {
    std::vector<float> input;
    for (std::size_t i = 0; i < count; i++) {
        input.insert(input.end(), inputs[first + i].begin(), inputs[first + i].end());
    }
    std::vector<float> policy(count * POLICY), value(count * NUM_INTERSECTIONS);
    network.forward(input, count, policy, value);
    std::vector<Result> out(count);
    for (std::size_t i = 0; i < count; i++) {
        out[i].policy.assign(policy.begin() + i * POLICY, policy.begin() + (i + 1) * POLICY);
        out[i].value.assign(value.begin() + i * NUM_INTERSECTIONS,
                            value.begin() + (i + 1) * NUM_INTERSECTIONS);
    }
    return out;
}

struct BatchCase {
    int blocks;
    int filters;
    const char* tuning;
    bool own_batch_tuning;
    const char* name;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class BatchPass : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchPass, EveryPositionGetsWhatItsSinglePassGives) {
    const auto& p = GetParam();
    NetWeights = NeuralNet::random_weights({p.blocks, p.filters, 1, 7});
    NeuralNet::prepare_weights(NetWeights);
    auto cl = make_test_context(p.tuning);
    if (p.own_batch_tuning) {
        ASSERT_TRUE(cl->use_batch_tuning(p.filters, 16, other_n_tiles(p.tuning)));
        ASSERT_NE(cl->batch_tiles.NWG, cl->main_tiles.NWG);
    }
    ClNetwork network(*cl);
    NeuralNet::upload_weights(network);
    const auto inputs = position_inputs();

    std::vector<Result> single;
    for (std::size_t i = 0; i < inputs.size(); i++) {
        single.push_back(run_batch(network, inputs, i, 1)[0]);
    }
    // The batch tuning's products sum in another order than the single pass's.
    const float tolerance = p.own_batch_tuning ? 1e-4f : 0.0f;
    std::vector<Result> first_full;
    // 3 and 8 positions fill part of buffers made for 16; the last case starts mid-way.
    for (const auto& [first, count] :
         std::vector<std::pair<std::size_t, std::size_t>>{{0, 16}, {0, 1}, {5, 3}, {0, 8}, {8, 8}, {13, 3}}) {
        const auto batch = run_batch(network, inputs, first, count);
        for (std::size_t i = 0; i < count; i++) {
            const auto& want = single[first + i];
            EXPECT_LE(max_relative_difference(batch[i].policy, want.policy), tolerance)
                << "position " << first + i << " of a pass of " << count;
            EXPECT_LE(max_relative_difference(batch[i].value, want.value), tolerance)
                << "position " << first + i << " of a pass of " << count;
            if (count == 16) {
                first_full.push_back(batch[i]);
            } else if (count > 1) {
                // Within the batch tuning a position's result is the same whatever shares its pass.
                EXPECT_EQ(batch[i].policy, first_full[first + i].policy) << first + i;
                EXPECT_EQ(batch[i].value, first_full[first + i].value) << first + i;
            }
        }
    }
    cl_thread_data().clear();
}

INSTANTIATE_TEST_SUITE_P(Networks, BatchPass,
                         ::testing::Values(BatchCase{0, 24, DEFAULT_TEST_TUNING, false, "0x24"},
                                           BatchCase{1, 40, DEFAULT_TEST_TUNING, true, "1x40_batch_tuning"},
                                           BatchCase{3, 24, DEFAULT_TEST_TUNING, false, "3x24"},
                                           BatchCase{3, 40, WIDE_TUNING, true, "3x40_wide_batch_tuning"},
                                           BatchCase{1, 64, WIDE_TUNING, false, "1x64_wide"}),
                         [](const ::testing::TestParamInfo<BatchCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

TEST(BatchTuning, OnlyATuningThatPadsTheWeightsAlikeIsTaken) {
    auto cl = make_test_context(DEFAULT_TEST_TUNING);
    // MWG 64 pads 24 channels to 64 where the single-position tuning pads to 32.
    const std::string wider = with_define(DEFAULT_TEST_TUNING, "MWG", "64");
    EXPECT_FALSE(cl->use_batch_tuning(24, 8, wider));
    EXPECT_EQ(cl->batch_positions, 0u);
    // For 64 channels both pad to 64.
    EXPECT_TRUE(cl->use_batch_tuning(64, 8, wider));
    EXPECT_EQ(cl->batch_positions, 8u);
    EXPECT_EQ(cl->batch_tiles.MWG, 64u);
    cl_thread_data().clear();
}

}  // namespace
