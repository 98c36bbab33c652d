/*
 * Holds a network's weights on the device and evaluates positions with them. add_weights uploads
 * the layers in order; forward then sends the input planes, walks the layers and copies the policy
 * and value results back. A 3x3 layer goes from the plane buffer through V, the matrix product and
 * M to planes again, or straight into V for the next layer, which then skips its input transform.
 * Threads share the weights but work on their own queue, kernels and buffers, and the steps depend
 * on that queue running in order.
 */
#include "opencl/cl_network.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "board/board_geometry.h"
#include "opencl/cl_context.h"
#include "opencl/cl_thread_data.h"

namespace {

constexpr std::size_t SQUARES = BOARD_SIZE * BOARD_SIZE;
// Tiles of 2x2 squares, rounded up to cover an odd side: 361 squares mean a side of 19, so (19 +
// 1) / 2 = 10 tiles each way and 100 per plane.
constexpr std::size_t WINOGRAD_TILES = ((BOARD_SIZE + 1) / 2) * ((BOARD_SIZE + 1) / 2);
constexpr std::size_t WINOGRAD_MATRICES = 16;
// Room for the planes of two outputs, matching the work-groups of 2 outputs in which convolve3
// launches the fused transform.
constexpr std::size_t YBUF_BYTES = 2 * SQUARES * sizeof(float);
constexpr std::size_t CHANNEL_BUFF_BYTES = 8 * BOARD_SIZE * sizeof(float);
constexpr std::size_t ROW_BUFF_BYTES_PER_OUTPUT = 8 * 7 * sizeof(float);

void report(const char* where, const cl::Error& e) {
    std::cerr << "Error in " << where << ": " << e.what() << ": " << e.err() << std::endl;
}

// A kernel keeps its arguments from one launch to the next, so an optional buffer must be cleared
// explicitly; otherwise the residual of an earlier layer would be used again.
void set_null_buffer(cl::Kernel& kernel, cl_uint index) {
    kernel.setArg(index, sizeof(cl_mem), nullptr);
}

}  // namespace

// At most one layer is appended per call, so layer indices have to arrive without gaps. forward
// reads the weights by position: filters, means, stddivs, and for a residual block the same three
// again for its second convolution.
void ClNetwork::add_weights(std::size_t layer, std::size_t count, const float* data) {
    if (layer >= layers.size()) {
        layers.emplace_back();
    }
    // The data is copied while the buffer is created, so the caller may free it afterwards, and
    // the const_cast only satisfies the interface.
    cl::Buffer buffer(cl_.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, count * sizeof(float),
                      const_cast<float*>(data));
    layers[layer].weights.push_back(std::move(buffer));
}

