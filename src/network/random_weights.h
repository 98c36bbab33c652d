// Networks of any size with seeded random weights, for tests, benchmarks and the
// make_random_net tool. Every value is a multiple of 1/10000 so that the text form
// is short and reads back exactly as the value in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "network/net_weights.h"

namespace NeuralNet {

struct RandomNetShape {
    int blocks = 0;
    int filters = 8;
    int version = 1;
    std::uint64_t seed = 1;
};

// Produces the file text line by line (each piece ends in a newline).
void write_random_weights(const RandomNetShape& shape, const std::function<void(std::string_view)>& sink);
std::string random_weights_text(const RandomNetShape& shape);
// Writes the file, gzip-compressed or plain; false when it cannot be written.
bool write_random_weights_file(const std::string& path, const RandomNetShape& shape, bool gzip);

// The same network directly in memory, as the loader would leave it (not prepared).
NetWeightsRecord random_weights(const RandomNetShape& shape);

}  // namespace NeuralNet
