// Per-thread OpenCL state: each thread that computes on a device has its own queue,
// kernel objects (their arguments are per object) and scratch buffers, so several
// threads can evaluate on one device without locking.
#pragma once

#include "opencl/cl_common.h"

struct ClThreadData {
    bool kernels_ready = false;
    cl::CommandQueue queue;
    cl::Kernel convolve1_kernel;
    cl::Kernel merge_kernel;
    cl::Kernel in_transform_kernel;
    cl::Kernel sgemm_kernel;
    cl::Kernel out_transform_bn_kernel;
    cl::Kernel out_transform_bn_in_kernel;
    // The product built with the context's batch tuning, once the context has one.
    cl::Kernel batch_sgemm_kernel;

    bool buffers_ready = false;
    // How many positions the buffers below hold; a larger batch makes them anew.
    std::size_t buffer_positions = 0;
    cl::Buffer in_buffer;
    cl::Buffer in2_buffer;
    cl::Buffer V_buffer;
    cl::Buffer M_buffer;
    cl::Buffer policy_buffer;
    cl::Buffer value_buffer;

    // Releases everything and returns to the empty state.
    void clear() { *this = ClThreadData(); }
};

// The calling thread's record; created empty on first use, released at thread exit.
ClThreadData& cl_thread_data();
