// The vectorised inner loops of the host pass, built once per instruction set (a portable
// build, AVX2 with FMA, AVX-512) and picked at run time for the processor in use. They
// work on point-major maps: channel c of point p at p * channels + c.
#pragma once

#include <vector>

// V and M of one convolution are tile-major: entry k of tile t for channel c at
// (t * 16 + k) * channels + c, so one tile's 16 entries are one contiguous block and
// entry k of every tile is a matrix with leading dimension 16 * channels.
struct WinogradKernels {
    const char* name;
    // map (channels per point) -> v; zeros holds at least `channels` zeros.
    void (*transform_input)(const float* map, int channels, const float* zeros, float* v);
    // m -> map = max(0, (A^T m A - mean) * scale [+ residual]), leaving m all zero. With
    // next_v, the input transform of the map for the next convolution follows tile row
    // by tile row, while the rows are still in the cache.
    void (*transform_output)(float* m, int channels, const float* means, const float* scales,
                             const float* residual, float* map, const float* zeros, float* next_v);
    // out[o * 361 + p] = sum over c of filters[o * channels + c] * map[p * channels + c].
    void (*pointwise)(const float* map, int channels, const float* filters, int outputs, float* out);
    // The same two transforms for tiles first .. end - 1 only (t = 10 ty + tx), unfused, so
    // that lanes of one pass can share a convolution's tiles.
    void (*transform_input_tiles)(const float* map, int channels, const float* zeros, int first, int end,
                                  float* v);
    void (*transform_output_tiles)(float* m, int channels, const float* means, const float* scales,
                                   const float* residual, float* map, int first, int end);
    // The 16 products of a convolution for tiles first .. end - 1, over M:
    // m[t][k][o] = sum over c of v[t][k][c] * u[k][c][o], u as 16 x in x out. Takes output
    // channels in whole panels of 16 (out % 16 == 0); null where the set has none, and
    // then BLAS multiplies.
    void (*multiply)(const float* v, int in, const float* u, int out, float* m, int first, int end);
};

// The x86 sets' products, in the AVX2 build.
void avx2_multiply(const float* v, int in, const float* u, int out, float* m, int first, int end);

// The x86 sets exist only in x86 builds.
extern const WinogradKernels PORTABLE_KERNELS;
extern const WinogradKernels AVX2_KERNELS;
extern const WinogradKernels AVX512_KERNELS;

// The fastest set this processor runs; the first entry of supported_kernels().
const WinogradKernels& best_kernels();
// Every set this processor can run, fastest first.
std::vector<const WinogradKernels*> supported_kernels();
