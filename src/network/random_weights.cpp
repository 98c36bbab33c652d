/*
 * Produces pseudo-random network weights, as text in the weights file layout or directly as a
 * NetWeightsRecord. One generator walks the lines from 2 on, draws an integer for each value from
 * a range chosen by the line, and passes it to callbacks that format or store it. Seed and network
 * size alone fix these numbers, so both forms agree for the same shape.
 */
#include "network/random_weights.h"

#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace NeuralNet {

namespace {

// Whole ten-thousandths keep the text form exact with at most four decimals.
constexpr int UNITS = 10000;  // values are k / UNITS

class SplitMix {
public:
    explicit SplitMix(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Both ends are included: -1000 to 1000 spans 2001 values. hi must not be below lo.
    int in_range(int lo, int hi) {
        return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }

private:
    std::uint64_t state_;
};

struct Range {
    int lo;
    int hi;
};

// Uniform with the variance of a fan-in scaled initialisation, so that activations
// neither vanish nor explode through a deep tower.
Range fan_in(double inputs) {
    // A uniform range from -a to a has variance a * a / 3, so a = sqrt(3 / n) gives 1 / n. For 361
    // inputs a is about 0.0912 and k is 912. The minimum of 1 keeps the range from collapsing to
    // zero.
    const int k = std::max(1, static_cast<int>(std::lround(std::sqrt(3.0 / inputs) * UNITS)));
    return {-k, k};
}

constexpr Range SMALL{-UNITS / 10, UNITS / 10};
// From 0.5 to 1.5, so strictly positive: random_weights takes the reciprocal root of these.
constexpr Range VARIANCE{UNITS / 2, UNITS * 3 / 2};

Range line_range(int file_line, int filters, int blocks) {
    const int i = file_line - 2;
    const int tower_lines = 8 * blocks + 4;
    if (i < tower_lines) {
        switch (i % 4) {
            case 0:
                return fan_in(9.0 * (i == 0 ? INPUT_PLANES : filters));
            case 3:
                return VARIANCE;
            default:
                return SMALL;
        }
    }
    switch (i - tower_lines) {
        case 0:
            return fan_in(filters);
        case 3:
            return VARIANCE;
        case 4:
            return fan_in(POLICY_CHANNELS * NUM_INTERSECTIONS);
        case 6:
            return fan_in(filters);
        case 9:
            return VARIANCE;
        case 10:
            return fan_in(NUM_INTERSECTIONS);
        case 12:
            return fan_in(VALUE_HIDDEN);
        default:
            return SMALL;
    }
}

// Calls emit(file_line, k) for every value of the file in order.
template <typename Emit, typename EndLine>
void generate(const RandomNetShape& shape, Emit emit, EndLine end_line) {
    SplitMix rng(shape.seed);
    const int last_line = 19 + 8 * shape.blocks;
    for (int line = 2; line <= last_line; ++line) {
        const std::size_t count = expected_line_values(line, shape.filters, shape.blocks);
        const Range range = line_range(line, shape.filters, shape.blocks);
        for (std::size_t n = 0; n < count; ++n) {
            emit(line, n, rng.in_range(range.lo, range.hi));
        }
        end_line(line);
    }
}

void append_value(std::string& out, int k) {
    char text[16];
    char* p = text;
    // The sign is written separately because the integer part of -1250 is 0 and would lose it.
    if (k < 0) {
        *p++ = '-';
        k = -k;
    }
    p += std::snprintf(p, 8, "%d", k / UNITS);
    int fraction = k % UNITS;
    if (fraction != 0) {
        char digits[5] = {
            static_cast<char>('0' + fraction / 1000), static_cast<char>('0' + fraction / 100 % 10),
            static_cast<char>('0' + fraction / 10 % 10), static_cast<char>('0' + fraction % 10), 0};
        int length = 4;
        // Drops trailing zeros: -1250 becomes -0.125 and 15000 becomes 1.5. The fraction is
        // nonzero here, so the loop stops at a digit.
        while (digits[length - 1] == '0') {
            --length;
        }
        *p++ = '.';
        for (int d = 0; d < length; ++d) {
            *p++ = digits[d];
        }
    }
    out.append(text, p);
}

}  // namespace

// Calls sink once per line, newline included. The view points into a reused buffer, so sink must
// use or copy the text before it returns.
void write_random_weights(const RandomNetShape& shape, const std::function<void(std::string_view)>& sink) {
    std::string line = std::to_string(shape.version) + "\n";
    sink(line);
    line.clear();
    generate(
        shape,
        [&](int, std::size_t n, int k) {
            if (n != 0) {
                line += ' ';
            }
            append_value(line, k);
        },
        [&](int) {
            line += '\n';
            sink(line);
            line.clear();
        });
}

std::string random_weights_text(const RandomNetShape& shape) {
    std::string text;
    write_random_weights(shape, [&](std::string_view piece) { text.append(piece); });
    return text;
}

bool write_random_weights_file(const std::string& path, const RandomNetShape& shape, bool gzip) {
    bool ok = true;
    if (gzip) {
        gzFile file = gzopen(path.c_str(), "wb6");
        if (!file) {
            return false;
        }
        write_random_weights(shape, [&](std::string_view piece) {
            // gzwrite also returns 0 for zero bytes, so empty pieces are not taken for errors.
            // After a failure the rest is still generated but no longer written.
            if (ok && !piece.empty() &&
                gzwrite(file, piece.data(), static_cast<unsigned>(piece.size())) <= 0) {
                ok = false;
            }
        });
        // The close stands first so that it runs even after a failed write. Its result counts too,
        // since buffered data may be written only then.
        return gzclose(file) == Z_OK && ok;
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    write_random_weights(shape, [&](std::string_view piece) {
        if (ok && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
            ok = false;
        }
    });
    return std::fclose(file) == 0 && ok;
}

// Filters stay in file order and biases unfolded, so prepare_weights must still run before a host
// pass.
NetWeightsRecord random_weights(const RandomNetShape& shape) {
    NetWeightsRecord w;
    w.format_version = shape.version;
    w.channels = shape.filters;
    w.blocks = shape.blocks;
    const int tower_lines = 8 * shape.blocks + 4;
    std::vector<float> values;
    auto store = [&](int file_line) {
        const int i = file_line - 2;
        const bool variance = i < tower_lines ? i % 4 == 3 : (i - tower_lines == 3 || i - tower_lines == 9);
        if (variance) {
            for (float& v : values) {
                // The file holds variances but the record holds scales: 0.5 becomes about 1.41.
                v = 1.0f / std::sqrt(v + BN_EPSILON);
            }
        }
        if (i < tower_lines) {
            auto& list = i % 4 == 0   ? w.tower_filters
                         : i % 4 == 1 ? w.tower_biases
                         : i % 4 == 2 ? w.tower_bn_means
                                      : w.tower_bn_scales;
            list.push_back(values);
        } else {
            // The order must match the head's lines, since h is the line's offset after the tower.
            // Offset 13, the value output bias, is a single float and is stored separately.
            std::vector<float>* head[] = {
                &w.policy_filters,    &w.policy_biases,        &w.policy_bn_means,
                &w.policy_bn_scales,  &w.policy_dense_weights, &w.policy_dense_biases,
                &w.value_filters,     &w.value_biases,         &w.value_bn_means,
                &w.value_bn_scales,   &w.value_hidden_weights, &w.value_hidden_biases,
                &w.value_out_weights,
            };
            const int h = i - tower_lines;
            if (h < 13) {
                *head[h] = values;
            } else {
                w.value_out_bias = values.at(0);
            }
        }
        values.clear();
    };
    generate(
        shape, [&](int, std::size_t, int k) { values.push_back(static_cast<float>(k) / UNITS); }, store);
    return w;
}

}  // namespace NeuralNet
