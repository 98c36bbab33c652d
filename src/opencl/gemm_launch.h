// One run of the batched matrix product XgemmBatched as the host sets it up: the sizes
// padded for a tuning's tiles and vector widths, the kernel's arguments and its ranges.
// The tuner, the tests and the benchmarks all launch it through this.
#pragma once

#include <cstddef>

#include "opencl/cl_common.h"
#include "opencl/cl_context.h"
#include "opencl/gemm_tuner.h"

struct GemmLaunch {
    // Padded sizes: C (n x m per batch entry) = A (k x m) times B (k x n), column
    // major in m and n.
    std::size_t m = 0;
    std::size_t n = 0;
    std::size_t k = 0;
    cl::NDRange global;
    cl::NDRange local;
};

// The tiles of a tuner configuration.
GemmTiles tiles_of(const GemmConfig& config);

// The launch of `batches` products of the given sizes under the tiles.
GemmLaunch plan_gemm(const GemmTiles& tiles, std::size_t m, std::size_t n, std::size_t k,
                     std::size_t batches);

// Sets the kernel's six arguments: the padded sizes and the three buffers.
void set_gemm_arguments(cl::Kernel& kernel, const GemmLaunch& launch, const cl::Buffer& a,
                        const cl::Buffer& b, const cl::Buffer& c);
