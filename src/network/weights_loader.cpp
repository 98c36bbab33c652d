#include "network/weights_loader.h"

#include <zlib.h>

#include <boost/spirit/home/x3.hpp>
#include <cmath>
#include <limits>
#include <sstream>
#include <streambuf>
#include <string>

#include "core/console.h"
#include "core/settings.h"

NetWeightsRecord NetWeights;

namespace {

constexpr int GZ_BLOCK = 65536;
// Lines after the version line of a network without residual blocks.
constexpr int FIXED_LINES = 18;
constexpr int LINES_PER_BLOCK = 8;

// A read-only, seekable view of text already in memory, so that the (large)
// decompressed file is scanned twice without being copied into a string stream.
class MemoryBuffer : public std::streambuf {
public:
    MemoryBuffer(const char* data, std::size_t size) {
        char* base = const_cast<char*>(data);
        setg(base, base, base + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) {
            return pos_type(off_type(-1));
        }
        off_type base = 0;
        if (dir == std::ios_base::cur) {
            base = gptr() - eback();
        } else if (dir == std::ios_base::end) {
            base = egptr() - eback();
        }
        const off_type target = base + off;
        if (target < 0 || target > egptr() - eback()) {
            return pos_type(off_type(-1));
        }
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

int count_tokens(const std::string& line) {
    int tokens = 0;
    bool in_token = false;
    for (const char ch : line) {
        const bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
        if (!space && !in_token) {
            ++tokens;
        }
        in_token = !space;
    }
    return tokens;
}

// The float syntax of the file: optional sign, digits with optional fraction and
// exponent, or nan / inf / infinity in any case, separated by white space.
bool parse_float_line(const std::string& line, std::vector<float>& values) {
    namespace x3 = boost::spirit::x3;
    auto first = line.begin();
    const auto last = line.end();
    const bool ok = x3::phrase_parse(first, last, *x3::float_, x3::space, values);
    return ok && first == last;
}

void to_scales(std::vector<float>& variances) {
    for (float& v : variances) {
        v = 1.0f / std::sqrt(v + BN_EPSILON);
    }
}

// Where line i (0 = the line after the version) of a network with B blocks is stored.
std::vector<float>& line_target(NetWeightsRecord& w, int i, int blocks) {
    const int tower_lines = LINES_PER_BLOCK * blocks + 4;
    if (i < tower_lines) {
        switch (i % 4) {
            case 0:
                return w.tower_filters.emplace_back();
            case 1:
                return w.tower_biases.emplace_back();
            case 2:
                return w.tower_bn_means.emplace_back();
            default:
                return w.tower_bn_scales.emplace_back();
        }
    }
    static std::vector<float> NetWeightsRecord::*const HEAD[] = {
        &NetWeightsRecord::policy_filters,       &NetWeightsRecord::policy_biases,
        &NetWeightsRecord::policy_bn_means,      &NetWeightsRecord::policy_bn_scales,
        &NetWeightsRecord::policy_dense_weights, &NetWeightsRecord::policy_dense_biases,
        &NetWeightsRecord::value_filters,        &NetWeightsRecord::value_biases,
        &NetWeightsRecord::value_bn_means,       &NetWeightsRecord::value_bn_scales,
        &NetWeightsRecord::value_hidden_weights, &NetWeightsRecord::value_hidden_biases,
        &NetWeightsRecord::value_out_weights,
    };
    return w.*HEAD[i - tower_lines];
}

bool is_variance_line(int i, int blocks) {
    const int tower_lines = LINES_PER_BLOCK * blocks + 4;
    if (i < tower_lines) {
        return i % 4 == 3;
    }
    return i == tower_lines + 3 || i == tower_lines + 9;
}

}  // namespace

namespace NeuralNet {

std::size_t expected_line_values(int file_line, int channels, int blocks) {
    const std::size_t f = static_cast<std::size_t>(channels);
    const int i = file_line - 2;
    const int tower_lines = LINES_PER_BLOCK * blocks + 4;
    if (i < 0) {
        return 0;
    }
    if (i < tower_lines) {
        if (i % 4 != 0) {
            return f;
        }
        return i == 0 ? 9 * INPUT_PLANES * f : 9 * f * f;
    }
    const std::size_t head[] = {
        POLICY_CHANNELS * f,
        POLICY_CHANNELS,
        POLICY_CHANNELS,
        POLICY_CHANNELS,
        std::size_t{POLICY_OUTPUTS} * POLICY_CHANNELS * NUM_INTERSECTIONS,
        POLICY_OUTPUTS,
        f,
        1,
        1,
        1,
        std::size_t{VALUE_HIDDEN} * NUM_INTERSECTIONS,
        VALUE_HIDDEN,
        VALUE_HIDDEN,
        1,
    };
    const int h = i - tower_lines;
    return h < static_cast<int>(std::size(head)) ? head[h] : 0;
}

std::pair<int, int> parse_weights(std::istream& text) {
    return parse_weights(text, NetWeights);
}

std::pair<int, int> parse_weights(std::istream& text, NetWeightsRecord& weights) {
    const int version = weights.format_version;
    weights = NetWeightsRecord{};
    weights.format_version = version;

    diag_printf("Detecting residual layers...");
    diag_printf("v%d...", version);

    const std::streampos start = text.tellg();
    long long lines = 0;
    int channels = 0;
    std::string line;
    while (text.peek() != std::char_traits<char>::eof()) {
        if (lines == 1) {
            std::getline(text, line);
            channels = count_tokens(line);
        } else {
            text.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        }
        ++lines;
    }
    diag_printf("%d channels...", channels);

    if (lines < FIXED_LINES || (lines - FIXED_LINES) % LINES_PER_BLOCK != 0) {
        diag_printf("\nInconsistent number of weights in the file.\n");
        return {0, 0};
    }
    const long long block_count = (lines - FIXED_LINES) / LINES_PER_BLOCK;
    if (block_count > std::numeric_limits<int>::max() / (2 * LINES_PER_BLOCK)) {
        diag_printf("\nInconsistent number of weights in the file.\n");
        return {0, 0};
    }
    const int blocks = static_cast<int>(block_count);
    diag_printf("%d blocks.\n", blocks);
    if (channels == 0) {
        diag_printf("\nThe weights file has no filters (line 3 is empty).\n");
        return {0, 0};
    }

    text.clear();
    text.seekg(start);
    NetWeightsRecord loaded;
    loaded.format_version = version;
    loaded.channels = channels;
    loaded.blocks = blocks;
    std::vector<float> values;
    for (int i = 0; i < static_cast<int>(lines); ++i) {
        std::getline(text, line);
        const int file_line = i + 2;
        const std::size_t expected = expected_line_values(file_line, channels, blocks);
        values.clear();
        values.reserve(expected);
        if (!parse_float_line(line, values)) {
            diag_printf("\nFailed to parse weight file. Error on line %d.\n", file_line);
            return {0, 0};
        }
        if (values.size() != expected) {
            diag_printf("\nWrong number of weights on line %d: expected %zu, found %zu.\n", file_line,
                        expected, values.size());
            return {0, 0};
        }
        if (is_variance_line(i, blocks)) {
            to_scales(values);
        }
        if (i == static_cast<int>(lines) - 1) {
            loaded.value_out_bias = values[0];
        } else {
            line_target(loaded, i, blocks) = values;
        }
    }
    weights = std::move(loaded);
    return {channels, blocks};
}

std::pair<int, int> read_weights_file() {
    return read_weights_file(Settings.weights.c_str(), NetWeights);
}

std::pair<int, int> read_weights_file(const char* path, NetWeightsRecord& weights) {
    weights = NetWeightsRecord{};
    gzFile file = gzopen(path, "rb");
    if (!file) {
        diag_printf("Could not open weights file: %s\n", path);
        return {0, 0};
    }
    std::string buffer;
    std::vector<char> block(GZ_BLOCK);
    while (true) {
        const int got = gzread(file, block.data(), GZ_BLOCK);
        if (got < 0) {
            diag_printf("Failed to decompress or read: %s\n", path);
            gzclose(file);
            return {0, 0};
        }
        if (got == 0) {
            break;
        }
        buffer.append(block.data(), static_cast<std::size_t>(got));
    }
    // gzread ends a truncated gzip stream with 0, as if it were complete, and only
    // records the unexpected end of input as an error.
    int gz_error = Z_OK;
    gzerror(file, &gz_error);
    if (gz_error != Z_OK) {
        diag_printf("Failed to decompress or read: %s\n", path);
        gzclose(file);
        return {0, 0};
    }
    gzclose(file);

    MemoryBuffer memory(buffer.data(), buffer.size());
    std::istream text(&memory);
    std::string first_line;
    if (!std::getline(text, first_line)) {
        return {0, 0};
    }
    std::istringstream version_text(first_line);
    int version = 0;
    if (!(version_text >> version) || (version != 1 && version != 2)) {
        diag_printf("Weights file is the wrong version.\n");
        return {0, 0};
    }
    weights.format_version = version;
    return parse_weights(text, weights);
}

}  // namespace NeuralNet
