// One device's copy of the residual network and its forward pass: Winograd 3x3
// convolutions fused with batch normalisation, residual and ReLU, then the two 1x1
// head convolutions, whose raw outputs go back to the host. One pass may take several
// positions: their tiles sit side by side in every matrix product.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "opencl/cl_common.h"

class ClContext;
struct GemmTiles;

struct ClLayer {
    int channels = 0;
    int outputs = 0;
    bool is_input_convolution = false;
    bool is_residual_block = false;
    bool is_convolve1 = false;
    // Input convolution: U, means, stddivs. Residual block: U1, means1, stddivs1, U2,
    // means2, stddivs2. 1x1 convolution: w(o, c) at o * channels + c.
    std::vector<cl::Buffer> weights;
};

class ClNetwork {
public:
    explicit ClNetwork(ClContext& cl) : cl_(cl) {}
    ClNetwork(const ClNetwork&) = delete;
    ClNetwork& operator=(const ClNetwork&) = delete;

    // Appends one read-only array to layer `layer`, opening that layer when it is the
    // next one.
    void add_weights(std::size_t layer, std::size_t count, const float* data);

    // input: 18 x 361 planes. policy (2 x 361) and value (361) must be sized already
    // and receive the raw head convolution outputs. Safe on any number of threads.
    void forward(const std::vector<float>& input, std::vector<float>& policy, std::vector<float>& value);
    // The same for `positions` boards at once: input, policy and value hold that many
    // blocks of the sizes above, position after position. One position runs exactly the
    // pass above; several run their products with the context's batch tuning, when it
    // has one, so a position's result does not depend on the others in its pass.
    void forward(const std::vector<float>& input, std::size_t positions, std::vector<float>& policy,
                 std::vector<float>& value);

    ClContext& context() const { return cl_; }

    // Filled once at start-up, read-only afterwards.
    std::vector<ClLayer> layers;

    // Forward passes run so far, for statistics.
    std::atomic<std::uint64_t> passes{0};
    // Positions those passes evaluated.
    std::atomic<std::uint64_t> positions_evaluated{0};

private:
    // The product's tiles and kernel for one pass of `positions` boards.
    struct Pass {
        std::size_t positions;
        const GemmTiles& tiles;
        cl::Kernel& sgemm;
    };

    void create_thread_buffers(std::size_t positions);
    void convolve3(const Pass& pass, int channels, int outputs, const cl::Buffer& from, const cl::Buffer& to,
                   const cl::Buffer& filters, const cl::Buffer* residual, const cl::Buffer& means,
                   const cl::Buffer& stddivs, bool skip_in_transform, bool fuse_next, bool store);
    void convolve1(const Pass& pass, int channels, int outputs, const cl::Buffer& from, const cl::Buffer& to,
                   const cl::Buffer& scratch, const cl::Buffer& weights);

    ClContext& cl_;
    std::mutex finish_mutex_;
};
