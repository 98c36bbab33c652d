// The convolutional part of the network on the host: Winograd F(2x2, 3x3) 3x3
// convolutions as 16 BLAS products each, batch norm with ReLU, the residual tower
// and the two 1x1 head convolutions. Also the filter transforms used at start-up.
#pragma once

#include <vector>

#include "core/lane_team.h"
#include "network/net_weights.h"
#include "network/winograd_kernels.h"

// The 19x19 map is covered by 10 x 10 tiles of 2 x 2 output points.
constexpr int WINOGRAD_TILES_PER_SIDE = 10;
constexpr int WINOGRAD_TILES = WINOGRAD_TILES_PER_SIDE * WINOGRAD_TILES_PER_SIDE;
// Entries of one transformed 4 x 4 tile.
constexpr int WINOGRAD_ALPHA = 16;

class CpuForward {
public:
    // input: 18 x 361 floats in the chosen symmetry. policy_out gets 2 x 361 and
    // value_out 361 raw 1x1 convolution outputs (before the heads' batch norm).
    // The weights must have been through NeuralNet::prepare_weights.
    // Uses the fastest kernels the processor runs and buffers kept per thread.
    static void run(const std::vector<float>& input, std::vector<float>& policy_out,
                    std::vector<float>& value_out, const NetWeightsRecord& weights = NetWeights);
    // The same with the given kernel set (tests compare every set the processor runs);
    // with a team of several lanes, the lanes share each convolution's tiles.
    static void run(const std::vector<float>& input, std::vector<float>& policy_out,
                    std::vector<float>& value_out, const NetWeightsRecord& weights,
                    const WinogradKernels& kernels, LaneTeam* team = nullptr);

    // The steps below compute the pass's convolutions in their plain layouts, channel
    // major; run() computes the same with its own point-major, fused loops.

    // map: in x 361 -> v: 16 x in x 100.
    static void transform_input(const float* map, int in, float* v);
    // m[k][o][t] = sum over c of u[k][c][o] * v[k][c][t]; u: 16 x in x out, m: 16 x out x 100.
    static void multiply_tiles(const float* u, const float* v, int in, int out, float* m);
    // m: 16 x out x 100 -> map: out x 361.
    static void transform_output(const float* m, int out, float* map);
    // In place: map = max(0, (map - mean) * scale [+ residual]) per channel.
    static void apply_batchnorm(int channels, float* map, const float* means, const float* scales,
                                const float* residual);
    // 1x1 convolution: out = biases.size() channels, in = filters.size() / out channels.
    static void pointwise_conv(const float* map, const std::vector<float>& filters,
                               const std::vector<float>& biases, float* out);
};

namespace NeuralNet {

// File-order kernels (out x in x 3 x 3) -> U (16 x in x out), entry k = 4 xi + nu of G g G^T.
std::vector<float> transform_filters(const std::vector<float>& filters, int out, int in);
// U -> 16 x in_pad x out_pad with zeros in the added rows and columns.
std::vector<float> pad_filters(const std::vector<float>& u, int out, int in, int out_pad, int in_pad);

}  // namespace NeuralNet
