// The parameters of the policy/value network: filled once by the loader at start-up,
// prepared (biases folded, tower filters Winograd-transformed) and read-only afterwards.
#pragma once

#include <cstddef>
#include <vector>

#include "board/board_geometry.h"

constexpr int INPUT_PLANES = 18;
constexpr int POLICY_CHANNELS = 2;
constexpr int POLICY_OUTPUTS = NUM_INTERSECTIONS + 1;  // every point and the pass
constexpr int VALUE_HIDDEN = 256;
// Variance to scale: 1 / sqrt(variance + BN_EPSILON).
constexpr float BN_EPSILON = 1e-5f;

struct NetWeightsRecord {
    int format_version = 0;  // 1 or 2; 2 means the value head speaks for black
    int channels = 0;        // F, filters of every 3x3 convolution
    int blocks = 0;          // B, residual blocks of two convolutions each
    // True once the tower filters hold Winograd transforms instead of file-order kernels.
    bool winograd = false;

    // 2B + 1 entries: the input convolution, then two per block. Filters are
    // out x in x 3 x 3 as read, 16 x in x out after NeuralNet::transform_filters.
    std::vector<std::vector<float>> tower_filters;
    std::vector<std::vector<float>> tower_biases;
    std::vector<std::vector<float>> tower_bn_means;
    std::vector<std::vector<float>> tower_bn_scales;

    std::vector<float> policy_filters;        // 2 x F
    std::vector<float> policy_biases;         // 2
    std::vector<float> policy_bn_means;       // 2
    std::vector<float> policy_bn_scales;      // 2
    std::vector<float> policy_dense_weights;  // 362 x 722, row major
    std::vector<float> policy_dense_biases;   // 362

    std::vector<float> value_filters;         // F
    std::vector<float> value_biases;          // 1
    std::vector<float> value_bn_means;        // 1
    std::vector<float> value_bn_scales;       // 1
    std::vector<float> value_hidden_weights;  // 256 x 361, row major
    std::vector<float> value_hidden_biases;   // 256
    std::vector<float> value_out_weights;     // 256
    float value_out_bias = 0.0f;
};

// The process-wide network.
extern NetWeightsRecord NetWeights;

namespace NeuralNet {

// Number of values the given line of a weights file must hold (line counted from 1,
// the version line being line 1) for a network of the given size.
std::size_t expected_line_values(int file_line, int channels, int blocks);

// Moves each convolution bias into its batch-norm mean (mean - bias) and zeroes the
// bias; normalising without the bias then gives the same output.
void fold_biases(NetWeightsRecord& weights = NetWeights);

// Everything start-up does to freshly loaded weights before the host pass can use
// them: Winograd-transform every tower convolution, then fold the biases.
void prepare_weights(NetWeightsRecord& weights = NetWeights);

}  // namespace NeuralNet
