#include "network/weights_loader.h"

#include <zlib.h>

#include <algorithm>
#include <boost/spirit/home/x3.hpp>
#include <cmath>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/console.h"

NetWeightsRecord NetWeights;

namespace {

constexpr int GZ_BLOCK = 65536;
// Lines after the version line of a network without residual blocks.
constexpr int FIXED_LINES = 18;
constexpr int LINES_PER_BLOCK = 8;
// Longer than any number a trainer writes; a longer token is not a number of this file.
constexpr std::size_t MAX_TOKEN = 256;
constexpr std::size_t MAX_VERSION_LINE = 256;
constexpr int EOF_CHAR = std::char_traits<char>::eof();

// The file is never held in memory as text: it is decompressed as it is scanned, so a
// file that lies about its size costs no more memory than the network it describes.
struct ReadFailure {};

class GzBuffer : public std::streambuf {
public:
    explicit GzBuffer(gzFile file) : file_(file), block_(GZ_BLOCK) {}

protected:
    int_type underflow() override {
        if (gptr() < egptr()) {
            return traits_type::to_int_type(*gptr());
        }
        offset_ += egptr() - eback();
        const int got = gzread(file_, block_.data(), GZ_BLOCK);
        if (got < 0) {
            throw ReadFailure{};
        }
        if (got == 0) {
            // gzread ends a truncated gzip stream with 0, as if it were complete, and only
            // records the unexpected end of input as an error.
            int gz_error = Z_OK;
            gzerror(file_, &gz_error);
            if (gz_error != Z_OK) {
                throw ReadFailure{};
            }
            setg(block_.data(), block_.data(), block_.data());
            return traits_type::eof();
        }
        setg(block_.data(), block_.data(), block_.data() + got);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (dir == std::ios_base::cur && off == 0 && (which & std::ios_base::in)) {
            return pos_type(offset_ + (gptr() - eback()));
        }
        return pos_type(off_type(-1));
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in) || gzseek(file_, static_cast<z_off_t>(pos), SEEK_SET) < 0) {
            return pos_type(off_type(-1));
        }
        offset_ = off_type(pos);
        setg(block_.data(), block_.data(), block_.data());
        return pos;
    }

private:
    gzFile file_;
    std::vector<char> block_;
    off_type offset_ = 0;  // stream position of eback()
};

bool is_space(int ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f';
}

// Reads one white-space separated token of the current line into `token` when given (at
// most MAX_TOKEN characters kept; `too_long` tells when more were there). Returns false
// at the end of the line (the line end is consumed) or of the input.
bool next_token(std::streambuf& in, std::string* token, bool& too_long) {
    int ch = in.sgetc();
    while (is_space(ch)) {
        ch = in.snextc();
    }
    if (ch == EOF_CHAR || ch == '\n') {
        if (ch == '\n') {
            in.sbumpc();
        }
        return false;
    }
    too_long = false;
    if (token == nullptr) {
        while (ch != EOF_CHAR && ch != '\n' && !is_space(ch)) {
            ch = in.snextc();
        }
        return true;
    }
    token->clear();
    while (ch != EOF_CHAR && ch != '\n' && !is_space(ch)) {
        if (token->size() < MAX_TOKEN) {
            token->push_back(static_cast<char>(ch));
        } else {
            too_long = true;
        }
        ch = in.snextc();
    }
    return true;
}

// Skips the rest of the current line, counting its tokens.
std::size_t skip_line(std::streambuf& in) {
    std::size_t count = 0;
    bool too_long = false;
    while (next_token(in, nullptr, too_long)) {
        ++count;
    }
    return count;
}

