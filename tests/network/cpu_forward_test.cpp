// The host Winograd pass against a plain direct convolution written here, on random
// networks of several shapes, plus the hand-checkable kernel cases.
#include "network/cpu_forward.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <random>
#include <vector>

#include "board/game_history.h"
#include "network/heads.h"
#include "network/host_backend.h"
#include "network/input_planes.h"
#include "network/random_weights.h"

namespace {

// Checks the host's Winograd forward pass by computing the same network a second, slower way in
// double precision. The reference side chains plain convolutions, batch norm and 1x1 heads over
// weights as loaded, while the tested side runs on a copy that went through prepare_weights.
// Preparation moves the heads' biases into their means, so raw outputs are compared with the
// biases taken off, and finished heads are compared with each side using its own weights. Other
// tests repeat the comparison through HostBackend on game positions and drive the single Winograd
// steps with small inputs whose answers can be worked out by hand.
constexpr int N = NUM_INTERSECTIONS;

// out(x, y) = sum over r, c of g[r][c] * in(x + c - 1, y + r - 1), zero outside the board.
std::vector<double> direct_conv(const std::vector<double>& map, int in, int out,
                                const std::vector<float>& filters) {
    // Zeroed because each input channel adds its share to the same output plane.
    std::vector<double> result(static_cast<std::size_t>(out) * N, 0.0);
    for (int o = 0; o < out; ++o) {
        for (int c = 0; c < in; ++c) {
            // Filters are stored by output, then input, nine values each: with in = 18, output 1
            // and input 2 start at (18 + 2) * 9 = 180.
            const float* g = filters.data() + (static_cast<std::size_t>(o) * in + c) * 9;
            for (int y = 0; y < BOARD_SIZE; ++y) {
                for (int x = 0; x < BOARD_SIZE; ++x) {
                    double sum = 0.0;
                    for (int r = 0; r < 3; ++r) {
                        for (int k = 0; k < 3; ++k) {
                            const int yy = y + r - 1;
                            const int xx = x + k - 1;
                            // Off-board neighbours count as zero, so the map keeps its size and a
                            // corner point sums only 4 of the 9 products.
                            if (yy >= 0 && yy < BOARD_SIZE && xx >= 0 && xx < BOARD_SIZE) {
                                sum += g[r * 3 + k] * map[c * N + yy * BOARD_SIZE + xx];
                            }
                        }
                    }
                    result[o * N + y * BOARD_SIZE + x] += sum;
                }
            }
        }
    }
    return result;
}

// Batch norm as the file states it: bias added, mean subtracted, then ReLU.
void direct_bn(std::vector<double>& map, const std::vector<float>& bias, const std::vector<float>& mean,
               const std::vector<float>& scale, const std::vector<double>* residual) {
    // Works in place and takes the channel count from the means, so the same code serves the input
    // convolution and the blocks.
    for (std::size_t c = 0; c < mean.size(); ++c) {
        for (int i = 0; i < N; ++i) {
            double v = (map[c * N + i] + bias[c] - mean[c]) * scale[c];
            // The residual joins after scaling but before the clamp: -0.5 with a residual of 0.8
            // gives 0.3, whereas clamping first would give 0.8.
            if (residual) {
                v += (*residual)[c * N + i];
            }
            map[c * N + i] = std::max(0.0, v);
        }
    }
}

// Takes the output channel count from the biases and starts each sum at its bias. No batch norm is
// applied here, because finish_heads does that with the head's own means and scales.
std::vector<double> direct_1x1(const std::vector<double>& map, int in, const std::vector<float>& filters,
                               const std::vector<float>& biases) {
    const int out = static_cast<int>(biases.size());
    std::vector<double> result(static_cast<std::size_t>(out) * N);
    for (int o = 0; o < out; ++o) {
        for (int i = 0; i < N; ++i) {
            double sum = biases[o];
            for (int c = 0; c < in; ++c) {
                sum += filters[o * in + c] * map[c * N + i];
            }
            result[o * N + i] = sum;
        }
    }
    return result;
}

// The whole convolutional part from the weights exactly as loaded.
void direct_forward(const NetWeightsRecord& w, const std::vector<float>& input, std::vector<double>& policy,
                    std::vector<double>& value) {
    const int f = w.channels;
    std::vector<double> x =
        direct_conv(std::vector<double>(input.begin(), input.end()), INPUT_PLANES, f, w.tower_filters[0]);
    direct_bn(x, w.tower_biases[0], w.tower_bn_means[0], w.tower_bn_scales[0], nullptr);
    for (int b = 0; b < w.blocks; ++b) {
        // Entry 0 belongs to the input convolution, so block b owns entries 1 + 2b and 2 + 2b:
        // block 1 uses 3 and 4.
        const std::size_t one = 1 + 2 * b;
        const std::size_t two = 2 + 2 * b;
        std::vector<double> y = direct_conv(x, f, f, w.tower_filters[one]);
        direct_bn(y, w.tower_biases[one], w.tower_bn_means[one], w.tower_bn_scales[one], nullptr);
        std::vector<double> z = direct_conv(y, f, f, w.tower_filters[two]);
        // The block's input x is the residual, so it must stay unchanged until z is finished; that
        // is why y and z are separate maps.
        direct_bn(z, w.tower_biases[two], w.tower_bn_means[two], w.tower_bn_scales[two], &x);
        x = z;
    }
    // Both heads read the same final tower map, and these outputs still contain the biases.
    policy = direct_1x1(x, f, w.policy_filters, w.policy_biases);
    value = direct_1x1(x, f, w.value_filters, w.value_biases);
}

// Compares with a tolerance tied to the largest reference value. A failed ASSERT leaves only this
// helper, so the calling test goes on with its next comparison.
void expect_close(const std::vector<float>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    double largest = 0.0;
    for (const double v : want) {
        largest = std::max(largest, std::fabs(v));
    }
    ASSERT_GT(largest, 0.0) << what << ": a reference of all zeros proves nothing";
    // With a largest value of 20 the allowed error is 1e-5 * 21 = 2.1e-4; the added 1 keeps the
    // bound from vanishing for small outputs.
    const double tolerance = 1e-5 * (1.0 + largest);
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], want[i], tolerance) << what << " " << i;
    }
}

