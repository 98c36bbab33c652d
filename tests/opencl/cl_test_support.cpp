/*
 * Builds an OpenCL context by hand for the device tests and computes reference values on the host.
 * The context part picks a device, compiles the kernels with a tuning string and prepares the
 * calling thread, replacing whatever thread data was there. The reference part is plain loops over
 * 19x19 maps stored channel by channel, which keep no state between calls, and a comparison that
 * reduces two arrays to one number a test can hold against its tolerance.
 */
#include "cl_test_support.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "opencl/cl_thread_data.h"
#include "opencl/kernel_sources.h"

const char* const DEFAULT_TEST_TUNING =
    " -DKWG=16 -DKWI=2 -DMDIMA=8 -DMDIMC=8 -DMWG=16 -DNDIMB=8 -DNDIMC=8 -DNWG=16 -DSA=1 -DSB=1"
    " -DSTRM=0 -DSTRN=0 -DVWM=2 -DVWN=2";

std::unique_ptr<ClContext> make_test_context(const std::string& tuning) {
    auto cl = std::make_unique<ClContext>();
    std::vector<cl::Platform> platforms;
    cl::Platform::get(&platforms);
    std::vector<cl::Device> devices;
    platforms.at(0).getDevices(CL_DEVICE_TYPE_ALL, &devices);
    cl->device = devices.at(0);
    cl->context = cl::Context(cl->device);
    cl->program = cl::Program(cl->context, kernel_sources::full_program());
    cl->build_options = CL_BUILD_OPTIONS;
    // The tuning text reaches the kernels as compiler defines here and the host fields through
    // apply_tuning below; both must come from the same string, or host sizes and kernel tiles
    // would disagree.
    cl->program.build(std::vector<cl::Device>{cl->device}, (cl->build_options + tuning).c_str());
    // Thread data outlives a context, so what an earlier one left has to go before this context
    // prepares the thread.
    cl_thread_data().clear();
    cl->prepare_thread();
    cl->apply_tuning(tuning);
    cl->wavefront_size =
        cl_thread_data().sgemm_kernel.getWorkGroupInfo<CL_KERNEL_PREFERRED_WORK_GROUP_SIZE_MULTIPLE>(
            cl->device);
    return cl;
}

std::vector<float> random_values(std::size_t count, unsigned seed) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (auto& v : out) {
        v = value(engine);
    }
    return out;
}

float max_relative_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size() && i < b.size(); i++) {
        // The divisor never drops below 1, so small values are compared absolutely: 0.5 against
        // 0.25 gives 0.25, while 110 against 100 gives 0.1.
        worst = std::max(worst, std::fabs(a[i] - b[i]) / std::max(1.0f, std::fabs(b[i])));
    }
    // Arrays of different length give infinity, which exceeds every finite tolerance.
    return a.size() == b.size() ? worst : INFINITY;
}

std::vector<float> padded_winograd_filters(const std::vector<float>& g, int outputs, int channels,
                                           int out_pad, int in_pad) {
    static const double G[4][3] = {{1, 0, 0}, {0.5, 0.5, 0.5}, {0.5, -0.5, 0.5}, {0, 0, 1}};
    std::vector<float> u(16 * in_pad * out_pad, 0.0f);
    for (int o = 0; o < outputs; o++) {
        for (int c = 0; c < channels; c++) {
            const float* k = &g[(o * channels + c) * 9];
            for (int xi = 0; xi < 4; xi++) {
                for (int nu = 0; nu < 4; nu++) {
                    double sum = 0.0;
                    for (int r = 0; r < 3; r++) {
                        for (int s = 0; s < 3; s++) {
                            sum += G[xi][r] * k[r * 3 + s] * G[nu][s];
                        }
                    }
                    // Matrix 4 * xi + nu, row c, column o: with both pads 32, xi 1, nu 2, c 3 and
                    // o 5 land at (6 * 32 + 3) * 32 + 5 = 6245.
                    u[((4 * xi + nu) * in_pad + c) * out_pad + o] = static_cast<float>(sum);
                }
            }
        }
    }
    return u;
}

std::vector<float> direct_conv3(const std::vector<float>& in, int channels, const std::vector<float>& g,
                                int outputs) {
    std::vector<float> out(outputs * 361);
    for (int o = 0; o < outputs; o++) {
        for (int y = 0; y < 19; y++) {
            for (int x = 0; x < 19; x++) {
                double sum = 0.0;
                for (int c = 0; c < channels; c++) {
                    for (int r = 0; r < 3; r++) {
                        for (int s = 0; s < 3; s++) {
                            // The filter is centred on the point, so y = 0 with r = 0 reads row
                            // -1, which is skipped and counts as zero.
                            const int yy = y + r - 1, xx = x + s - 1;
                            if (yy >= 0 && yy < 19 && xx >= 0 && xx < 19) {
                                sum += static_cast<double>(g[((o * channels + c) * 3 + r) * 3 + s]) *
                                       in[c * 361 + yy * 19 + xx];
                            }
                        }
                    }
                }
                out[o * 361 + y * 19 + x] = static_cast<float>(sum);
            }
        }
    }
    return out;
}

void batchnorm_relu(std::vector<float>& map, const std::vector<float>& means,
                    const std::vector<float>& scales, const std::vector<float>* residual) {
    for (std::size_t c = 0; c < means.size(); c++) {
        for (int i = 0; i < 361; i++) {
            // The residual joins after scaling and before the clamp: value 3, mean 1, scale 0.5
            // and residual -2 give 1 - 2 = -1, stored as 0.
            float v = (map[c * 361 + i] - means[c]) * scales[c];
            if (residual) {
                v += (*residual)[c * 361 + i];
            }
            map[c * 361 + i] = std::max(0.0f, v);
        }
    }
}
