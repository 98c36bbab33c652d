// The kernels of winograd_kernels.h written once over a vector type T (type V, width W,
// load, store, arithmetic, hsum): each instruction set's source file includes this file
// inside a namespace of its own and instantiates it with its own T. Channels beyond the
// last whole vector use Scalar. No includes here: the file is read inside that namespace.

struct Scalar {
    using V = float;
    static constexpr int W = 1;
    static V load(const float* p) { return *p; }
    static void store(float* p, V v) { *p = v; }
    static V zero() { return 0.0f; }
    static V set1(float x) { return x; }
    static V add(V a, V b) { return a + b; }
    static V sub(V a, V b) { return a - b; }
    static V mul(V a, V b) { return a * b; }
    static V max(V a, V b) { return a > b ? a : b; }
    static V fmadd(V a, V b, V c) { return a * b + c; }
    static float hsum(V a) { return a; }
};

constexpr int SIDE = 19;
constexpr int POINTS = SIDE * SIDE;
constexpr int TILES_PER_SIDE = 10;
constexpr int ALPHA = 16;

// B^T d B of one tile for the channels at c; d[i][j] points at the patch's points (or zeros).
template <class T>
inline void input_tile(const float* const (&d)[4][4], int c, int channels, float* out) {
    using V = typename T::V;
    V r[4][4];  // rows of B^T d: d0 - d2, d1 + d2, d2 - d1, d1 - d3
    for (int j = 0; j < 4; ++j) {
        const V d0 = T::load(d[0][j] + c), d1 = T::load(d[1][j] + c);
        const V d2 = T::load(d[2][j] + c), d3 = T::load(d[3][j] + c);
        r[0][j] = T::sub(d0, d2);
        r[1][j] = T::add(d1, d2);
        r[2][j] = T::sub(d2, d1);
        r[3][j] = T::sub(d1, d3);
    }
    for (int xi = 0; xi < 4; ++xi) {
        float* row = out + (4 * xi) * channels + c;
        T::store(row, T::sub(r[xi][0], r[xi][2]));
        T::store(row + channels, T::add(r[xi][1], r[xi][2]));
        T::store(row + 2 * channels, T::sub(r[xi][2], r[xi][1]));
        T::store(row + 3 * channels, T::sub(r[xi][1], r[xi][3]));
    }
}

// Tile t = ty * 10 + tx of the map into v.
template <class Isa>
void input_tile_at(const float* map, int channels, const float* zeros, int t, float* v) {
    const int whole = channels - channels % Isa::W;
    const int ty = t / TILES_PER_SIDE, tx = t % TILES_PER_SIDE;
    const float* d[4][4];
    for (int i = 0; i < 4; ++i) {
        const int y = 2 * ty - 1 + i;
        for (int j = 0; j < 4; ++j) {
            const int x = 2 * tx - 1 + j;
            const bool on_board = y >= 0 && y < SIDE && x >= 0 && x < SIDE;
            d[i][j] = on_board ? map + static_cast<long>(y * SIDE + x) * channels : zeros;
        }
    }
    float* out = v + static_cast<long>(t * ALPHA) * channels;
    int c = 0;
    for (; c < whole; c += Isa::W) {
        input_tile<Isa>(d, c, channels, out);
    }
    for (; c < channels; ++c) {
        input_tile<Scalar>(d, c, channels, out);
    }
}

// The ten tiles of tile row ty.
template <class Isa>
void input_row(const float* map, int channels, const float* zeros, int ty, float* v) {
    for (int tx = 0; tx < TILES_PER_SIDE; ++tx) {
        input_tile_at<Isa>(map, channels, zeros, ty * TILES_PER_SIDE + tx, v);
    }
}

template <class Isa>
void transform_input(const float* map, int channels, const float* zeros, float* v) {
    for (int ty = 0; ty < TILES_PER_SIDE; ++ty) {
        input_row<Isa>(map, channels, zeros, ty, v);
    }
}

template <class Isa>
void transform_input_tiles(const float* map, int channels, const float* zeros, int first, int end, float* v) {
    for (int t = first; t < end; ++t) {
        input_tile_at<Isa>(map, channels, zeros, t, v);
    }
}