// The size of one random network; zero blocks leaves just the input convolution and the heads.
struct Shape {
    int blocks;
    int filters;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const Shape& c, std::ostream* os) {
    *os << c.blocks << "x" << c.filters;
}

// Teams of a few sizes, kept for the whole run as the back end keeps them.
const std::vector<LaneTeam*>& teams() {
    // The first vector owns the teams and the second hands out plain pointers, which callers must
    // not delete. Growing the owner moves the unique_ptrs but not the teams, so earlier pointers
    // stay valid.
    static std::vector<std::unique_ptr<LaneTeam>> owned;
    static std::vector<LaneTeam*> all;
    if (all.empty()) {
        for (const int lanes : {2, 3, 7, 8}) {
            owned.push_back(std::make_unique<LaneTeam>(lanes));
            all.push_back(owned.back().get());
        }
    }
    return all;
}

class WinogradAgainstDirect : public testing::TestWithParam<Shape> {};

TEST_P(WinogradAgainstDirect, WholePassAgrees) {
    const Shape shape = GetParam();
    const NetWeightsRecord loaded = NeuralNet::random_weights(
        {shape.blocks, shape.filters, 1, 1000u + static_cast<unsigned>(shape.filters)});
    // Preparation changes the record in place, and the reference needs the loaded form, so it
    // works on a copy.
    NetWeightsRecord prepared = loaded;
    NeuralNet::prepare_weights(prepared);

    // The seed follows from the shape, so a failing case repeats exactly: 2x12 gives 12 * 31 + 2 =
    // 374.
    std::mt19937 rng(shape.filters * 31 + shape.blocks);
    for (int round = 0; round < 2; ++round) {
        // Stone planes are sparse bits, the colour planes constant; also try dense values.
        std::vector<float> input(static_cast<std::size_t>(INPUT_PLANES) * N);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = round == 0 ? static_cast<float>(rng() % 3 == 0)
                                  : std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
        }
        std::vector<double> want_policy, want_value;
        direct_forward(loaded, input, want_policy, want_value);
        // With the biases folded into the heads' means, the raw outputs lack them.
        std::vector<double> unbiased_policy = want_policy;
        for (int i = 0; i < POLICY_CHANNELS * N; ++i) {
            // Dividing by N turns a flat index into its channel: 360 is the last point of channel
            // 0, 361 the first of channel 1.
            unbiased_policy[i] -= loaded.policy_biases[i / N];
        }
        std::vector<double> unbiased_value = want_value;
        for (double& v : unbiased_value) {
            v -= loaded.value_biases[0];
        }
        // Symmetry 0 leaves each point in place, so the priors can later be compared index by
        // index.
        const NetResult want =
            NeuralNet::finish_heads(std::vector<float>(want_policy.begin(), want_policy.end()),
                                    std::vector<float>(want_value.begin(), want_value.end()), 0, loaded);
        // Every kernel set this processor runs, each twice: the second pass starts from
        // the buffers the first one left behind. A pass shared by a team of lanes agrees as
        // closely (BLAS may round a product of fewer rows differently), whether the tiles
        // share out evenly or not.
        for (const WinogradKernels* kernels : supported_kernels()) {
            for (int again = 0; again < 2; ++again) {
                SCOPED_TRACE(kernels->name);
                // Passed in empty, so run has to give both outputs their size; expect_close checks
                // that first.
                std::vector<float> policy, value;
                CpuForward::run(input, policy, value, prepared, *kernels);
                expect_close(policy, unbiased_policy, "policy");
                expect_close(value, unbiased_value, "value");
                for (LaneTeam* team : teams()) {
                    std::vector<float> shared_policy, shared_value;
                    CpuForward::run(input, shared_policy, shared_value, prepared, *kernels, team);
                    SCOPED_TRACE(std::to_string(team->lanes()) + " lanes");
                    expect_close(shared_policy, unbiased_policy, "policy");
                    expect_close(shared_value, unbiased_value, "value");
                }

                // Finished heads agree too: folded weights on the pass's outputs, the file's
                // weights on outputs that include the biases.
                const NetResult got = NeuralNet::finish_heads(policy, value, 0, prepared);
                for (int i = 0; i < N; ++i) {
                    // ASSERT stops at the first wrong point instead of reporting up to 361 of
                    // them.
                    ASSERT_NEAR(got.priors[i], want.priors[i], 1e-5f) << i;
                }
                EXPECT_NEAR(got.pass_prior, want.pass_prior, 1e-5f);
                EXPECT_NEAR(got.winrate, want.winrate, 1e-5f);
            }
        }
    }
}