// Sizes one set of buffers for the largest layer, so each layer of a pass can reuse them.
void ClNetwork::create_thread_buffers(std::size_t positions) {
    auto& data = cl_thread_data();
    std::size_t max_channels = 0;
    for (const auto& layer : layers) {
        max_channels = std::max({max_channels, static_cast<std::size_t>(layer.channels),
                                 static_cast<std::size_t>(layer.outputs)});
    }
    std::size_t m_ceil = ceil_multiple(ceil_multiple(max_channels, cl_.main_tiles.MWG), cl_.main_tiles.VWM);
    // The input padding of a 3x3 layer follows KWG rather than MWG; every tuning the
    // tuner accepts keeps it within m_ceil, a hand-made one might not.
    for (const auto& layer : layers) {
        if (!layer.is_convolve1) {
            m_ceil = std::max(
                m_ceil, ceil_multiple(ceil_multiple(layer.channels, cl_.main_tiles.KWG), cl_.main_tiles.VWM));
            m_ceil = std::max(
                m_ceil, ceil_multiple(ceil_multiple(layer.outputs, cl_.main_tiles.KWG), cl_.main_tiles.VWM));
        }
    }
    // With NWG 32 and VWN 4, the 100 tiles of one position pad to 128.
    std::size_t n_ceil = ceil_multiple(ceil_multiple(WINOGRAD_TILES, cl_.main_tiles.NWG), cl_.main_tiles.VWN);
    if (positions > 1) {
        // Four positions have 400 tiles, which NWG 32 pads to 416. The larger of both sizes is
        // kept, since the same thread may also run single positions with the main tiles. The other
        // dimension needs no second look: use_batch_tuning accepts only tiles that pad the
        // channels alike.
        const GemmTiles& t = cl_.batch_positions > 0 ? cl_.batch_tiles : cl_.tiles();
        n_ceil = std::max(n_ceil, ceil_multiple(ceil_multiple(positions * WINOGRAD_TILES, t.NWG), t.VWN));
    }
    // V is also the scratch of the 1x1 convolutions: (channels / 8) x 361 partial sums
    // per output and position.
    std::size_t head_scratch = 0;
    for (const auto& layer : layers) {
        if (layer.is_convolve1) {
            head_scratch = std::max(head_scratch, positions * (layer.channels / 8) * SQUARES * layer.outputs);
        }
    }
    const std::size_t transform_size = std::max(WINOGRAD_MATRICES * m_ceil * n_ceil, head_scratch);
    // Policy comes from the layer before the last and value from the last, the same order in which
    // forward runs them.
    const std::size_t policy_outputs = layers.size() >= 2 ? layers[layers.size() - 2].outputs : 0;
    const std::size_t value_outputs = layers.empty() ? 0 : layers.back().outputs;
    const std::size_t planes = positions * max_channels * SQUARES;

    // V starts as zeros, so its padding cells hold a defined value until a kernel writes them. The
    // host copy is needed only while the buffer is created.
    std::vector<float> zeros(transform_size, 0.0f);
    data.in_buffer = cl::Buffer(cl_.context, CL_MEM_READ_WRITE, planes * sizeof(float));
    data.in2_buffer = cl::Buffer(cl_.context, CL_MEM_READ_WRITE, planes * sizeof(float));
    data.V_buffer = cl::Buffer(cl_.context, CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS | CL_MEM_COPY_HOST_PTR,
                               transform_size * sizeof(float), zeros.data());
    data.M_buffer =
        cl::Buffer(cl_.context, CL_MEM_READ_WRITE | CL_MEM_HOST_NO_ACCESS, transform_size * sizeof(float));
    // Write-only describes the kernels' side; the host still maps this buffer for reading.
    data.policy_buffer = cl::Buffer(cl_.context, CL_MEM_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR,
                                    positions * policy_outputs * SQUARES * sizeof(float));
    data.value_buffer = cl::Buffer(cl_.context, CL_MEM_WRITE_ONLY | CL_MEM_ALLOC_HOST_PTR,
                                   positions * value_outputs * SQUARES * sizeof(float));
    data.buffers_ready = true;
    // Remembered so that forward recreates the buffers only for a pass with more positions than
    // they were made for.
    data.buffer_positions = positions;
}

void ClNetwork::forward(const std::vector<float>& input, std::vector<float>& policy,
                        std::vector<float>& value) {
    forward(input, 1, policy, value);
}

