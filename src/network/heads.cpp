/*
 * Turns the raw convolution outputs of both heads into one NetResult. Each head is shifted and
 * scaled, clipped at zero and fed to a dense layer through BLAS. The policy then ends in a softmax
 * written back through the symmetry table, the value in a second small layer and a tanh.
 */
#include "network/heads.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "network/input_planes.h"

namespace NeuralNet {

NetResult finish_heads(const std::vector<float>& policy_out, const std::vector<float>& value_out,
                       int symmetry, const NetWeightsRecord& weights, float temperature) {
    constexpr int POLICY_INPUTS = POLICY_CHANNELS * NUM_INTERSECTIONS;
    if (policy_out.size() != static_cast<std::size_t>(POLICY_INPUTS) ||
        value_out.size() != static_cast<std::size_t>(NUM_INTERSECTIONS) || symmetry < 0 ||
        symmetry >= NUM_SYMMETRIES) {
        throw std::invalid_argument("finish_heads: wrong head output sizes or symmetry");
    }
    if (weights.policy_dense_weights.size() != static_cast<std::size_t>(POLICY_OUTPUTS) * POLICY_INPUTS ||
        weights.value_hidden_weights.size() != static_cast<std::size_t>(VALUE_HIDDEN) * NUM_INTERSECTIONS) {
        throw std::logic_error("finish_heads needs loaded weights");
    }

    std::vector<float> q(POLICY_INPUTS);
    for (int c = 0; c < POLICY_CHANNELS; ++c) {
        const float mean = weights.policy_bn_means[c];
        const float scale = weights.policy_bn_scales[c];
        for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
            q[c * NUM_INTERSECTIONS + i] =
                std::max(0.0f, (policy_out[c * NUM_INTERSECTIONS + i] - mean) * scale);
        }
    }
    // Starts as a copy of the biases: with beta 1 the product is added to what the vector already
    // holds.
    std::vector<float> logits(weights.policy_dense_biases);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, POLICY_OUTPUTS, POLICY_INPUTS, 1.0f,
                weights.policy_dense_weights.data(), POLICY_INPUTS, q.data(), 1, 1.0f, logits.data(), 1);

    // Subtracting the largest logit makes the top exponent 0, so at a positive temperature exp
    // cannot overflow, and the quotients stay the same. Logits 2 and 0 end as about 0.88 and 0.12
    // at temperature 1, and as 0.73 and 0.27 at temperature 2.
    const float largest = *std::max_element(logits.begin(), logits.end());
    float sum = 0.0f;
    for (float& l : logits) {
        l = std::exp((l - largest) / temperature);
        sum += l;
    }
    NetResult result;
    const SymmetryTableRecord::Map& map = SymmetryTable[symmetry];
    for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
        // Input i was read from board point map[i], so output i belongs to that point. Under
        // symmetry 1, output 0 goes to point 342, the start of row 18.
        result.priors[map[i]] = logits[i] / sum;
    }
    result.pass_prior = logits[NUM_INTERSECTIONS] / sum;

    std::vector<float> w(NUM_INTERSECTIONS);
    const float mean = weights.value_bn_means[0];
    const float scale = weights.value_bn_scales[0];
    for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
        w[i] = std::max(0.0f, (value_out[i] - mean) * scale);
    }
    std::vector<float> hidden(weights.value_hidden_biases);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, VALUE_HIDDEN, NUM_INTERSECTIONS, 1.0f,
                weights.value_hidden_weights.data(), NUM_INTERSECTIONS, w.data(), 1, 1.0f, hidden.data(), 1);
    float o = weights.value_out_bias;
    for (int j = 0; j < VALUE_HIDDEN; ++j) {
        o += weights.value_out_weights[j] * std::max(0.0f, hidden[j]);
    }
    // Maps tanh's range of -1 to 1 onto 0 to 1, so an output of 0 means 0.5.
    result.winrate = (std::tanh(o) + 1.0f) * 0.5f;
    return result;
}

}  // namespace NeuralNet