// The filter counts include multiples of 8 (8, 16, 40, 48) and others (3, 5, 12, 21). The
// suffixes, such as 2x21, must be unique and hold only characters GoogleTest allows in test names.
INSTANTIATE_TEST_SUITE_P(Shapes, WinogradAgainstDirect,
                         testing::Values(Shape{0, 8}, Shape{0, 5}, Shape{2, 3}, Shape{2, 12}, Shape{1, 16},
                                         Shape{2, 21}, Shape{1, 40}, Shape{1, 48}),
                         [](const testing::TestParamInfo<Shape>& param) {
                             return std::to_string(param.param.blocks) + "x" +
                                    std::to_string(param.param.filters);
                         });

// The host back end on real positions under every symmetry, white and black to move,
// against the direct reference: priors (as the heatmap prints them, per mille) and winrate.
TEST(HostBackend, EverySymmetryAgreesWithTheDirectReference) {
    for (const int version : {1, 2}) {
        const NetWeightsRecord loaded = NeuralNet::random_weights({2, 16, version, 77});
        NetWeightsRecord prepared = loaded;
        NeuralNet::prepare_weights(prepared);
        HostBackend backend(prepared);
        GameHistory game;
        game.start_game(BOARD_SIZE, 7.5f);
        for (const char* move : {"q16", "d4", "c16"}) {
            // The colour comes from the game itself, so the three moves alternate and the checks
            // run with each side to move.
            game.make_text_move(game.to_move() == BLACK ? "b" : "w", move);
            for (int s = 0; s < NUM_SYMMETRIES; ++s) {
                // The same s must go to expand_planes and to finish_heads, since the latter undoes
                // the turn that the former applied.
                const std::vector<float> input = NeuralNet::expand_planes(NeuralNet::collect_planes(game), s);
                std::vector<double> policy, value;
                direct_forward(loaded, input, policy, value);
                NetResult want =
                    NeuralNet::finish_heads(std::vector<float>(policy.begin(), policy.end()),
                                            std::vector<float>(value.begin(), value.end()), s, loaded);
                // finish_heads is not told whose turn it is, so the test flips the version 2
                // winrate itself when White is to move: 0.7 becomes 0.3. Version 1 needs no flip.
                if (version == 2 && game.to_move() == WHITE) {
                    want.winrate = 1.0f - want.winrate;
                }
                const NetResult got = backend.evaluate_one(game, s);
                for (int i = 0; i < N; ++i) {
                    ASSERT_NEAR(got.priors[i], want.priors[i], 2e-6f)
                        << move << " symmetry " << s << " point " << i;
                }
                EXPECT_NEAR(got.pass_prior, want.pass_prior, 2e-6f);
                EXPECT_NEAR(got.winrate, want.winrate, 2e-6f) << move << " symmetry " << s;
            }
        }
    }
}

