/*
 * Holds the OpenCL C kernels as strings and joins them into one program text. For a 3x3
 * convolution, in_transform turns each 4x4 patch into 16 values, so V serves as operand B of
 * XgemmBatched: one batch per value, input channels along K, tiles along N. Its product C has the
 * layout the output transforms read as M, with output channels along the kernel's M dimension.
 * out_transform_fused_bn writes planes from it, and out_transform_fused_bn_in also produces the V
 * of the next convolution. A 1x1 convolution runs convolve1, then merge. The padded sizes passed
 * to the transforms and to the product must agree.
 */
#include "opencl/kernel_sources.h"

#include "board/board_geometry.h"

namespace kernel_sources {

// CONVOLVE1 and WINOGRAD need this text ahead of them; XGEMM_BATCHED does not use it. Those
// kernels load and store through vload_net_t and vstore_net_t but calculate in float, so USE_HALF
// changes how buffers are stored, not the type of the arithmetic. A buffer element takes 2 bytes
// with USE_HALF and 4 without, so host buffers must be sized for the option the program is built
// with. vload_half and vstore_half are core functions that convert to and from float, so they work
// on devices without half arithmetic.
const std::string& common_header() {
    // The host's board constant is pasted in as a decimal number, so host and kernels share one
    // size. With 19 it yields BOARD_SQUARES 361, and WTILES becomes (19 + 1) / 2 = 10, or 100
    // tiles. The last tile, block 99, starts at row and column 18 and would also cover 19, which
    // is why the output transforms test each point against the board. Its input patch starts at
    // 17, and its points at 19 and 20 are read as zero. The first literal is wrapped in
    // std::string because two plain literals cannot be added.
    static const std::string text = std::string(R"CL(
#ifdef USE_HALF
typedef half net_t;
#define vload_net_t(offset, p) vload_half(offset, p)
#define vstore_net_t(data, offset, p) vstore_half(data, offset, p)
#else
typedef float net_t;
#define vload_net_t(offset, p) ((p)[(offset)])
#define vstore_net_t(data, offset, p) (((p)[(offset)]) = (data))
#endif
)CL") + "#define BOARD_SIZE " + std::to_string(BOARD_SIZE) +
                                    "\n#define BOARD_SQUARES " + std::to_string(BOARD_SIZE * BOARD_SIZE) +
                                    "\n";
    // The text is built on the first call and then shared; the reference stays valid for later
    // calls because the string is static.
    return text;
}

// First stage of a 1x1 convolution: one partial sum per group of 8 input channels.
// A work group holds 8 channels of one board row and L outputs; the row is staged in
// local memory, the products of 7 columns at a time in row_buff. Dimension 2 runs over
// the rows of every position of a batch, position after position.
const char* const CONVOLVE1 = R"CL(
#define CONV1_GROUP 8
#define CONV1_CHUNK 7

__kernel __attribute__((work_group_size_hint(8, 16, 1)))
void convolve1(__global const net_t* restrict in,
               __global net_t* restrict merge,
               __global const net_t* restrict weights,
               __local float* channel_buff,
               __local float* row_buff) {
    const int c = get_global_id(0);
    const int channels = get_global_size(0);
    const int o = get_global_id(1);
    const int outputs = get_global_size(1);
    const int row = get_global_id(2) % BOARD_SIZE;
    const int position = get_global_id(2) / BOARD_SIZE;
    const int lx = get_local_id(0);
    const int ly = get_local_id(1);
    const int rows_in_group = get_local_size(1);

    in += position * channels * BOARD_SQUARES;
    merge += position * (channels / CONV1_GROUP) * BOARD_SQUARES * outputs;
    const int in_row = c * BOARD_SQUARES + row * BOARD_SIZE;
    if (rows_in_group < BOARD_SIZE) {
        if (ly == 0) {
            for (int col = 0; col < BOARD_SIZE; col++) {
                channel_buff[lx * BOARD_SIZE + col] = vload_net_t(in_row + col, in);
            }
        }
    } else if (ly < BOARD_SIZE) {
        channel_buff[lx * BOARD_SIZE + ly] = vload_net_t(in_row + ly, in);
    }
    const float w = vload_net_t(o * channels + c, weights);
    barrier(CLK_LOCAL_MEM_FENCE);

    const int group = c / CONV1_GROUP;
    __local float* products = row_buff + ly * CONV1_GROUP * CONV1_CHUNK;
    for (int start = 0; start < BOARD_SIZE; start += CONV1_CHUNK) {
        const int count = min(CONV1_CHUNK, BOARD_SIZE - start);
        for (int i = 0; i < count; i++) {
            products[lx * CONV1_CHUNK + i] = w * channel_buff[lx * BOARD_SIZE + start + i];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        if (lx < count) {
            float sum = 0.0f;
            for (int k = 0; k < CONV1_GROUP; k++) {
                sum += products[k * CONV1_CHUNK + lx];
            }
            const int col = start + lx;
            vstore_net_t(sum, ((group * BOARD_SIZE + row) * BOARD_SIZE + col) * outputs + o, merge);
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
}

// Second stage: the sum over the channel groups, written plane after plane; dimension
// 1 runs over the points of every position of a batch.
__kernel void merge(__global const net_t* restrict in,
                    __global net_t* restrict out,
                    __private const int channels) {
    const int o = get_global_id(0);
    const int outputs = get_global_size(0);
    const int p = get_global_id(1) % BOARD_SQUARES;
    const int position = get_global_id(1) / BOARD_SQUARES;
    in += position * channels * BOARD_SQUARES * outputs;
    out += position * outputs * BOARD_SQUARES;
    float sum = 0.0f;
    for (int g = 0; g < channels; g++) {
        sum += vload_net_t((g * BOARD_SQUARES + p) * outputs + o, in);
    }
    vstore_net_t(sum, o * BOARD_SQUARES + p, out);
}
)CL";

// Winograd F(2x2, 3x3): 4x4 input patches overlapping by 2, 2x2 output tiles.
// Dimension 2 of every launch is the position in a batch: its planes lie position
// after position, its tiles follow the tiles of the positions before it in V and M.
const char* const WINOGRAD = R"CL(
#define WTILES ((BOARD_SIZE + 1) / 2)
#define WTILE_COUNT (WTILES * WTILES)

// v = Bt x B for one 4x4 patch, both row major.
void winograd_input_tile(const __private float* x, __private float* v) {
    float t[16];
    for (int j = 0; j < 4; j++) {
        t[0 * 4 + j] = x[0 * 4 + j] - x[2 * 4 + j];
        t[1 * 4 + j] = x[1 * 4 + j] + x[2 * 4 + j];
        t[2 * 4 + j] = x[2 * 4 + j] - x[1 * 4 + j];
        t[3 * 4 + j] = x[1 * 4 + j] - x[3 * 4 + j];
    }
    for (int i = 0; i < 4; i++) {
        v[i * 4 + 0] = t[i * 4 + 0] - t[i * 4 + 2];
        v[i * 4 + 1] = t[i * 4 + 1] + t[i * 4 + 2];
        v[i * 4 + 2] = t[i * 4 + 2] - t[i * 4 + 1];
        v[i * 4 + 3] = t[i * 4 + 1] - t[i * 4 + 3];
    }
}

// y = At m A: the 2x2 outputs of one tile, row major.
void winograd_output_tile(const __private float* m, __private float* y) {
    float t[8];
    for (int j = 0; j < 4; j++) {
        t[0 * 4 + j] = m[0 * 4 + j] + m[1 * 4 + j] + m[2 * 4 + j];
        t[1 * 4 + j] = m[1 * 4 + j] - m[2 * 4 + j] - m[3 * 4 + j];
    }
    y[0] = t[0] + t[1] + t[2];
    y[1] = t[1] - t[2] - t[3];
    y[2] = t[4] + t[5] + t[6];
    y[3] = t[5] - t[6] - t[7];
}

__kernel void in_transform(__global const net_t* restrict in,
                           __global net_t* restrict V,
                           const int C, const int Cpad, const int Ppad) {
    const int block = get_global_id(0);
    const int ch = get_global_id(1);
    const int position = get_global_id(2);
    if (block >= WTILE_COUNT || ch >= C) {
        return;
    }
    in += position * C * BOARD_SQUARES;
    V += position * WTILE_COUNT;
    const int y0 = 2 * (block / WTILES) - 1;
    const int x0 = 2 * (block % WTILES) - 1;
    float x[16];
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            const int y = y0 + i;
            const int xx = x0 + j;
            const bool on_board = y >= 0 && y < BOARD_SIZE && xx >= 0 && xx < BOARD_SIZE;
            x[i * 4 + j] = on_board ? vload_net_t(ch * BOARD_SQUARES + y * BOARD_SIZE + xx, in) : 0.0f;
        }
    }
    float v[16];
    winograd_input_tile(x, v);
    for (int xi = 0; xi < 16; xi++) {
        vstore_net_t(v[xi], (xi * Cpad + ch) * Ppad + block, V);
    }
}

// The 2x2 outputs of tile `block` for output channel k, normalised, with the
// residual added when there is one, clamped at zero.
void finish_tile(__global const net_t* restrict M, const int k, const int block,
                 const int Kpad, const int Ppad, __global const net_t* residual,
                 __constant const net_t* means, __constant const net_t* stddivs,
                 __private float* out) {
    float m[16];
    for (int xi = 0; xi < 16; xi++) {
        m[xi] = vload_net_t(xi * Kpad * Ppad + block * Kpad + k, M);
    }
    winograd_output_tile(m, out);
    const float mean = vload_net_t(k, means);
    const float scale = vload_net_t(k, stddivs);
    const int y0 = 2 * (block / WTILES);
    const int x0 = 2 * (block % WTILES);
    for (int i = 0; i < 4; i++) {
        const int y = y0 + i / 2;
        const int x = x0 + i % 2;
        if (y < BOARD_SIZE && x < BOARD_SIZE) {
            float v = scale * (out[i] - mean);
            if (residual) {
                v += vload_net_t(k * BOARD_SQUARES + y * BOARD_SIZE + x, residual);
            }
            out[i] = max(v, 0.0f);
        }
    }
}

// Y may be the residual buffer itself: every item reads the residual exactly where
// it then writes.
__kernel void out_transform_fused_bn(__global const net_t* restrict M,
                                     __global net_t* Y,
                                     const int K, const int Kpad, const int Ppad,
                                     __global const net_t* residual,
                                     __constant const net_t* means,
                                     __constant const net_t* stddivs) {
    const int k = get_global_id(0);
    const int block = get_global_id(1);
    const int position = get_global_id(2);
    if (k >= K || block >= WTILE_COUNT) {
        return;
    }
    M += position * WTILE_COUNT * Kpad;
    Y += position * K * BOARD_SQUARES;
    if (residual) {
        residual += position * K * BOARD_SQUARES;
    }
    float y[4];
    finish_tile(M, k, block, Kpad, Ppad, residual, means, stddivs, y);
    const int y0 = 2 * (block / WTILES);
    const int x0 = 2 * (block % WTILES);
    for (int i = 0; i < 4; i++) {
        const int yy = y0 + i / 2;
        const int x = x0 + i % 2;
        if (yy < BOARD_SIZE && x < BOARD_SIZE) {
            vstore_net_t(y[i], k * BOARD_SQUARES + yy * BOARD_SIZE + x, Y);
        }
    }
}

// As above, and also the next convolution's input transform: a work group spans all
// tiles of two channels, so after the barrier ybuf holds both whole planes.
__kernel void out_transform_fused_bn_in(__global const net_t* restrict M,
                                        __global net_t* Y,
                                        __global net_t* restrict V,
                                        const int K, const int Kpad, const int Ppad,
                                        const int Cpad,
                                        __global const net_t* residual,
                                        __constant const net_t* means,
                                        __constant const net_t* stddivs,
                                        __local float* ybuf) {
    const int k = get_global_id(0);
    const int block = get_global_id(1);
    const int position = get_global_id(2);
    const int kg = get_local_id(0);
    const bool valid = k < K && block < WTILE_COUNT;
    M += position * WTILE_COUNT * Kpad;
    V += position * WTILE_COUNT;
    if (Y) {
        Y += position * K * BOARD_SQUARES;
    }
    if (residual) {
        residual += position * K * BOARD_SQUARES;
    }
    __local float* plane = ybuf + kg * BOARD_SQUARES;
    const int y0 = 2 * (block / WTILES);
    const int x0 = 2 * (block % WTILES);
    if (valid) {
        float y[4];
        finish_tile(M, k, block, Kpad, Ppad, residual, means, stddivs, y);
        for (int i = 0; i < 4; i++) {
            const int yy = y0 + i / 2;
            const int x = x0 + i % 2;
            if (yy < BOARD_SIZE && x < BOARD_SIZE) {
                plane[yy * BOARD_SIZE + x] = y[i];
                if (Y) {
                    vstore_net_t(y[i], k * BOARD_SQUARES + yy * BOARD_SIZE + x, Y);
                }
            }
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (valid) {
        float x[16];
        for (int i = 0; i < 4; i++) {
            for (int j = 0; j < 4; j++) {
                const int yy = y0 - 1 + i;
                const int xx = x0 - 1 + j;
                const bool on_board = yy >= 0 && yy < BOARD_SIZE && xx >= 0 && xx < BOARD_SIZE;
                x[i * 4 + j] = on_board ? plane[yy * BOARD_SIZE + xx] : 0.0f;
            }
        }
        float v[16];
        winograd_input_tile(x, v);
        for (int xi = 0; xi < 16; xi++) {
            vstore_net_t(v[xi], (xi * Cpad + k) * Ppad + block, V);
        }
    }
}
)CL";

// Batched C_b = A_b^T B_b with A_b (K x M), B_b (K x N) stored k-major and C_b stored
// n-major, so that every matrix is read and written along M or N contiguously.
//
// A work group computes an MWG x NWG tile of C; each of its MDIMC x NDIMC items holds
// MWI x NWI accumulators in registers. The K dimension is walked KWG at a time, KWI
// steps unrolled. With SA (SB) the work group first copies the KWG x MWG tile of A
// (KWG x NWG of B) into local memory, its items re-shaped as MDIMA x KDIMA
// (NDIMB x KDIMB) for the copy; otherwise every item reads its operands straight
// from global memory. STRM/STRN choose whether an item owns a contiguous run of the
// tile's columns or every MDIMC-th (NDIMC-th) vector. VWM and VWN are the vector
// widths of the loads and stores along M and N.
const char* const XGEMM_BATCHED = R"CL(
#ifndef MWG
#define MWG 8
#endif
#ifndef NWG
#define NWG 8
#endif
#ifndef KWG
#define KWG 8
#endif
#ifndef MDIMC
#define MDIMC 8
#endif
#ifndef NDIMC
#define NDIMC 8
#endif
#ifndef MDIMA
#define MDIMA 8
#endif
#ifndef NDIMB
#define NDIMB 8
#endif
#ifndef KWI
#define KWI 1
#endif
#ifndef VWM
#define VWM 1
#endif
#ifndef VWN
#define VWN 1
#endif
#ifndef STRM
#define STRM 0
#endif
#ifndef STRN
#define STRN 0
#endif
#ifndef SA
#define SA 0
#endif
#ifndef SB
#define SB 0
#endif

#define MWI (MWG / MDIMC)
#define NWI (NWG / NDIMC)
#define MVI (MWI / VWM)
#define NVI (NWI / VWN)
#define KDIMA ((MDIMC * NDIMC) / MDIMA)
#define KDIMB ((MDIMC * NDIMC) / NDIMB)
#define MVA ((MWG / MDIMA) / VWM)
#define KWA (KWG / KDIMA)
#define NVB ((NWG / NDIMB) / VWN)
#define KWB (KWG / KDIMB)
#define MVG (MWG / VWM)
#define NVG (NWG / VWN)

#if MWG % (MDIMC * VWM) != 0
#error "MWG must be a multiple of MDIMC * VWM"
#endif
#if NWG % (NDIMC * VWN) != 0
#error "NWG must be a multiple of NDIMC * VWN"
#endif
#if KWG % KWI != 0
#error "KWG must be a multiple of KWI"
#endif
#if SA == 1
#if MWG % (MDIMA * VWM) != 0 || (MDIMC * NDIMC) % MDIMA != 0 || KWG % KDIMA != 0
#error "the A tile cannot be split over the work group"
#endif
#endif
#if SB == 1
#if NWG % (NDIMB * VWN) != 0 || (MDIMC * NDIMC) % NDIMB != 0 || KWG % KDIMB != 0
#error "the B tile cannot be split over the work group"
#endif
#endif

#if VWM == 1
typedef float realM;
#elif VWM == 2
typedef float2 realM;
#elif VWM == 4
typedef float4 realM;
#elif VWM == 8
typedef float8 realM;
#elif VWM == 16
typedef float16 realM;
#else
#error "VWM must be 1, 2, 4, 8 or 16"
#endif

#if VWN == 1
typedef float realN;
#define ACCUMULATE(acc, n, m, a, b) acc[(n)][(m)] += (a) * (b)
#elif VWN == 2
typedef float2 realN;
#define ACCUMULATE(acc, n, m, a, b)                     \
    acc[(n) * 2 + 0][(m)] += (a) * (b).s0;            \
    acc[(n) * 2 + 1][(m)] += (a) * (b).s1
#elif VWN == 4
typedef float4 realN;
#define ACCUMULATE(acc, n, m, a, b)                     \
    acc[(n) * 4 + 0][(m)] += (a) * (b).s0;            \
    acc[(n) * 4 + 1][(m)] += (a) * (b).s1;            \
    acc[(n) * 4 + 2][(m)] += (a) * (b).s2;            \
    acc[(n) * 4 + 3][(m)] += (a) * (b).s3
#elif VWN == 8
typedef float8 realN;
#define ACCUMULATE(acc, n, m, a, b)                     \
    acc[(n) * 8 + 0][(m)] += (a) * (b).s0;            \
    acc[(n) * 8 + 1][(m)] += (a) * (b).s1;            \
    acc[(n) * 8 + 2][(m)] += (a) * (b).s2;            \
    acc[(n) * 8 + 3][(m)] += (a) * (b).s3;            \
    acc[(n) * 8 + 4][(m)] += (a) * (b).s4;            \
    acc[(n) * 8 + 5][(m)] += (a) * (b).s5;            \
    acc[(n) * 8 + 6][(m)] += (a) * (b).s6;            \
    acc[(n) * 8 + 7][(m)] += (a) * (b).s7
#else
#error "VWN must be 1, 2, 4 or 8"
#endif

// Vector index, within the work group's tile, of an item's i-th vector along M (N).
#if STRM == 0
#define M_VECTOR(i, lid) ((lid) * MVI + (i))
#else
#define M_VECTOR(i, lid) ((i) * MDIMC + (lid))
#endif
#if STRN == 0
#define N_VECTOR(i, lid) ((lid) * NVI + (i))
#else
#define N_VECTOR(i, lid) ((i) * NDIMC + (lid))
#endif

__kernel __attribute__((reqd_work_group_size(MDIMC, NDIMC, 1)))
void XgemmBatched(const int kSizeM, const int kSizeN, const int kSizeK,
                  const __global realM* restrict agm,
                  const __global realN* restrict bgm,
                  __global realM* restrict cgm) {
    const int batch = get_group_id(2);
    const int m_stride = kSizeM / VWM;
    const int n_stride = kSizeN / VWN;
    const __global realM* restrict a = agm + batch * kSizeK * m_stride;
    const __global realN* restrict b = bgm + batch * kSizeK * n_stride;
    __global realM* restrict c = cgm + batch * kSizeN * m_stride;

    const int lid0 = get_local_id(0);
    const int lid1 = get_local_id(1);
    const int tile_m = get_group_id(0) * MVG;
    const int tile_n = get_group_id(1) * NVG;

#if SA == 1
    __local realM alm[KWG * MVG];
#endif
#if SB == 1
    __local realN blm[KWG * NVG];
#endif
#if SA == 1 || SB == 1
    const int tid = lid1 * MDIMC + lid0;
#endif

    realM acc[NWI][MVI];
#pragma unroll
    for (int ni = 0; ni < NWI; ni++) {
#pragma unroll
        for (int mi = 0; mi < MVI; mi++) {
            acc[ni][mi] = (realM)(0.0f);
        }
    }

    for (int kwg = 0; kwg < kSizeK; kwg += KWG) {
#if SA == 1
        {
            const int la0 = tid % MDIMA;
            const int la1 = tid / MDIMA;
#pragma unroll
            for (int ka = 0; ka < KWA; ka++) {
                const int k = ka * KDIMA + la1;
#pragma unroll
                for (int ma = 0; ma < MVA; ma++) {
#if STRM == 0
                    const int mv = la0 * MVA + ma;
#else
                    const int mv = ma * MDIMA + la0;
#endif
                    alm[k * MVG + mv] = a[(kwg + k) * m_stride + tile_m + mv];
                }
            }
        }
#endif
#if SB == 1
        {
            const int lb0 = tid % NDIMB;
            const int lb1 = tid / NDIMB;
#pragma unroll
            for (int kb = 0; kb < KWB; kb++) {
                const int k = kb * KDIMB + lb1;
#pragma unroll
                for (int nb = 0; nb < NVB; nb++) {
#if STRN == 0
                    const int nv = lb0 * NVB + nb;
#else
                    const int nv = nb * NDIMB + lb0;
#endif
                    blm[k * NVG + nv] = b[(kwg + k) * n_stride + tile_n + nv];
                }
            }
        }
#endif
#if SA == 1 || SB == 1
        barrier(CLK_LOCAL_MEM_FENCE);
#endif
        for (int pwi = 0; pwi < KWG; pwi += KWI) {
#pragma unroll
            for (int pit = 0; pit < KWI; pit++) {
                const int k = pwi + pit;
                realM apm[MVI];
                realN bpm[NVI];
#pragma unroll
                for (int mi = 0; mi < MVI; mi++) {
#if SA == 1
                    apm[mi] = alm[k * MVG + M_VECTOR(mi, lid0)];
#else
                    apm[mi] = a[(kwg + k) * m_stride + tile_m + M_VECTOR(mi, lid0)];
#endif
                }
#pragma unroll
                for (int ni = 0; ni < NVI; ni++) {
#if SB == 1
                    bpm[ni] = blm[k * NVG + N_VECTOR(ni, lid1)];
#else
                    bpm[ni] = b[(kwg + k) * n_stride + tile_n + N_VECTOR(ni, lid1)];
#endif
                }
#pragma unroll
                for (int ni = 0; ni < NVI; ni++) {
#pragma unroll
                    for (int mi = 0; mi < MVI; mi++) {
                        ACCUMULATE(acc, ni, mi, apm[mi], bpm[ni]);
                    }
                }
            }
        }
#if SA == 1 || SB == 1
        barrier(CLK_LOCAL_MEM_FENCE);
#endif
    }

#pragma unroll
    for (int ni = 0; ni < NVI; ni++) {
#pragma unroll
        for (int lane = 0; lane < VWN; lane++) {
            const int n = (tile_n + N_VECTOR(ni, lid1)) * VWN + lane;
#pragma unroll
            for (int mi = 0; mi < MVI; mi++) {
                c[n * m_stride + tile_m + M_VECTOR(mi, lid0)] = acc[ni * VWN + lane][mi];
            }
        }
    }
}
)CL";

// The result still needs the tuning as build options: XGEMM_BATCHED falls back to its own
// defaults, such as MWG 8 and VWM 1, for each macro that is not defined. The options must come
// from the configuration given to plan_gemm, because the kernel requires a work group of exactly
// MDIMC x NDIMC x 1 and OpenCL rejects a launch with another local size. With MWG = 32, MDIMC = 8
// and VWM = 2, each item owns MWI = 4 columns, held as MVI = 2 vectors. K must be padded to a
// multiple of KWG, since the kernel walks it in whole steps of KWG.
std::string full_program() {
    // The header goes first because net_t and the board macros must be defined before the kernels
    // that use them. All parts share one set of macro and function names, so a new kernel must not
    // reuse a name such as merge or MWI. In XGEMM_BATCHED the two barriers in the K loop belong
    // together when a tile is copied to local memory: the first lets items read the tile only once
    // all have copied their share, and the second stops the next step's copy from overwriting
    // values still being read. Starting from a std::string makes each + a string concatenation.
    return common_header() + CONVOLVE1 + WINOGRAD + XGEMM_BATCHED;
}

}  // namespace kernel_sources
