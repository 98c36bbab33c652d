// Finishing the policy and value heads on the host: batch norm, the fully connected
// layers, softmax and tanh, with the board symmetry undone.
#pragma once

#include <vector>

#include "network/net_result.h"
#include "network/net_weights.h"

namespace NeuralNet {

// policy_out: 2 x 361 and value_out: 361 raw head convolution outputs computed under
// the given symmetry. The winrate is the value head's view; turning a version 2
// (black's) winrate into the side to move's is left to the caller. The policy's
// softmax runs at the given temperature.
NetResult finish_heads(const std::vector<float>& policy_out, const std::vector<float>& value_out,
                       int symmetry, const NetWeightsRecord& weights = NetWeights, float temperature = 1.0f);

}  // namespace NeuralNet