void ClNetwork::forward(const std::vector<float>& input, std::size_t positions, std::vector<float>& policy,
                        std::vector<float>& value) {
    // The last two layers are the heads; the weights must be uploaded first.
    if (layers.size() < 3) {
        throw std::logic_error("device network has no weights");
    }
    if (positions == 0) {
        return;
    }
    if (input.size() < positions * layers.front().channels * SQUARES) {
        throw std::invalid_argument("device pass: fewer input planes than positions");
    }
    // Several positions without a batch tuning still run as one pass, with the main tiles and
    // kernel.
    const bool batched = positions > 1 && cl_.batch_positions > 0;
    if (batched) {
        cl_.prepare_batches();
    } else {
        cl_.prepare_thread();
    }
    auto& data = cl_thread_data();
    if (!data.buffers_ready || data.buffer_positions < positions) {
        // A thread's first pass sizes its buffers for the batches it will see.
        create_thread_buffers(std::max(positions, std::max<std::size_t>(cl_.batch_positions, 1)));
    }
    const GemmTiles main_tiles = cl_.tiles();
    // Tiles and product kernel travel together because the kernel was compiled for exactly these
    // tiles; mixing the two sets would launch it with wrong sizes.
    const Pass pass{positions, batched ? cl_.batch_tiles : main_tiles,
                    batched ? data.batch_sgemm_kernel : data.sgemm_kernel};
    auto& queue = data.queue;
    // The write does not block, so input must stay unchanged until finish returns below. The whole
    // vector is sent and has to fit in in_buffer.
    queue.enqueueWriteBuffer(data.in_buffer, CL_FALSE, 0, input.size() * sizeof(float), input.data());

    // True when the previous convolution has already written V for the next one.
    bool skip = false;
    for (std::size_t i = 0; i < layers.size(); i++) {
        const auto& layer = layers[i];
        const bool next_is_block = i + 1 < layers.size() && layers[i + 1].is_residual_block;
        if (layer.is_input_convolution) {
            // in_buffer can be source and target at once, as its planes have been transformed into
            // V before the result is written. The result is stored even when fused, because the
            // following block adds it as its residual.
            convolve3(pass, layer.channels, layer.outputs, data.in_buffer, data.in_buffer, layer.weights[0],
                      nullptr, layer.weights[1], layer.weights[2], skip, next_is_block, true);
            skip = next_is_block;
        } else if (layer.is_residual_block) {
            // The output of a block's first convolution is needed only in V, so store is false and
            // in2_buffer is not written; the second call skips the transform that would read it.
            convolve3(pass, layer.channels, layer.outputs, data.in_buffer, data.in2_buffer, layer.weights[0],
                      nullptr, layer.weights[1], layer.weights[2], skip, true, false);
            // in_buffer still holds the block's input, which is added as the residual, and then
            // receives the block's output. That must be stored for the next block's residual or
            // for the heads.
            convolve3(pass, layer.channels, layer.outputs, data.in2_buffer, data.in_buffer, layer.weights[3],
                      &data.in_buffer, layer.weights[4], layer.weights[5], true, next_is_block, true);
            skip = next_is_block;
        } else {
            // Both heads read in_buffer and leave it unchanged. V is free to be their scratch
            // because no 3x3 layer follows, and the ordered queue finishes one head before the
            // other overwrites it.
            const bool last = i + 1 == layers.size();
            convolve1(pass, layer.channels, layer.outputs, data.in_buffer,
                      last ? data.value_buffer : data.policy_buffer, data.V_buffer, layer.weights[0]);
        }
    }

    const std::size_t policy_bytes = positions * layers[layers.size() - 2].outputs * SQUARES * sizeof(float);
    const std::size_t value_bytes = positions * layers.back().outputs * SQUARES * sizeof(float);
    // Mapping without blocking returns the pointers at once, but what they point to is valid only
    // after finish.
    auto* policy_map = static_cast<float*>(
        queue.enqueueMapBuffer(data.policy_buffer, CL_FALSE, CL_MAP_READ, 0, policy_bytes));
    auto* value_map =
        static_cast<float*>(queue.enqueueMapBuffer(data.value_buffer, CL_FALSE, CL_MAP_READ, 0, value_bytes));
    {
        // One thread at a time waits in finish, while the others can go on enqueuing their own
        // passes.
        std::lock_guard<std::mutex> lock(finish_mutex_);
        queue.finish();
    }
    // The caller's vector sizes set the limit: a shorter vector gets the leading values, a longer
    // one keeps its old tail.
    std::memcpy(policy.data(), policy_map, std::min(policy_bytes, policy.size() * sizeof(float)));
    std::memcpy(value.data(), value_map, std::min(value_bytes, value.size() * sizeof(float)));
    queue.enqueueUnmapMemObject(data.policy_buffer, policy_map);
    queue.enqueueUnmapMemObject(data.value_buffer, value_map);
    // Plain counters that order nothing else, so relaxed updates suffice; a pass of 4 positions
    // adds 1 here and 4 below.
    passes.fetch_add(1, std::memory_order_relaxed);
    positions_evaluated.fetch_add(positions, std::memory_order_relaxed);
}

