#include "network/cpu_forward.h"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "board/board_geometry.h"

namespace {

constexpr int PADDED_SIDE = 2 * WINOGRAD_TILES_PER_SIDE + 2;  // 22: a zero border, 19 points, two zeros

}  // namespace

void CpuForward::transform_input(const float* map, int in, float* v) {
    std::array<float, PADDED_SIDE * PADDED_SIDE> padded{};
    const std::size_t plane_stride = static_cast<std::size_t>(in) * WINOGRAD_TILES;
    for (int c = 0; c < in; ++c) {
        const float* channel = map + static_cast<std::size_t>(c) * NUM_INTERSECTIONS;
        for (int y = 0; y < BOARD_SIZE; ++y) {
            std::copy(channel + y * BOARD_SIZE, channel + (y + 1) * BOARD_SIZE,
                      padded.begin() + (y + 1) * PADDED_SIDE + 1);
        }
        float* out = v + static_cast<std::size_t>(c) * WINOGRAD_TILES;
        for (int ty = 0; ty < WINOGRAD_TILES_PER_SIDE; ++ty) {
            for (int tx = 0; tx < WINOGRAD_TILES_PER_SIDE; ++tx) {
                const float* d = padded.data() + 2 * ty * PADDED_SIDE + 2 * tx;
                // Rows of B^T d: d0 - d2, d1 + d2, d2 - d1, d1 - d3.
                float rows[4][4];
                for (int j = 0; j < 4; ++j) {
                    const float d0 = d[j];
                    const float d1 = d[PADDED_SIDE + j];
                    const float d2 = d[2 * PADDED_SIDE + j];
                    const float d3 = d[3 * PADDED_SIDE + j];
                    rows[0][j] = d0 - d2;
                    rows[1][j] = d1 + d2;
                    rows[2][j] = d2 - d1;
                    rows[3][j] = d1 - d3;
                }
                const int t = ty * WINOGRAD_TILES_PER_SIDE + tx;
                for (int xi = 0; xi < 4; ++xi) {
                    const float* x = rows[xi];
                    const float values[4] = {x[0] - x[2], x[1] + x[2], x[2] - x[1], x[1] - x[3]};
                    for (int nu = 0; nu < 4; ++nu) {
                        out[(4 * xi + nu) * plane_stride + t] = values[nu];
                    }
                }
            }
        }
    }
}

void CpuForward::multiply_tiles(const float* u, const float* v, int in, int out, float* m) {
    const std::size_t u_stride = static_cast<std::size_t>(in) * out;
    const std::size_t v_stride = static_cast<std::size_t>(in) * WINOGRAD_TILES;
    const std::size_t m_stride = static_cast<std::size_t>(out) * WINOGRAD_TILES;
    for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
        cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, out, WINOGRAD_TILES, in, 1.0f, u + k * u_stride,
                    out, v + k * v_stride, WINOGRAD_TILES, 0.0f, m + k * m_stride, WINOGRAD_TILES);
    }
}

void CpuForward::transform_output(const float* m, int out, float* map) {
    const std::size_t stride = static_cast<std::size_t>(out) * WINOGRAD_TILES;
    for (int o = 0; o < out; ++o) {
        float* channel = map + static_cast<std::size_t>(o) * NUM_INTERSECTIONS;
        const float* base = m + static_cast<std::size_t>(o) * WINOGRAD_TILES;
        for (int ty = 0; ty < WINOGRAD_TILES_PER_SIDE; ++ty) {
            for (int tx = 0; tx < WINOGRAD_TILES_PER_SIDE; ++tx) {
                const int t = ty * WINOGRAD_TILES_PER_SIDE + tx;
                float e[4][4];
                for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
                    e[k / 4][k % 4] = base[k * stride + t];
                }
                // A^T e: rows r0 + r1 + r2 and r1 - r2 - r3, then the same on the columns.
                float a[2][4];
                for (int j = 0; j < 4; ++j) {
                    a[0][j] = e[0][j] + e[1][j] + e[2][j];
                    a[1][j] = e[1][j] - e[2][j] - e[3][j];
                }
                const float y[2][2] = {{a[0][0] + a[0][1] + a[0][2], a[0][1] - a[0][2] - a[0][3]},
                                       {a[1][0] + a[1][1] + a[1][2], a[1][1] - a[1][2] - a[1][3]}};
                for (int i = 0; i < 2; ++i) {
                    const int row = 2 * ty + i;
                    if (row >= BOARD_SIZE) {
                        break;
                    }
                    for (int j = 0; j < 2; ++j) {
                        const int column = 2 * tx + j;
                        if (column < BOARD_SIZE) {
                            channel[row * BOARD_SIZE + column] = y[i][j];
                        }
                    }
                }
            }
        }
    }
}

void CpuForward::apply_batchnorm(int channels, float* map, const float* means, const float* scales,
                                 const float* residual) {
    for (int c = 0; c < channels; ++c) {
        const float mean = means[c];
        const float scale = scales[c];
        float* channel = map + static_cast<std::size_t>(c) * NUM_INTERSECTIONS;
        if (residual) {
            const float* res = residual + static_cast<std::size_t>(c) * NUM_INTERSECTIONS;
            for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
                channel[i] = std::max(0.0f, (channel[i] - mean) * scale + res[i]);
            }
        } else {
            for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
                channel[i] = std::max(0.0f, (channel[i] - mean) * scale);
            }
        }
    }
}

