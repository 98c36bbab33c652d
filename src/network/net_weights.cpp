/*
 * Brings loaded weights into the form the host pass reads: tower filters are transformed once, and
 * convolution biases are absorbed by the batch-norm means.
 */
#include "network/net_weights.h"

#include "network/cpu_forward.h"

namespace NeuralNet {

namespace {

// x + bias - mean equals x - (mean - bias), so mean 0.5 with bias 0.2 becomes 0.3 with 0. Folding
// again subtracts zero and changes nothing.
void fold(std::vector<float>& means, std::vector<float>& biases) {
    for (std::size_t j = 0; j < means.size() && j < biases.size(); ++j) {
        means[j] -= biases[j];
        biases[j] = 0.0f;
    }
}

}  // namespace

void fold_biases(NetWeightsRecord& weights) {
    for (std::size_t i = 0; i < weights.tower_bn_means.size() && i < weights.tower_biases.size(); ++i) {
        fold(weights.tower_bn_means[i], weights.tower_biases[i]);
    }
    fold(weights.policy_bn_means, weights.policy_biases);
    fold(weights.value_bn_means, weights.value_biases);
}

void prepare_weights(NetWeightsRecord& weights) {
    // The flag stops a second transform, which would take transformed data for 3x3 kernels.
    if (!weights.winograd) {
        for (std::size_t i = 0; i < weights.tower_filters.size(); ++i) {
            const int in = i == 0 ? INPUT_PLANES : weights.channels;
            weights.tower_filters[i] = transform_filters(weights.tower_filters[i], weights.channels, in);
        }
        weights.winograd = true;
    }
    fold_biases(weights);
}

}  // namespace NeuralNet