// One 3x3 convolution of a single channel through the three Winograd steps.
std::vector<float> winograd_conv(const std::vector<float>& map, const std::vector<float>& kernel) {
    const std::vector<float> u = NeuralNet::transform_filters(kernel, 1, 1);
    // Sized for one channel: WINOGRAD_ALPHA transformed values for each tile.
    std::vector<float> v(WINOGRAD_ALPHA * WINOGRAD_TILES), m(WINOGRAD_ALPHA * WINOGRAD_TILES);
    CpuForward::transform_input(map.data(), 1, v.data());
    CpuForward::multiply_tiles(u.data(), v.data(), 1, 1, m.data());
    // Guard values after the map catch any write beyond the 19x19 points.
    std::vector<float> out(N + 64, -7.0f);
    CpuForward::transform_output(m.data(), 1, out.data());
    for (int i = N; i < N + 64; ++i) {
        // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function that
        // returns void.
        EXPECT_EQ(out[i], -7.0f);
    }
    out.resize(N);
    return out;
}

TEST(Winograd, SinglePointThroughTopLeftKernelEntry) {
    std::vector<float> map(N, 0.0f);
    // The output at (x, y) reads its top-left neighbour (x - 1, y - 1) through kernel[0], so the
    // point at (0, 0) shows up at (1, 1), index 20. A flipped kernel would push it off the board.
    map[0] = 1.0f;
    std::vector<float> kernel(9, 0.0f);
    kernel[0] = 1.0f;
    const std::vector<float> out = winograd_conv(map, kernel);
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(out[i], i == 1 * BOARD_SIZE + 1 ? 1.0f : 0.0f, 1e-6f) << i;
    }
}

TEST(Winograd, AllOnesKernelCountsNeighbours) {
    const std::vector<float> out = winograd_conv(std::vector<float>(N, 1.0f), std::vector<float>(9, 1.0f));
    for (int y = 0; y < BOARD_SIZE; ++y) {
        for (int x = 0; x < BOARD_SIZE; ++x) {
            // The two comparisons add up to the number of edges touched: a corner has 2 and sees 2
            // * 2 = 4 points, a side point 2 * 3 = 6, an inner point 9.
            const int edges = (x == 0 || x == 18) + (y == 0 || y == 18);
            const float want = edges == 2 ? 4.0f : edges == 1 ? 6.0f : 9.0f;
            EXPECT_NEAR(out[y * BOARD_SIZE + x], want, 1e-5f) << x << "," << y;
        }
    }
}

TEST(Winograd, PadFilters) {
    std::vector<float> kernels(9 * 3 * 2);
    for (std::size_t i = 0; i < kernels.size(); ++i) {
        kernels[i] = static_cast<float>(i) * 0.25f - 3.0f;
    }
    // The arguments are 2 outputs, then 3 inputs. The result is ordered by transform point, then
    // input, with the output running fastest, unlike the loaded filters.
    const std::vector<float> u = NeuralNet::transform_filters(kernels, 2, 3);
    // Padding to the sizes it already has must change nothing.
    EXPECT_EQ(NeuralNet::pad_filters(u, 2, 3, 2, 3), u);
    const std::vector<float> padded = NeuralNet::pad_filters(u, 2, 3, 8, 4);
    ASSERT_EQ(padded.size(), 16u * 4 * 8);
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 4; ++c) {
            for (int o = 0; o < 8; ++o) {
                // For k = 1, c = 2, o = 1 the value moves from (3 + 2) * 2 + 1 = 11 to (4 + 2) * 8
                // + 1 = 49; added inputs and outputs hold zeros.
                const float want = c < 3 && o < 2 ? u[(k * 3 + c) * 2 + o] : 0.0f;
                EXPECT_EQ(padded[(k * 4 + c) * 8 + o], want);
            }
        }
    }
    // Padding cannot shrink: 1 output is fewer than the 2 present.
    EXPECT_THROW(NeuralNet::pad_filters(u, 2, 3, 1, 3), std::invalid_argument);
    // Three outputs of three inputs need 81 values, but there are 54.
    EXPECT_THROW(NeuralNet::transform_filters(kernels, 3, 3), std::invalid_argument);
}

TEST(CpuForwardRun, RefusesUnpreparedWeightsAndWrongInput) {
    NetWeightsRecord w = NeuralNet::random_weights({0, 4, 1, 2});
    std::vector<float> input(INPUT_PLANES * N, 0.0f), policy, value;
    EXPECT_THROW(CpuForward::run(input, policy, value, w), std::logic_error);
    // Preparing first leaves the input's size as the sole fault, so the second throw can only
    // concern that.
    NeuralNet::prepare_weights(w);
    input.pop_back();
    EXPECT_THROW(CpuForward::run(input, policy, value, w), std::invalid_argument);
}

}  // namespace