void CpuForward::pointwise_conv(const float* map, const std::vector<float>& filters,
                                const std::vector<float>& biases, float* out) {
    const int outputs = static_cast<int>(biases.size());
    if (outputs == 0) {
        return;
    }
    const int in = static_cast<int>(filters.size() / biases.size());
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, outputs, NUM_INTERSECTIONS, in, 1.0f,
                filters.data(), in, map, NUM_INTERSECTIONS, 0.0f, out, NUM_INTERSECTIONS);
    for (int o = 0; o < outputs; ++o) {
        float* channel = out + static_cast<std::size_t>(o) * NUM_INTERSECTIONS;
        for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
            channel[i] += biases[o];
        }
    }
}

void CpuForward::run(const std::vector<float>& input, std::vector<float>& policy_out,
                     std::vector<float>& value_out, const NetWeightsRecord& weights) {
    if (!weights.winograd || weights.tower_filters.empty() || weights.tower_biases.empty()) {
        throw std::logic_error("CpuForward::run needs loaded and prepared weights");
    }
    if (input.size() != static_cast<std::size_t>(INPUT_PLANES) * NUM_INTERSECTIONS) {
        throw std::invalid_argument("CpuForward::run takes 18 x 361 input values");
    }
    const int out = static_cast<int>(weights.tower_biases[0].size());
    const std::size_t map_size = static_cast<std::size_t>(out) * NUM_INTERSECTIONS;
    const std::size_t tile_values = static_cast<std::size_t>(WINOGRAD_ALPHA) * WINOGRAD_TILES;
    std::vector<float> x(map_size), y(map_size), residual(map_size);
    std::vector<float> v(static_cast<std::size_t>(std::max(out, INPUT_PLANES)) * tile_values);
    std::vector<float> m(static_cast<std::size_t>(out) * tile_values);

    auto convolve = [&](const float* from, std::size_t layer, float* to) {
        const std::vector<float>& u = weights.tower_filters[layer];
        const int in = static_cast<int>(u.size() / (static_cast<std::size_t>(WINOGRAD_ALPHA) * out));
        transform_input(from, in, v.data());
        multiply_tiles(u.data(), v.data(), in, out, m.data());
        transform_output(m.data(), out, to);
    };
    auto normalise = [&](std::size_t layer, float* map, const float* res) {
        apply_batchnorm(out, map, weights.tower_bn_means[layer].data(), weights.tower_bn_scales[layer].data(),
                        res);
    };

    convolve(input.data(), 0, x.data());
    normalise(0, x.data(), nullptr);
    for (std::size_t first = 1; first + 1 < weights.tower_filters.size(); first += 2) {
        std::swap(x, residual);
        convolve(residual.data(), first, y.data());
        normalise(first, y.data(), nullptr);
        convolve(y.data(), first + 1, x.data());
        normalise(first + 1, x.data(), residual.data());
    }

    policy_out.resize(static_cast<std::size_t>(POLICY_CHANNELS) * NUM_INTERSECTIONS);
    value_out.resize(NUM_INTERSECTIONS);
    pointwise_conv(x.data(), weights.policy_filters, weights.policy_biases, policy_out.data());
    pointwise_conv(x.data(), weights.value_filters, weights.value_biases, value_out.data());
}

namespace NeuralNet {

std::vector<float> transform_filters(const std::vector<float>& filters, int out, int in) {
    static constexpr float G[4][3] = {
        {1.0f, 0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {0.0f, 0.0f, 1.0f}};
    if (out < 0 || in < 0 || filters.size() != static_cast<std::size_t>(9) * in * out) {
        throw std::invalid_argument("transform_filters: filter count is not out x in x 3 x 3");
    }
    std::vector<float> u(static_cast<std::size_t>(WINOGRAD_ALPHA) * in * out);
    for (int o = 0; o < out; ++o) {
        for (int c = 0; c < in; ++c) {
            const float* g = filters.data() + (static_cast<std::size_t>(o) * in + c) * 9;
            float gg[4][3];  // G g
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 3; ++j) {
                    gg[i][j] = G[i][0] * g[j] + G[i][1] * g[3 + j] + G[i][2] * g[6 + j];
                }
            }
            for (int xi = 0; xi < 4; ++xi) {
                for (int nu = 0; nu < 4; ++nu) {
                    const float value = gg[xi][0] * G[nu][0] + gg[xi][1] * G[nu][1] + gg[xi][2] * G[nu][2];
                    u[((static_cast<std::size_t>(4 * xi + nu)) * in + c) * out + o] = value;
                }
            }
        }
    }
    return u;
}

std::vector<float> pad_filters(const std::vector<float>& u, int out, int in, int out_pad, int in_pad) {
    if (out < 0 || in < 0 || out_pad < out || in_pad < in ||
        u.size() != static_cast<std::size_t>(WINOGRAD_ALPHA) * in * out) {
        throw std::invalid_argument("pad_filters: sizes do not fit the transformed filters");
    }
    std::vector<float> padded(static_cast<std::size_t>(WINOGRAD_ALPHA) * in_pad * out_pad, 0.0f);
    for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
        for (int c = 0; c < in; ++c) {
            const float* from = u.data() + (static_cast<std::size_t>(k) * in + c) * out;
            std::copy(from, from + out,
                      padded.begin() + (static_cast<std::size_t>(k) * in_pad + c) * out_pad);
        }
    }
    return padded;
}

}  // namespace NeuralNet