// A^T m A, batch norm, residual and ReLU of one tile for the channels at c; dst[i][j] is
// null for the points that fall off the board.
template <class T>
inline void output_tile(float* m, int c, int channels, const float* means, const float* scales,
                        const float* const (&res)[2][2], float* const (&dst)[2][2]) {
    using V = typename T::V;
    V a[2][4];  // rows m0 + m1 + m2 and m1 - m2 - m3
    for (int j = 0; j < 4; ++j) {
        float* p = m + j * channels + c;
        const V m0 = T::load(p), m1 = T::load(p + 4 * channels);
        const V m2 = T::load(p + 8 * channels), m3 = T::load(p + 12 * channels);
        T::store(p, T::zero());
        T::store(p + 4 * channels, T::zero());
        T::store(p + 8 * channels, T::zero());
        T::store(p + 12 * channels, T::zero());
        a[0][j] = T::add(T::add(m0, m1), m2);
        a[1][j] = T::sub(T::sub(m1, m2), m3);
    }
    const V mean = T::load(means + c);
    const V scale = T::load(scales + c);
    for (int i = 0; i < 2; ++i) {
        const V y0 = T::add(T::add(a[i][0], a[i][1]), a[i][2]);
        const V y1 = T::sub(T::sub(a[i][1], a[i][2]), a[i][3]);
        const V y[2] = {y0, y1};
        for (int j = 0; j < 2; ++j) {
            if (dst[i][j]) {
                V value = T::mul(T::sub(y[j], mean), scale);
                if (res[i][j]) {
                    value = T::add(value, T::load(res[i][j] + c));
                }
                T::store(dst[i][j] + c, T::max(value, T::zero()));
            }
        }
    }
}

// Output tile t of m into the map (see output_tile).
template <class Isa>
void output_tile_at(float* m, int channels, const float* means, const float* scales, const float* residual,
                    float* map, int t) {
    const int whole = channels - channels % Isa::W;
    const int ty = t / TILES_PER_SIDE, tx = t % TILES_PER_SIDE;
    float* dst[2][2];
    const float* res[2][2];
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const int y = 2 * ty + i;
            const int x = 2 * tx + j;
            const long at = static_cast<long>(y * SIDE + x) * channels;
            const bool on_board = y < SIDE && x < SIDE;
            dst[i][j] = on_board ? map + at : nullptr;
            res[i][j] = on_board && residual ? residual + at : nullptr;
        }
    }
    float* tile = m + static_cast<long>(t * ALPHA) * channels;
    int c = 0;
    for (; c < whole; c += Isa::W) {
        output_tile<Isa>(tile, c, channels, means, scales, res, dst);
    }
    for (; c < channels; ++c) {
        output_tile<Scalar>(tile, c, channels, means, scales, res, dst);
    }
}

template <class Isa>
void transform_output_tiles(float* m, int channels, const float* means, const float* scales,
                            const float* residual, float* map, int first, int end) {
    for (int t = first; t < end; ++t) {
        output_tile_at<Isa>(m, channels, means, scales, residual, map, t);
    }
}

template <class Isa>
void transform_output(float* m, int channels, const float* means, const float* scales, const float* residual,
                      float* map, const float* zeros, float* next_v) {
    for (int ty = 0; ty < TILES_PER_SIDE; ++ty) {
        for (int tx = 0; tx < TILES_PER_SIDE; ++tx) {
            output_tile_at<Isa>(m, channels, means, scales, residual, map, ty * TILES_PER_SIDE + tx);
        }
        // Input tile row ty - 1 reads map rows up to 2 ty, all written by now.
        if (next_v && ty > 0) {
            input_row<Isa>(map, channels, zeros, ty - 1, next_v);
        }
    }
    if (next_v) {
        input_row<Isa>(map, channels, zeros, TILES_PER_SIDE - 1, next_v);
    }
}

template <class T>
inline typename T::V dot_chunk(const float* a, const float* b, int c, typename T::V acc) {
    return T::fmadd(T::load(a + c), T::load(b + c), acc);
}

template <class Isa>
void pointwise(const float* map, int channels, const float* filters, int outputs, float* out) {
    const int whole = channels - channels % Isa::W;
    for (int p = 0; p < POINTS; ++p) {
        const float* point = map + static_cast<long>(p) * channels;
        for (int o = 0; o < outputs; ++o) {
            const float* f = filters + static_cast<long>(o) * channels;
            typename Isa::V acc = Isa::zero();
            int c = 0;
            for (; c < whole; c += Isa::W) {
                acc = dot_chunk<Isa>(point, f, c, acc);
            }
            float sum = Isa::hsum(acc);
            for (; c < channels; ++c) {
                sum += point[c] * f[c];
            }
            out[o * POINTS + p] = sum;
        }
    }
}