void ClNetwork::convolve3(const Pass& pass, int channels, int outputs, const cl::Buffer& from,
                          const cl::Buffer& to, const cl::Buffer& filters, const cl::Buffer* residual,
                          const cl::Buffer& means, const cl::Buffer& stddivs, bool skip_in_transform,
                          bool fuse_next, bool store) {
    auto& data = cl_thread_data();
    const GemmTiles& t = pass.tiles;
    // Outputs, inputs and Winograd tiles pad by different parameters: 64 outputs with MWG 32 stay
    // 64, while four positions of 100 tiles with NWG 32 become 416. These sizes must agree with
    // the layout of the uploaded filters and fit the buffers made by create_thread_buffers.
    const std::size_t kpad = ceil_multiple(ceil_multiple(outputs, t.MWG), t.VWM);
    const std::size_t cpad = ceil_multiple(ceil_multiple(channels, t.KWG), t.VWM);
    const std::size_t ppad = ceil_multiple(ceil_multiple(pass.positions * WINOGRAD_TILES, t.NWG), t.VWN);
    // A launch size, not a data size: with a wavefront of 64, 100 tiles become 128 work items,
    // while the layout of V follows ppad.
    const std::size_t tiles = ceil_multiple(WINOGRAD_TILES, cl_.wavefront_size);
    const std::size_t positions = pass.positions;
    const auto c = static_cast<cl_int>(channels);
    const auto k = static_cast<cl_int>(outputs);
    try {
        if (!skip_in_transform) {
            auto& kernel = data.in_transform_kernel;
            kernel.setArg(0, from);
            kernel.setArg(1, data.V_buffer);
            kernel.setArg(2, c);
            kernel.setArg(3, static_cast<cl_int>(cpad));
            kernel.setArg(4, static_cast<cl_int>(ppad));
            data.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(tiles, channels, positions));
        }

        auto& sgemm = pass.sgemm;
        sgemm.setArg(0, static_cast<cl_int>(kpad));
        sgemm.setArg(1, static_cast<cl_int>(ppad));
        sgemm.setArg(2, static_cast<cl_int>(cpad));
        sgemm.setArg(3, filters);
        sgemm.setArg(4, data.V_buffer);
        sgemm.setArg(5, data.M_buffer);
        // Multiplying before dividing keeps the integer result exact: kpad 64 with MDIMC 8 and MWG
        // 32 gives 16 work items, two groups of 8. The third dimension runs the 16 matrices
        // independently.
        data.queue.enqueueNDRangeKernel(
            sgemm, cl::NullRange,
            cl::NDRange(kpad * t.MDIMC / t.MWG, ppad * t.NDIMC / t.NWG, WINOGRAD_MATRICES),
            cl::NDRange(t.MDIMC, t.NDIMC, 1));

        if (fuse_next) {
            // The next layer's inputs are this layer's outputs, so this must equal the cpad its
            // own call will compute; otherwise it would read V with the wrong stride.
            const std::size_t next_cpad = ceil_multiple(ceil_multiple(outputs, t.KWG), t.VWM);
            auto& kernel = data.out_transform_bn_in_kernel;
            kernel.setArg(0, data.M_buffer);
            if (store) {
                kernel.setArg(1, to);
            } else {
                set_null_buffer(kernel, 1);
            }
            kernel.setArg(2, data.V_buffer);
            kernel.setArg(3, k);
            kernel.setArg(4, static_cast<cl_int>(kpad));
            kernel.setArg(5, static_cast<cl_int>(ppad));
            kernel.setArg(6, static_cast<cl_int>(next_cpad));
            if (residual) {
                kernel.setArg(7, *residual);
            } else {
                set_null_buffer(kernel, 7);
            }
            kernel.setArg(8, means);
            kernel.setArg(9, stddivs);
            kernel.setArg(10, cl::Local(YBUF_BYTES));
            // A group covers two outputs and all tiles, so outputs must be even and the device
            // must allow groups of 2 x tiles.
            data.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(outputs, tiles, positions),
                                            cl::NDRange(2, tiles, 1));
        } else {
            auto& kernel = data.out_transform_bn_kernel;
            kernel.setArg(0, data.M_buffer);
            kernel.setArg(1, to);
            kernel.setArg(2, k);
            kernel.setArg(3, static_cast<cl_int>(kpad));
            kernel.setArg(4, static_cast<cl_int>(ppad));
            if (residual) {
                kernel.setArg(5, *residual);
            } else {
                set_null_buffer(kernel, 5);
            }
            kernel.setArg(6, means);
            kernel.setArg(7, stddivs);
            data.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(outputs, tiles, positions));
        }
    } catch (const cl::Error& e) {
        // Names the failing step on the error stream, then passes the same exception on to the
        // caller of forward.
        report("convolve3", e);
        throw;
    }
}

void ClNetwork::convolve1(const Pass& pass, int channels, int outputs, const cl::Buffer& from,
                          const cl::Buffer& to, const cl::Buffer& scratch, const cl::Buffer& weights) {
    auto& data = cl_thread_data();
    // Groups take up to 32 outputs, so a larger count must be a multiple of 32, and channels a
    // multiple of 8. Two outputs make groups of 8 x 2 with 2 x 224 = 448 bytes of row buffer.
    const std::size_t rows = std::min(outputs, 32);
    try {
        auto& kernel = data.convolve1_kernel;
        kernel.setArg(0, from);
        kernel.setArg(1, scratch);
        kernel.setArg(2, weights);
        kernel.setArg(3, cl::Local(CHANNEL_BUFF_BYTES));
        kernel.setArg(4, cl::Local(ROW_BUFF_BYTES_PER_OUTPUT * rows));
        data.queue.enqueueNDRangeKernel(kernel, cl::NullRange,
                                        cl::NDRange(channels, outputs, BOARD_SIZE * pass.positions),
                                        cl::NDRange(8, rows, 1));
    } catch (const cl::Error& e) {
        report("convolve1", e);
        throw;
    }
    try {
        // Adds up the partial sums that the first kernel left in scratch, one for each group of 8
        // channels: 64 channels leave 8 per output and square. A separate try block lets the
        // report name the kernel that failed.
        auto& kernel = data.merge_kernel;
        kernel.setArg(0, scratch);
        kernel.setArg(1, to);
        kernel.setArg(2, static_cast<cl_int>(channels / 8));
        data.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(outputs, SQUARES * pass.positions),
                                        cl::NDRange(std::min(outputs, 8), BOARD_SIZE));
    } catch (const cl::Error& e) {
        report("merge", e);
        throw;
    }
}
