#include "network/cpu_forward.h"

#include <cblas.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "board/board_geometry.h"
#include "network/winograd_kernels.h"

namespace {

constexpr int PADDED_SIDE = 2 * WINOGRAD_TILES_PER_SIDE + 2;  // 22: a zero border, 19 points, two zeros

}  // namespace

void CpuForward::transform_input(const float* map, int in, float* v) {
    // Columns are kept split into even and odd ones so that every loop below runs
    // over consecutive floats. The 16 rows of one channel are gathered here and
    // copied out whole: writing 16 far-apart rows point by point aliases in the cache.
    constexpr int HALF = PADDED_SIDE / 2;  // 11
    alignas(64) float tiles[WINOGRAD_ALPHA][WINOGRAD_TILES];
    alignas(64) float even[PADDED_SIDE][HALF] = {};
    alignas(64) float odd[PADDED_SIDE][HALF] = {};
    alignas(64) float row_even[4][HALF];
    alignas(64) float row_odd[4][HALF];
    const std::size_t plane_stride = static_cast<std::size_t>(in) * WINOGRAD_TILES;
    for (int c = 0; c < in; ++c) {
        const float* channel = map + static_cast<std::size_t>(c) * NUM_INTERSECTIONS;
        // Board column x sits at padded column x + 1.
        for (int y = 0; y < BOARD_SIZE; ++y) {
            const float* line = channel + y * BOARD_SIZE;
            for (int h = 0; h < WINOGRAD_TILES_PER_SIDE; ++h) {
                odd[y + 1][h] = line[2 * h];  // x = 0, 2, ..., 18
            }
            for (int h = 0; h < WINOGRAD_TILES_PER_SIDE - 1; ++h) {
                even[y + 1][h + 1] = line[2 * h + 1];  // x = 1, 3, ..., 17
            }
        }
        for (int ty = 0; ty < WINOGRAD_TILES_PER_SIDE; ++ty) {
            // Rows of B^T d for the whole strip of tiles: d0 - d2, d1 + d2, d2 - d1, d1 - d3.
            auto combine = [ty](const float(*half)[HALF], float(*rows)[HALF]) {
                const float* d0 = half[2 * ty];
                const float* d1 = half[2 * ty + 1];
                const float* d2 = half[2 * ty + 2];
                const float* d3 = half[2 * ty + 3];
                for (int j = 0; j < HALF; ++j) {
                    rows[0][j] = d0[j] - d2[j];
                    rows[1][j] = d1[j] + d2[j];
                    rows[2][j] = d2[j] - d1[j];
                    rows[3][j] = d1[j] - d3[j];
                }
            };
            combine(even, row_even);
            combine(odd, row_odd);
            // The same combination along each row gives (B^T d B)[xi][nu]; the tile's
            // four columns are even[tx], odd[tx], even[tx + 1], odd[tx + 1].
            for (int xi = 0; xi < 4; ++xi) {
                const float* e = row_even[xi];
                const float* o = row_odd[xi];
                float* t0 = tiles[4 * xi + 0] + ty * WINOGRAD_TILES_PER_SIDE;
                float* t1 = tiles[4 * xi + 1] + ty * WINOGRAD_TILES_PER_SIDE;
                float* t2 = tiles[4 * xi + 2] + ty * WINOGRAD_TILES_PER_SIDE;
                float* t3 = tiles[4 * xi + 3] + ty * WINOGRAD_TILES_PER_SIDE;
                for (int tx = 0; tx < WINOGRAD_TILES_PER_SIDE; ++tx) {
                    t0[tx] = e[tx] - e[tx + 1];
                    t1[tx] = o[tx] + e[tx + 1];
                    t2[tx] = e[tx + 1] - o[tx];
                    t3[tx] = o[tx] - o[tx + 1];
                }
            }
        }
        float* out = v + static_cast<std::size_t>(c) * WINOGRAD_TILES;
        for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
            std::copy(tiles[k], tiles[k] + WINOGRAD_TILES, out + k * plane_stride);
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
    alignas(64) float e[WINOGRAD_ALPHA][WINOGRAD_TILES];
    alignas(64) float y[4][WINOGRAD_TILES];
    const std::size_t stride = static_cast<std::size_t>(out) * WINOGRAD_TILES;
    for (int o = 0; o < out; ++o) {
        const float* base = m + static_cast<std::size_t>(o) * WINOGRAD_TILES;
        for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
            std::copy(base + k * stride, base + k * stride + WINOGRAD_TILES, e[k]);
        }
        // Y = A^T e A for all tiles at once: rows r0 + r1 + r2 and r1 - r2 - r3, then
        // the same on the columns.
        for (int t = 0; t < WINOGRAD_TILES; ++t) {
            float a[2][4];
            for (int j = 0; j < 4; ++j) {
                a[0][j] = e[j][t] + e[4 + j][t] + e[8 + j][t];
                a[1][j] = e[4 + j][t] - e[8 + j][t] - e[12 + j][t];
            }
            y[0][t] = a[0][0] + a[0][1] + a[0][2];
            y[1][t] = a[0][1] - a[0][2] - a[0][3];
            y[2][t] = a[1][0] + a[1][1] + a[1][2];
            y[3][t] = a[1][1] - a[1][2] - a[1][3];
        }
        // The 20th row and column of the last tiles fall off the board.
        float* channel = map + static_cast<std::size_t>(o) * NUM_INTERSECTIONS;
        for (int row = 0; row < BOARD_SIZE; ++row) {
            const float* even = y[2 * (row & 1)] + (row / 2) * WINOGRAD_TILES_PER_SIDE;
            const float* odd = y[2 * (row & 1) + 1] + (row / 2) * WINOGRAD_TILES_PER_SIDE;
            float* point = channel + row * BOARD_SIZE;
            for (int tx = 0; tx < WINOGRAD_TILES_PER_SIDE - 1; ++tx) {
                point[2 * tx] = even[tx];
                point[2 * tx + 1] = odd[tx];
            }
            point[BOARD_SIZE - 1] = even[WINOGRAD_TILES_PER_SIDE - 1];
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

namespace {

// Buffers of one thread's passes, kept from pass to pass. M stays all zero between
// convolutions (the output transform clears what it reads), so the products add into
// it with beta 1 and BLAS never makes a separate pass to clear it.
struct Workspace {
    std::vector<float> x, y, z, v, m, zeros;
    int m_channels = 0;
};

Workspace& thread_workspace(int channels, int widest) {
    thread_local Workspace w;
    const std::size_t tile_values = static_cast<std::size_t>(WINOGRAD_ALPHA) * WINOGRAD_TILES;
    const std::size_t map_size = static_cast<std::size_t>(widest) * NUM_INTERSECTIONS;
    if (w.x.size() < map_size) {
        w.x.resize(map_size);
        w.y.resize(map_size);
        w.z.resize(map_size);
    }
    const std::size_t v_size = static_cast<std::size_t>(widest) * tile_values;
    if (w.v.size() < v_size) {
        w.v.resize(v_size);
    }
    if (w.m.size() < static_cast<std::size_t>(channels) * tile_values) {
        w.m.assign(static_cast<std::size_t>(channels) * tile_values, 0.0f);
    }
    if (w.zeros.size() < static_cast<std::size_t>(widest)) {
        w.zeros.assign(static_cast<std::size_t>(widest), 0.0f);
    }
    return w;
}

}  // namespace

void CpuForward::run(const std::vector<float>& input, std::vector<float>& policy_out,
                     std::vector<float>& value_out, const NetWeightsRecord& weights) {
    run(input, policy_out, value_out, weights, best_kernels());
}

void CpuForward::run(const std::vector<float>& input, std::vector<float>& policy_out,
                     std::vector<float>& value_out, const NetWeightsRecord& weights,
                     const WinogradKernels& kernels, LaneTeam* team) {
    if (!weights.winograd || weights.tower_filters.empty() || weights.tower_biases.empty()) {
        throw std::logic_error("CpuForward::run needs loaded and prepared weights");
    }
    if (input.size() != static_cast<std::size_t>(INPUT_PLANES) * NUM_INTERSECTIONS) {
        throw std::invalid_argument("CpuForward::run takes 18 x 361 input values");
    }
    const int out = static_cast<int>(weights.tower_biases[0].size());
    if (out < 1) {
        throw std::logic_error("CpuForward::run: a network without channels");
    }
    const std::size_t layers = weights.tower_filters.size();
    for (std::size_t layer = 0; layer < layers; ++layer) {
        const std::size_t in = layer == 0 ? INPUT_PLANES : out;
        if (weights.tower_filters[layer].size() != WINOGRAD_ALPHA * in * out ||
            weights.tower_bn_means[layer].size() != static_cast<std::size_t>(out) ||
            weights.tower_bn_scales[layer].size() != static_cast<std::size_t>(out)) {
            throw std::logic_error("CpuForward::run: tower layer sizes do not match the channels");
        }
    }
    if (weights.policy_filters.size() != weights.policy_biases.size() * out ||
        weights.value_filters.size() != weights.value_biases.size() * out) {
        throw std::logic_error("CpuForward::run: head filter sizes do not match the channels");
    }
    const int widest = std::max(out, INPUT_PLANES);
    Workspace& w = thread_workspace(out, widest);
    float* x = w.x.data();
    float* y = w.y.data();
    float* v = w.v.data();
    float* m = w.m.data();

    // The pass keeps its maps point-major; the 18 input planes are turned round first.
    for (int c = 0; c < INPUT_PLANES; ++c) {
        for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
            y[i * INPUT_PLANES + c] = input[static_cast<std::size_t>(c) * NUM_INTERSECTIONS + i];
        }
    }
    // Blocks come in pairs of convolutions after the input one; an odd one out is not run.
    const std::size_t final_layer = (layers - 1) - (layers - 1) % 2;
    // The 16 products of tiles first .. end - 1 with layer's filters, into M.
    const auto multiply = [&](std::size_t layer, int first, int end) {
        const int in = layer == 0 ? INPUT_PLANES : out;
        const float* u = weights.tower_filters[layer].data();
        // BLAS packs the filters at every call, a cost a share of the tiles does not divide;
        // the set's own products read them as they lie. One thread alone is as fast with
        // either, and larger networks run a little faster with BLAS.
        if (team != nullptr && team->lanes() > 1 && kernels.multiply != nullptr && out % 16 == 0) {
            kernels.multiply(v, in, u, out, m, first, end);
            return;
        }
        for (int k = 0; k < WINOGRAD_ALPHA; ++k) {
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, end - first, out, in, 1.0f,
                        v + (static_cast<std::size_t>(first) * WINOGRAD_ALPHA + k) * in, WINOGRAD_ALPHA * in,
                        u + static_cast<std::size_t>(k) * in * out, out, 1.0f,
                        m + (static_cast<std::size_t>(first) * WINOGRAD_ALPHA + k) * out,
                        WINOGRAD_ALPHA * out);
        }
    };

    if (team == nullptr || team->lanes() == 1) {
        kernels.transform_input(y, INPUT_PLANES, w.zeros.data(), v);
        // Products of the input (in V) with layer's filters, then into `to` with batch norm
        // and the optional residual; V then holds the next convolution's input unless last.
        const auto convolve = [&](std::size_t layer, const float* residual, float* to) {
            multiply(layer, 0, WINOGRAD_TILES);
            const bool last = layer == final_layer;
            kernels.transform_output(m, out, weights.tower_bn_means[layer].data(),
                                     weights.tower_bn_scales[layer].data(), residual, to, w.zeros.data(),
                                     last ? nullptr : v);
        };
        convolve(0, nullptr, x);
        for (std::size_t first = 1; first + 1 < layers; first += 2) {
            convolve(first, nullptr, y);
            // The block's second convolution may overwrite its first one's map: V holds it.
            convolve(first + 1, x, y);
            std::swap(x, y);
        }
    } else {
        // Each lane owns a share of the tiles through every step: input transform, products,
        // output transform. Only the input transform reads other lanes' points (a tile's
        // window overlaps its neighbours'), so one barrier per convolution orders it after
        // the output transform that wrote them. A map is never written while a lane may
        // still read it as the previous convolution's input: the block's second convolution
        // writes a third map. Sharing the 16 products by entry instead moves all of M and V
        // between cores at every convolution, which measured slower.
        float* z = w.z.data();
        const int lanes = team->lanes();
        float* result = nullptr;
        const std::function<void(int)> job = [&](int lane) {
            const int first = lane * WINOGRAD_TILES / lanes;
            const int end = (lane + 1) * WINOGRAD_TILES / lanes;
            const auto convolve = [&](std::size_t layer, const float* from, int channels,
                                      const float* residual, float* to) {
                kernels.transform_input_tiles(from, channels, w.zeros.data(), first, end, v);
                multiply(layer, first, end);
                kernels.transform_output_tiles(m, out, weights.tower_bn_means[layer].data(),
                                               weights.tower_bn_scales[layer].data(), residual, to, first,
                                               end);
                team->barrier();
            };
            float* block_in = x;
            float* mid = y;
            float* block_out = z;
            convolve(0, y, INPUT_PLANES, nullptr, block_in);
            for (std::size_t layer = 1; layer + 1 < layers; layer += 2) {
                convolve(layer, block_in, out, nullptr, mid);
                convolve(layer + 1, mid, out, block_in, block_out);
                std::swap(block_in, block_out);
            }
            if (lane == 0) {
                result = block_in;
            }
        };
        team->run(job);
        x = result;
    }

    policy_out.resize(static_cast<std::size_t>(POLICY_CHANNELS) * NUM_INTERSECTIONS);
    value_out.resize(NUM_INTERSECTIONS);
    const auto head = [&](const std::vector<float>& filters, const std::vector<float>& biases, float* to) {
        const int outputs = static_cast<int>(biases.size());
        if (outputs == 0) {
            return;
        }
        kernels.pointwise(x, out, filters.data(), outputs, to);
        for (int o = 0; o < outputs; ++o) {
            for (int i = 0; i < NUM_INTERSECTIONS; ++i) {
                to[o * NUM_INTERSECTIONS + i] += biases[o];
            }
        }
    };
    head(weights.policy_filters, weights.policy_biases, policy_out.data());
    head(weights.value_filters, weights.value_biases, value_out.data());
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
