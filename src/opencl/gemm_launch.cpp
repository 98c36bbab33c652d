/*
 * Turns a tuner configuration into the sizes and ranges of one XgemmBatched launch. tiles_of picks
 * out the tile values, plan_gemm pads the matrix sizes and derives both ranges from them, and
 * set_gemm_arguments passes those same padded sizes on. The kernel must have been built with the
 * same configuration, because it fixes its work-group size at compile time.
 */
#include "opencl/gemm_launch.h"

#include "network/input_planes.h"

GemmTiles tiles_of(const GemmConfig& config) {
    GemmTiles t;
    t.MWG = config.at("MWG");
    t.NWG = config.at("NWG");
    t.KWG = config.at("KWG");
    t.VWM = config.at("VWM");
    t.VWN = config.at("VWN");
    t.MDIMC = config.at("MDIMC");
    t.NDIMC = config.at("NDIMC");
    return t;
}

GemmLaunch plan_gemm(const GemmTiles& tiles, std::size_t m, std::size_t n, std::size_t k,
                     std::size_t batches) {
    GemmLaunch launch;
    launch.m = ceil_multiple(ceil_multiple(m, tiles.MWG), tiles.VWM);
    launch.n = ceil_multiple(ceil_multiple(n, tiles.NWG), tiles.VWN);
    launch.k = ceil_multiple(ceil_multiple(k, tiles.KWG), tiles.VWM);
    // Each work group computes one MWG x NWG tile, so this is the number of tiles times the
    // group's size: m = 128 with MWG = 32 and MDIMC = 8 gives 128 * 8 / 32 = 32 items, or 4 groups
    // of 8.
    launch.global =
        cl::NDRange(launch.m * tiles.MDIMC / tiles.MWG, launch.n * tiles.NDIMC / tiles.NWG, batches);
    // The third local size is 1, so each batch gets its own groups and the kernel can use its
    // group id as the batch number.
    launch.local = cl::NDRange(tiles.MDIMC, tiles.NDIMC, 1);
    return launch;
}

void set_gemm_arguments(cl::Kernel& kernel, const GemmLaunch& launch, const cl::Buffer& a,
                        const cl::Buffer& b, const cl::Buffer& c) {
    kernel.setArg(0, static_cast<cl_int>(launch.m));
    kernel.setArg(1, static_cast<cl_int>(launch.n));
    kernel.setArg(2, static_cast<cl_int>(launch.k));
    kernel.setArg(3, a);
    kernel.setArg(4, b);
    kernel.setArg(5, c);
}
