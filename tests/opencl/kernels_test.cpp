/*
 * Drives the OpenCL kernels one at a time and compares their output with plain arithmetic or with
 * the host pass. KernelRunner owns the context, works out the padded sizes from the tuning and
 * sets the kernel arguments; the tests supply the buffers. A 3x3 convolution goes through three
 * steps in order: the input transform fills V, a matrix product with the filters turns V into M,
 * and the output transform normalises M into planes. The fused output transform also writes V for
 * a following convolution. The 1x1 convolution has two kernels of its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "cl_test_support.h"
#include "network/cpu_forward.h"
#include "opencl/cl_thread_data.h"

namespace {

// Output tiles of 2 by 2 points need ten to cover a side of 19, hence 10 * 10. The tiles at the
// far edges reach one point beyond the board.
constexpr int TILES = 100;

// Runs the kernels one by one on buffers the test owns, with the context's tuning.
class KernelRunner {
public:
    explicit KernelRunner(const std::string& tuning = DEFAULT_TEST_TUNING)
        : cl(make_test_context(tuning)), data(cl_thread_data()) {
        // The product works on whole work groups and whole vectors, so the tile count is rounded
        // up for both: with NWG 32 and VWN 4, 100 becomes 128. This is the stride inside the
        // buffers. The count below is the range of the transform kernels and is rounded for the
        // device instead.
        ppad = static_cast<int>(ceil_multiple(ceil_multiple(TILES, cl->main_tiles.NWG), cl->main_tiles.VWN));
        tiles = static_cast<int>(ceil_multiple(TILES, cl->wavefront_size));
    }

    // Stride of the output channels in M and in the filters: 24 outputs with MWG 64 and VWM 4 take
    // 64.
    int kpad(int k) const {
        return static_cast<int>(ceil_multiple(ceil_multiple(k, cl->main_tiles.MWG), cl->main_tiles.VWM));
    }
    // Stride of the input channels in V and in the filters. It rounds to KWG, so the same 24
    // channels may take 32 here and 64 as outputs; mixing up the two reads wrong channels.
    int cpad(int c) const {
        return static_cast<int>(ceil_multiple(ceil_multiple(c, cl->main_tiles.KWG), cl->main_tiles.VWM));
    }

    cl::Buffer upload(const std::vector<float>& values) {
        // The values are copied while the buffer is created, so a temporary vector may be passed.
        // The const_cast only satisfies the constructor's signature.
        return cl::Buffer(cl->context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                          values.size() * sizeof(float), const_cast<float*>(values.data()));
    }
    std::vector<float> download(const cl::Buffer& buffer, std::size_t count) {
        std::vector<float> out(count);
        // A blocking read, so the vector is filled before it is returned.
        data.queue.enqueueReadBuffer(buffer, CL_TRUE, 0, count * sizeof(float), out.data());
        return out;
    }

    void in_transform(const cl::Buffer& in, const cl::Buffer& v, int c) {
        auto& k = data.in_transform_kernel;
        k.setArg(0, in);
        k.setArg(1, v);
        k.setArg(2, c);
        k.setArg(3, cpad(c));
        k.setArg(4, ppad);
        data.queue.enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(tiles, c));
    }
    void sgemm(const cl::Buffer& u, const cl::Buffer& v, const cl::Buffer& m, int c, int outputs) {
        auto& k = data.sgemm_kernel;
        k.setArg(0, kpad(outputs));
        k.setArg(1, ppad);
        k.setArg(2, cpad(c));
        k.setArg(3, u);
        k.setArg(4, v);
        k.setArg(5, m);
        // The range counts work items, not matrix elements. With 64 padded outputs, MDIMC 16 and
        // MWG 64 the first size is 64 * 16 / 64 = 16; with 128 padded tiles, NDIMC 8 and NWG 32
        // the second is 32. The padding makes both divisions exact and both sizes multiples of the
        // local range. The third dimension runs one product for each of the 16 transform points.
        data.queue.enqueueNDRangeKernel(k, cl::NullRange,
                                        cl::NDRange(kpad(outputs) * cl->main_tiles.MDIMC / cl->main_tiles.MWG,
                                                    ppad * cl->main_tiles.NDIMC / cl->main_tiles.NWG, 16),
                                        cl::NDRange(cl->main_tiles.MDIMC, cl->main_tiles.NDIMC, 1));
    }
    void out_transform(const cl::Buffer& m, const cl::Buffer& y, int outputs, const cl::Buffer* residual,
                       const cl::Buffer& means, const cl::Buffer& scales) {
        auto& k = data.out_transform_bn_kernel;
        k.setArg(0, m);
        k.setArg(1, y);
        k.setArg(2, outputs);
        k.setArg(3, kpad(outputs));
        k.setArg(4, ppad);
        // The residual is optional; a null pointer here becomes a null memory object in the
        // kernel.
        set_buffer_or_null(k, 5, residual);
        k.setArg(6, means);
        k.setArg(7, scales);
        data.queue.enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(outputs, tiles));
    }
    void out_transform_in(const cl::Buffer& m, const cl::Buffer* y, const cl::Buffer& v, int outputs,
                          const cl::Buffer* residual, const cl::Buffer& means, const cl::Buffer& scales) {
        auto& k = data.out_transform_bn_in_kernel;
        k.setArg(0, m);
        set_buffer_or_null(k, 1, y);
        k.setArg(2, v);
        k.setArg(3, outputs);
        k.setArg(4, kpad(outputs));
        k.setArg(5, ppad);
        // The outputs of this convolution are the input channels of the next, so V gets the
        // input-side stride although the count is the number of outputs.
        k.setArg(6, cpad(outputs));
        set_buffer_or_null(k, 7, residual);
        k.setArg(8, means);
        k.setArg(9, scales);
        k.setArg(10, cl::Local(2 * 361 * sizeof(float)));
        // A work group takes two output channels with all their tiles and shares local memory for
        // two planes of 361 floats. The number of outputs must therefore be even, as 24 and 40
        // are.
        data.queue.enqueueNDRangeKernel(k, cl::NullRange, cl::NDRange(outputs, tiles), cl::NDRange(2, tiles));
    }

    cl::Buffer transform_buffer(int channels) {
        // Large enough to serve as V or as M, whichever stride is wider: 24 channels with the wide
        // tuning take 16 * 64 * 128 floats. The zeros matter because padding channels take part in
        // the product and the transforms do not fill them.
        std::vector<float> zeros(16 * std::max(kpad(channels), cpad(channels)) * ppad, 0.0f);
        return upload(zeros);
    }

    // Declared before data because members are initialised in this order, and the thread's kernels
    // and queue are to be fetched once the context exists.
    std::unique_ptr<ClContext> cl;
    ClThreadData& data;
    int ppad = 0;
    int tiles = 0;

private:
    static void set_buffer_or_null(cl::Kernel& k, cl_uint index, const cl::Buffer* buffer) {
        if (buffer) {
            k.setArg(index, *buffer);
        } else {
            // A size of cl_mem with a null value is how OpenCL passes a null pointer for a global
            // buffer argument.
            k.setArg(index, sizeof(cl_mem), nullptr);
        }
    }
};

std::vector<float> non_negative(std::vector<float> v) {
    for (auto& x : v) {
        x = std::fabs(x);
    }
    return v;
}

TEST(WinogradKernels, IdentityFilterReturnsThePlaneIncludingLastRowAndColumn) {
    KernelRunner run;
    std::vector<float> plane(361);
    for (int i = 0; i < 361; i++) {
        // Positive values pass the ReLU at the end unchanged, so the output can be compared with
        // the plane itself.
        plane[i] = static_cast<float>(i % 23) + 1.0f;  // non-negative, distinct near the edges
    }
    std::vector<float> g(9, 0.0f);
    // Index 4 is the centre of the 3 by 3 filter, so the convolution copies each point. Mean 0 and
    // scale 1 below make the normalisation neutral as well.
    g[4] = 1.0f;
    auto in = run.upload(plane);
    auto u = run.upload(padded_winograd_filters(g, 1, 1, run.kpad(1), run.cpad(1)));
    auto v = run.transform_buffer(1);
    auto m = run.transform_buffer(1);
    // The plane holds values from 1 to 23, so a point the kernel never writes keeps its -1 and
    // fails.
    auto y = run.upload(std::vector<float>(361, -1.0f));
    auto means = run.upload({0.0f});
    auto scales = run.upload({1.0f});
    run.in_transform(in, v, 1);
    run.sgemm(u, v, m, 1, 1);
    run.out_transform(m, y, 1, nullptr, means, scales);
    const auto out = run.download(y, 361);
    for (int i = 0; i < 361; i++) {
        EXPECT_NEAR(out[i], plane[i], 1e-4f) << "point " << i;
    }
}

struct ConvCase {
    const char* tuning;
    const char* tuning_name;
    int channels;
    int outputs;
};

// Names the case in test listings and failure messages instead of dumping its bytes.
void PrintTo(const ConvCase& c, std::ostream* os) {
    *os << c.tuning_name << " " << c.channels << " to " << c.outputs;
}

const char* const WIDE_TUNING =
    " -DKWG=32 -DKWI=8 -DMDIMA=16 -DMDIMC=16 -DMWG=64 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=4 -DVWN=4";

class WinogradConvolution : public ::testing::TestWithParam<ConvCase> {};

// Two convolutions in a row, as a residual block runs them: the first fused with the
// second's input transform (with and without storing its plain output), the second
// unfused, with and without the residual.
TEST_P(WinogradConvolution, FusedAndUnfusedOutputTransformsMatchDirectConvolution) {
    const auto& p = GetParam();
    KernelRunner run(p.tuning);
    const int c = p.channels, k = p.outputs;
    const auto input = non_negative(random_values(c * 361, 1));
    const auto g1 = random_values(k * c * 9, 2);
    const auto g2 = random_values(k * k * 9, 3);
    auto means1 = random_values(k, 4), means2 = random_values(k, 5);
    auto scales1 = non_negative(random_values(k, 6)), scales2 = non_negative(random_values(k, 7));
    const auto residual = non_negative(random_values(k * 361, 8));

    auto first = direct_conv3(input, c, g1, k);
    batchnorm_relu(first, means1, scales1, nullptr);
    auto second_plain = direct_conv3(first, k, g2, k);
    // Copied before the normalisation, which works in place, so that both variants start from the
    // same raw convolution.
    auto second_residual = second_plain;
    batchnorm_relu(second_plain, means2, scales2, nullptr);
    batchnorm_relu(second_residual, means2, scales2, &residual);

    auto in = run.upload(input);
    auto u1 = run.upload(padded_winograd_filters(g1, k, c, run.kpad(k), run.cpad(c)));
    auto u2 = run.upload(padded_winograd_filters(g2, k, k, run.kpad(k), run.cpad(k)));
    auto mb1 = run.upload(means1), sb1 = run.upload(scales1), mb2 = run.upload(means2),
         sb2 = run.upload(scales2);
    // V holds c channels for the first convolution and k for the second, so the buffers are sized
    // for the larger.
    const int transform_channels = std::max(c, k);
    auto v = run.transform_buffer(transform_channels);
    auto m = run.transform_buffer(transform_channels);
    // No output of a ReLU is negative, so -3 marks a buffer that was left alone.
    const std::vector<float> sentinel(k * 361, -3.0f);

    for (const bool store_first : {false, true}) {
        for (const bool with_residual : {false, true}) {
            auto y1 = run.upload(sentinel);
            // The second output transform overwrites this buffer, so it is uploaded again for each
            // combination.
            auto y2 = run.upload(with_residual ? residual : sentinel);
            // Must run again in each round: the fused transform below replaces the contents of V
            // with the input of the second convolution.
            run.in_transform(in, v, c);
            run.sgemm(u1, v, m, c, k);
            run.out_transform_in(m, store_first ? &y1 : nullptr, v, k, nullptr, mb1, sb1);
            run.sgemm(u2, v, m, k, k);
            // In place over the residual, as the tower does it.
            run.out_transform(m, y2, k, with_residual ? &y2 : nullptr, mb2, sb2);
            const auto got_first = run.download(y1, k * 361);
            const auto got_second = run.download(y2, k * 361);
            SCOPED_TRACE(testing::Message() << "store " << store_first << " residual " << with_residual);
            if (store_first) {
                EXPECT_LT(max_relative_difference(got_first, first), 1e-4f);
            } else {
                // Exact equality is right here, since with a null output buffer not a single value
                // may be written.
                EXPECT_EQ(got_first, sentinel);
            }
            EXPECT_LT(max_relative_difference(got_second, with_residual ? second_residual : second_plain),
                      1e-4f);
        }
    }
}

// With the wide tiles, 18 to 40 has strides of 32 and 64 for the first filters and 64 on both
// sides for the second; 40 to 40 keeps 64 throughout. The generated names stay unique because they
// hold the tuning and both channel counts.
INSTANTIATE_TEST_SUITE_P(Shapes, WinogradConvolution,
                         ::testing::Values(ConvCase{DEFAULT_TEST_TUNING, "tiles16", 18, 24},
                                           ConvCase{WIDE_TUNING, "tiles64", 18, 40},
                                           ConvCase{WIDE_TUNING, "tiles64", 40, 40}),
                         [](const ::testing::TestParamInfo<ConvCase>& param_info) {
                             return std::string(param_info.param.tuning_name) + "_" +
                                    std::to_string(param_info.param.channels) + "to" +
                                    std::to_string(param_info.param.outputs);
                         });

const char* const WIDE_TUNING_FOR_TRANSFORMS =
    " -DKWG=32 -DKWI=8 -DMDIMA=16 -DMDIMC=16 -DMWG=64 -DNDIMB=8 -DNDIMC=8 -DNWG=32 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=4 -DVWN=4";

// The device's transformed layouts are the host's with padded strides: V(xi, c, tile)
// at (xi * Cpad + c) * Ppad + tile and M(xi, tile, k) at (xi * Ppad + tile) * Kpad + k.
TEST(WinogradKernels, TransformsMatchTheHostTransforms) {
    KernelRunner run(WIDE_TUNING_FOR_TRANSFORMS);
    const int c = 24;
    const auto input = random_values(c * 361, 31);
    std::vector<float> host_v(16 * c * TILES);
    CpuForward::transform_input(input.data(), c, host_v.data());
    auto in = run.upload(input);
    auto v = run.transform_buffer(c);
    run.in_transform(in, v, c);
    const auto device_v = run.download(v, 16 * run.cpad(c) * run.ppad);
    float worst = 0.0f;
    for (int xi = 0; xi < 16; xi++) {
        for (int ch = 0; ch < c; ch++) {
            for (int t = 0; t < TILES; t++) {
                // Only real channels and tiles are compared; the padding is skipped. With strides
                // of 32 and 128, point 1, channel 2, tile 3 sits at (32 + 2) * 128 + 3 = 4355 on
                // the device and at (24 + 2) * 100 + 3 = 2603 on the host.
                worst = std::max(worst, std::fabs(device_v[(xi * run.cpad(c) + ch) * run.ppad + t] -
                                                  host_v[(xi * c + ch) * TILES + t]));
            }
        }
    }
    EXPECT_LT(worst, 1e-5f);

    // Output side: M in the product's layout, normalised and with a residual on the host.
    const int k = 24;
    const auto host_m = random_values(16 * k * TILES, 32);
    std::vector<float> device_m(16 * run.kpad(k) * run.ppad, 0.0f);
    for (int xi = 0; xi < 16; xi++) {
        for (int o = 0; o < k; o++) {
            for (int t = 0; t < TILES; t++) {
                // Besides the padding, the order changes: the host keeps the tiles of a channel
                // together, the product the channels of a tile. At point 0, output 2 of tile 1
                // moves from 2 * 100 + 1 = 201 to 1 * 64 + 2 = 66.
                device_m[(xi * run.ppad + t) * run.kpad(k) + o] = host_m[(xi * k + o) * TILES + t];
            }
        }
    }
    const auto means = random_values(k, 33);
    const auto scales = non_negative(random_values(k, 34));
    const auto residual = random_values(k * 361, 35);
    std::vector<float> host_y(k * 361);
    CpuForward::transform_output(host_m.data(), k, host_y.data());
    CpuForward::apply_batchnorm(k, host_y.data(), means.data(), scales.data(), residual.data());
    auto m = run.upload(device_m);
    // Starts as the residual and is passed as both input and output, so the kernel has to read a
    // point's residual before it writes that point.
    auto y = run.upload(residual);
    auto mb = run.upload(means), sb = run.upload(scales);
    run.out_transform(m, y, k, &y, mb, sb);
    EXPECT_LT(max_relative_difference(run.download(y, k * 361), host_y), 1e-5f);
}

TEST(Convolve1Kernels, TwoStageSumEqualsPlainOneByOneConvolution) {
    KernelRunner run;
    const int channels = 256;
    for (const int outputs : {1, 2}) {
        const auto input = random_values(channels * 361, 21);
        const auto weights = random_values(outputs * channels, 22);
        std::vector<float> expected(outputs * 361);
        for (int o = 0; o < outputs; o++) {
            for (int p = 0; p < 361; p++) {
                // Summed in double so that the rounding of 256 additions in the reference does not
                // use up the tolerance of 1e-5.
                double sum = 0.0;
                for (int c = 0; c < channels; c++) {
                    sum += static_cast<double>(weights[o * channels + c]) * input[c * 361 + p];
                }
                expected[o * 361 + p] = static_cast<float>(sum);
            }
        }
        auto in = run.upload(input);
        auto w = run.upload(weights);
        // Holds one partial sum per group of eight channels, point and output: 256 / 8 = 32
        // partial planes for each output. The channel count must be a multiple of eight.
        auto scratch = run.upload(std::vector<float>(channels / 8 * 361 * outputs, 0.0f));
        auto out = run.upload(std::vector<float>(outputs * 361, 0.0f));
        auto& k1 = run.data.convolve1_kernel;
        k1.setArg(0, in);
        k1.setArg(1, scratch);
        k1.setArg(2, w);
        k1.setArg(3, cl::Local(8 * 19 * sizeof(float)));
        k1.setArg(4, cl::Local(outputs * 8 * 7 * sizeof(float)));
        // Each work group covers eight channels, all outputs and one of the 19 lines, so 32 * 19
        // groups fill the scratch buffer.
        run.data.queue.enqueueNDRangeKernel(k1, cl::NullRange, cl::NDRange(channels, outputs, 19),
                                            cl::NDRange(8, outputs, 1));
        auto& k2 = run.data.merge_kernel;
        k2.setArg(0, scratch);
        k2.setArg(1, out);
        k2.setArg(2, channels / 8);
        // The second stage adds the 32 partial sums of each point. It reads what the first kernel
        // wrote to scratch, so it has to be queued after it.
        run.data.queue.enqueueNDRangeKernel(k2, cl::NullRange, cl::NDRange(outputs, 361),
                                            cl::NDRange(outputs, 19));
        EXPECT_LT(max_relative_difference(run.download(out, outputs * 361), expected), 1e-5f) << outputs;
    }
}

}  // namespace
