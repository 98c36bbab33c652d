// Feeds arbitrary weights-file text to NeuralNet::parse_weights; whatever it accepts
// must have exactly the shapes the file table gives, hold only finite values, and run
// through the host pass and the heads. The head arrays are far longer than a fuzz input, so a line
// "#N value" stands for N copies of value: small networks stay within reach of the
// mutator while the parser still sees ordinary text. The seed corpus holds two small valid
// networks written that way, so that runs start on the accepting path.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "network/cpu_forward.h"
#include "network/heads.h"
#include "network/weights_loader.h"

namespace {

constexpr std::size_t MAX_INPUT = 1 << 16;
constexpr long MAX_EXPANDED = 1 << 20;

std::string expand(const std::string& input) {
    std::string text;
    std::istringstream lines(input);
    std::string line;
    long budget = MAX_EXPANDED;
    bool first = true;
    while (std::getline(lines, line)) {
        if (!first) {
            text += '\n';
        }
        first = false;
        if (line.size() > 1 && line[0] == '#') {
            const std::size_t space = line.find(' ');
            const long count = std::strtol(line.c_str() + 1, nullptr, 10);
            const std::string value = space == std::string::npos ? "0" : line.substr(space + 1, 24);
            if (count > 0 && count <= budget) {
                budget -= count;
                // By doubling: a loop per value made the expansion, not the parser, most
                // of the time of a run.
                text += value;
                std::string copies = " " + value;
                for (long left = count - 1; left > 0; left >>= 1) {
                    if (left & 1) {
                        text += copies;
                    }
                    if (left > 1) {
                        copies += copies;
                    }
                }
                continue;
            }
        }
        text += line;
    }
    if (!input.empty() && input.back() == '\n') {
        text += '\n';
    }
    return text;
}

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > MAX_INPUT) {
        return 0;
    }
    set_diagnostics_quiet(true);
    std::istringstream stream(expand(std::string(reinterpret_cast<const char*>(data), size)));
    std::string version_line;
    std::getline(stream, version_line);
    NetWeightsRecord w;
    w.format_version = version_line == "2" ? 2 : 1;
    const auto [channels, blocks] = NeuralNet::parse_weights(stream, w);
    if (channels == 0) {
        check(w.tower_filters.empty() && w.policy_dense_weights.empty());
        return 0;
    }
    // Every array has its size from the file table.
    const int lines = 18 + 8 * blocks;
    check(w.tower_filters.size() == static_cast<std::size_t>(2 * blocks + 1));
    for (int line = 2; line < 2 + 8 * blocks + 4; ++line) {
        const std::size_t i = static_cast<std::size_t>(line - 2) / 4;
        const auto& list = (line - 2) % 4 == 0   ? w.tower_filters
                           : (line - 2) % 4 == 1 ? w.tower_biases
                           : (line - 2) % 4 == 2 ? w.tower_bn_means
                                                 : w.tower_bn_scales;
        check(list.at(i).size() == NeuralNet::expected_line_values(line, channels, blocks));
    }
    check(w.policy_dense_weights.size() == NeuralNet::expected_line_values(lines - 8, channels, blocks));
    check(w.value_hidden_weights.size() == NeuralNet::expected_line_values(lines - 2, channels, blocks));
    check(w.value_out_weights.size() == 256);
    const auto finite = [](const std::vector<float>& values) {
        for (const float v : values) {
            check(std::isfinite(v));
        }
    };
    for (const auto* list : {&w.tower_filters, &w.tower_biases, &w.tower_bn_means, &w.tower_bn_scales}) {
        for (const auto& values : *list) {
            finite(values);
        }
    }
    for (const auto* values : {&w.policy_filters, &w.policy_biases, &w.policy_bn_means, &w.policy_bn_scales,
                               &w.policy_dense_weights, &w.policy_dense_biases, &w.value_filters,
                               &w.value_biases, &w.value_bn_means, &w.value_bn_scales,
                               &w.value_hidden_weights, &w.value_hidden_biases, &w.value_out_weights}) {
        finite(*values);
    }
    check(std::isfinite(w.value_out_bias));

    if (channels <= 32 && blocks <= 2) {
        NeuralNet::prepare_weights(w);
        std::vector<float> input(INPUT_PLANES * NUM_INTERSECTIONS, 1.0f), policy, value;
        CpuForward::run(input, policy, value, w);
        const NetResult result = NeuralNet::finish_heads(policy, value, static_cast<int>(size % 8), w);
        (void)result;
    }
    return 0;
}
