// Reads the network's text weights file (plain or gzip-compressed) into NetWeights,
// working out filters and blocks from the file itself.
#pragma once

#include <istream>
#include <string>
#include <utility>

#include "network/net_weights.h"

namespace NeuralNet {

// The largest network the loader accepts; a file claiming more is refused before its
// values are read, so that memory stays bounded by a network that can exist.
constexpr int MAX_CHANNELS = 512;
constexpr int MAX_BLOCKS = 80;

// Loads the weights file at path into NetWeights. Returns (channels, blocks), or (0, 0)
// after printing the reason; on failure NetWeights is left empty.
std::pair<int, int> read_weights_file(const std::string& path);
// The same for any path and record.
std::pair<int, int> read_weights_file(const char* path, NetWeightsRecord& weights);

// Parses the lines after the version line; the stream must be seekable, as the
// text is scanned twice. weights.format_version must already be set. Values that are
// not finite and negative variances are refused with the line they are on. On failure
// the record is cleared (except for its version) and (0, 0) is returned.
std::pair<int, int> parse_weights(std::istream& text);
std::pair<int, int> parse_weights(std::istream& text, NetWeightsRecord& weights);

}  // namespace NeuralNet
