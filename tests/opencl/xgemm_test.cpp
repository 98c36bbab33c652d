/*
 * Checks the batched multiply kernel on an OpenCL device against cblas_sgemm, for a table of
 * tuning configurations and a few matrix shapes. Each table row becomes a named config, which is
 * turned into build options for its own program. That program then runs for each shape: the inputs
 * are copied into zero-padded device matrices, the kernel is run, and the result is cut back to
 * its real size. Host and device results share one row-major m by n layout, so they can be
 * compared directly.
 */
#include <cblas.h>
#include <gtest/gtest.h>

#include "cl_test_support.h"
#include "opencl/gemm_launch.h"
#include "opencl/gemm_tuner.h"
#include "opencl/kernel_sources.h"

namespace {

struct Shape {
    int m, n, k;
};

// Pairs values with names purely by position, so a row of CONFIGS must keep this column order and
// hold at most 14 values; a longer one would read past the names.
GemmConfig make_config(const std::vector<unsigned>& v) {
    static const char* const names[] = {"MWG", "NWG", "KWG", "MDIMC", "NDIMC", "MDIMA", "NDIMB",
                                        "KWI", "VWM", "VWN", "STRM",  "STRN",  "SA",    "SB"};
    GemmConfig config;
    for (std::size_t i = 0; i < v.size(); i++) {
        config[names[i]] = v[i];
    }
    return config;
}

// C(n, m) = sum_k A(k, m) B(k, n) on the device, for every batch, read back unpadded.
std::vector<float> device_product(const cl::Context& context, const cl::Device& device,
                                  const cl::Program& program, const GemmConfig& p, const Shape& s,
                                  const std::vector<float>& a, const std::vector<float>& b, int batches) {
    const GemmLaunch launch = plan_gemm(tiles_of(p), s.m, s.n, s.k, batches);
    const std::size_t mp = launch.m, np = launch.n, kp = launch.k;
    // Zero padding adds nothing to the sums. The output starts at -7 so that a cell the kernel
    // fails to write shows up as a wrong value instead of a plausible zero.
    std::vector<float> ap(batches * kp * mp, 0.0f), bp(batches * kp * np, 0.0f), cp(batches * np * mp, -7.0f);
    for (int bt = 0; bt < batches; bt++) {
        for (int k = 0; k < s.k; k++) {
            for (int m = 0; m < s.m; m++) {
                // Only the row stride changes: with s.m = 40 and mp = 48, element k = 1, m = 1 of
                // the first batch moves from index 41 to 49.
                ap[bt * kp * mp + k * mp + m] = a[bt * s.k * s.m + k * s.m + m];
            }
            for (int n = 0; n < s.n; n++) {
                bp[bt * kp * np + k * np + n] = b[bt * s.k * s.n + k * s.n + n];
            }
        }
    }
    cl::CommandQueue queue(context, device);
    cl::Buffer abuf(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, ap.size() * 4, ap.data());
    cl::Buffer bbuf(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bp.size() * 4, bp.data());
    cl::Buffer cbuf(context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, cp.size() * 4, cp.data());
    cl::Kernel kernel(program, "XgemmBatched");
    set_gemm_arguments(kernel, launch, abuf, bbuf, cbuf);
    queue.enqueueNDRangeKernel(kernel, cl::NullRange, launch.global, launch.local);
    // The blocking read on an in-order queue returns only after the kernel has finished, so cp is
    // complete below.
    queue.enqueueReadBuffer(cbuf, CL_TRUE, 0, cp.size() * 4, cp.data());
    std::vector<float> c(batches * s.m * s.n);
    for (int bt = 0; bt < batches; bt++) {
        for (int n = 0; n < s.n; n++) {
            for (int m = 0; m < s.m; m++) {
                // Transposes while dropping the padding: the device stores n rows of mp values,
                // the reference m rows of n.
                c[bt * s.m * s.n + m * s.n + n] = cp[bt * np * mp + n * mp + m];
            }
        }
    }
    return c;
}

// A spread over the full tuning space: every vector width, strided and contiguous
// access, local and global operands, re-shaped loads and both unroll factors.
const std::vector<std::vector<unsigned>> CONFIGS = {
    // MWG NWG KWG MDIMC NDIMC MDIMA NDIMB KWI VWM VWN STRM STRN SA SB
    {16, 16, 16, 8, 8, 8, 8, 2, 1, 1, 0, 0, 0, 0},     {64, 64, 32, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0},
    {64, 64, 32, 8, 8, 8, 8, 8, 8, 8, 1, 1, 1, 1},     {32, 32, 16, 16, 8, 8, 8, 2, 2, 4, 1, 0, 1, 0},
    {64, 32, 32, 8, 16, 32, 8, 8, 2, 2, 0, 1, 0, 1},   {16, 64, 16, 8, 32, 16, 32, 2, 1, 2, 1, 1, 1, 1},
    {32, 16, 32, 32, 8, 32, 8, 8, 1, 2, 0, 0, 1, 1},   {64, 16, 16, 16, 8, 16, 8, 2, 4, 1, 1, 0, 0, 1},
    {32, 64, 32, 8, 8, 8, 8, 8, 4, 8, 0, 1, 1, 0},     {16, 32, 16, 8, 16, 8, 16, 2, 2, 2, 1, 1, 0, 0},
    {64, 64, 32, 32, 32, 32, 32, 8, 2, 2, 0, 0, 1, 1}, {64, 64, 16, 8, 8, 16, 32, 2, 4, 2, 1, 0, 1, 1},
};

TEST(XgemmBatched, SpreadOfFullSpaceConfigurationsComputeTheExactProduct) {
    auto cl = make_test_context();
    // Square like the tower, wide like the input layer, and sizes that need padding.
    const Shape shapes[] = {{40, 100, 40}, {24, 100, 48}, {64, 100, 18}};
    const int batches = 16;
    for (const auto& values : CONFIGS) {
        const auto config = make_config(values);
        const auto name = GemmTuner::display_string(config);
        ASSERT_TRUE(GemmTuner::is_valid(config, false)) << name;
        cl::Program program(cl->context, std::string(kernel_sources::XGEMM_BATCHED));
        program.build(std::vector<cl::Device>{cl->device},
                      (cl->build_options + " " + GemmTuner::tuning_string(config)).c_str());
        for (const auto& s : shapes) {
            const auto a = random_values(batches * s.k * s.m, 11);
            const auto b = random_values(batches * s.k * s.n, 12);
            std::vector<float> reference(batches * s.m * s.n);
            for (int bt = 0; bt < batches; bt++) {
                // A is stored as k rows of m values, hence the transpose and the leading dimension
                // s.m.
                cblas_sgemm(CblasRowMajor, CblasTrans, CblasNoTrans, s.m, s.n, s.k, 1.0f, &a[bt * s.k * s.m],
                            s.m, &b[bt * s.k * s.n], s.n, 0.0f, &reference[bt * s.m * s.n], s.n);
            }
            const auto c = device_product(cl->context, cl->device, program, config, s, a, b, batches);
            // The tolerance is relative because float sums added in a different order round
            // differently.
            EXPECT_LT(max_relative_difference(c, reference), 1e-5f) << name << " M=" << s.m << " K=" << s.k;
        }
    }
}

}  // namespace