// The float syntax of the file: optional sign, digits with optional fraction and
// exponent, or nan / inf / infinity in any case.
bool parse_float(const std::string& token, float& value) {
    namespace x3 = boost::spirit::x3;
    auto first = token.begin();
    const auto last = token.end();
    return x3::parse(first, last, x3::float_, value) && first == last;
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

// The most values any line of a network with this many channels holds.
std::size_t longest_line(std::size_t channels) {
    return std::max({9 * INPUT_PLANES * channels, 9 * channels * channels,
                     std::size_t{POLICY_OUTPUTS} * POLICY_CHANNELS * NUM_INTERSECTIONS,
                     std::size_t{VALUE_HIDDEN} * NUM_INTERSECTIONS});
}

struct Shape {
    long long lines = 0;
    int channels = 0;
    bool refused = false;
};

// First pass: counts the lines and takes the filter count from line 3. It stops at the
// first line longer than any line of a network of the largest size, so a file that
// claims a huge network is refused without reading all of it.
Shape scan_shape(std::streambuf& in) {
    Shape shape;
    const long long max_lines = FIXED_LINES + static_cast<long long>(LINES_PER_BLOCK) * NeuralNet::MAX_BLOCKS;
    bool too_long = false;
    while (in.sgetc() != EOF_CHAR) {
        const int file_line = static_cast<int>(shape.lines) + 2;
        if (shape.lines == max_lines) {
            diag_printf("\nToo many lines for a network of at most %d residual blocks.\n",
                        NeuralNet::MAX_BLOCKS);
            shape.refused = true;
            return shape;
        }
        const bool channel_line = file_line == 3;
        const std::size_t longest = longest_line(file_line == 2 ? std::size_t{NeuralNet::MAX_CHANNELS}
                                                                : static_cast<std::size_t>(shape.channels));
        // Lines a little off are left to the second pass, which names their exact count.
        const std::size_t limit = channel_line ? std::size_t{NeuralNet::MAX_CHANNELS} : 2 * longest;
        std::size_t count = 0;
        while (next_token(in, nullptr, too_long)) {
            if (++count <= limit) {
                continue;
            }
            if (channel_line) {
                diag_printf("\nToo many channels on line 3: a network has at most %d.\n",
                            NeuralNet::MAX_CHANNELS);
            } else {
                diag_printf("\nToo many weights on line %d: no line of this network holds more than %zu.\n",
                            file_line, longest);
            }
            shape.refused = true;
            return shape;
        }
        if (channel_line) {
            shape.channels = static_cast<int>(count);
        }
        ++shape.lines;
    }
    return shape;
}

// Reads the values of one line into `values`, at most `expected` of them. Prints the
// reason and returns false on a token that is not a number, a value that is not finite,
// a negative variance, or a count other than `expected`.
bool read_line(std::streambuf& in, int file_line, std::size_t expected, bool variances,
               std::vector<float>& values) {
    values.clear();
    values.reserve(expected);
    std::string token;
    bool too_long = false;
    while (next_token(in, &token, too_long)) {
        float value = 0.0f;
        if (too_long || !parse_float(token, value)) {
            diag_printf("\nFailed to parse weight file. Error on line %d.\n", file_line);
            return false;
        }
        if (!std::isfinite(value)) {
            diag_printf("\nWeight \"%s\" on line %d is not a finite number.\n", token.c_str(), file_line);
            return false;
        }
        if (variances && value < 0.0f) {
            diag_printf("\nNegative variance \"%s\" on line %d.\n", token.c_str(), file_line);
            return false;
        }
        if (values.size() == expected) {
            diag_printf("\nWrong number of weights on line %d: expected %zu, found %zu.\n", file_line,
                        expected, expected + 1 + skip_line(in));
            return false;
        }
        values.push_back(value);
    }
    if (values.size() != expected) {
        diag_printf("\nWrong number of weights on line %d: expected %zu, found %zu.\n", file_line, expected,
                    values.size());
        return false;
    }
    return true;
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

    std::streambuf& in = *text.rdbuf();
    const std::streampos start = text.tellg();
    const Shape shape = scan_shape(in);
    if (shape.refused) {
        return {0, 0};
    }
    const int channels = shape.channels;
    diag_printf("%d channels...", channels);

    const long long lines = shape.lines;
    if (lines < FIXED_LINES || (lines - FIXED_LINES) % LINES_PER_BLOCK != 0) {
        diag_printf("\nInconsistent number of weights in the file.\n");
        return {0, 0};
    }
    const int blocks = static_cast<int>((lines - FIXED_LINES) / LINES_PER_BLOCK);
    diag_printf("%d blocks.\n", blocks);
    if (channels == 0) {
        diag_printf("\nThe weights file has no filters (line 3 is empty).\n");
        return {0, 0};
    }

    if (in.pubseekpos(start, std::ios_base::in) != start) {
        diag_printf("\nThe weights text cannot be read a second time.\n");
        return {0, 0};
    }
    NetWeightsRecord loaded;
    loaded.format_version = version;
    loaded.channels = channels;
    loaded.blocks = blocks;
    std::vector<float> values;
    for (int i = 0; i < static_cast<int>(lines); ++i) {
        const int file_line = i + 2;
        const bool variances = is_variance_line(i, blocks);
        if (!read_line(in, file_line, expected_line_values(file_line, channels, blocks), variances, values)) {
            return {0, 0};
        }
        if (variances) {
            for (float& v : values) {
                v = 1.0f / std::sqrt(v + BN_EPSILON);
            }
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

std::pair<int, int> read_weights_file(const std::string& path) {
    return read_weights_file(path.c_str(), NetWeights);
}

std::pair<int, int> read_weights_file(const char* path, NetWeightsRecord& weights) {
    weights = NetWeightsRecord{};
    gzFile file = gzopen(path, "rb");
    if (!file) {
        diag_printf("Could not open weights file: %s\n", path);
        return {0, 0};
    }
    GzBuffer buffer(file);
    std::istream text(&buffer);
    bool parsing = false;
    std::pair<int, int> shape{0, 0};
    try {
        if (buffer.sgetc() == EOF_CHAR) {
            gzclose(file);
            diag_printf("The weights file is empty: %s\n", path);
            return {0, 0};
        }
        std::string first_line;
        for (int ch = buffer.sbumpc(); ch != EOF_CHAR && ch != '\n'; ch = buffer.sbumpc()) {
            if (first_line.size() < MAX_VERSION_LINE) {
                first_line.push_back(static_cast<char>(ch));
            }
        }
        std::istringstream version_text(first_line);
        int version = 0;
        if (!(version_text >> version) || (version != 1 && version != 2)) {
            gzclose(file);
            diag_printf("Weights file is the wrong version.\n");
            return {0, 0};
        }
        weights.format_version = version;
        parsing = true;
        shape = parse_weights(text, weights);
    } catch (const ReadFailure&) {
        weights = NetWeightsRecord{};
        diag_printf("%sFailed to decompress or read: %s\n", parsing ? "\n" : "", path);
        shape = {0, 0};
    }
    gzclose(file);
    return shape;
}

}  // namespace NeuralNet
