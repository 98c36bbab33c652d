// The one way this project includes the OpenCL C++ wrapper: exceptions on, so every
// failed call raises cl::Error (call name and status) and a failed build
// cl::BuildError; plus the rounding rule behind every padded size of the device path.
#pragma once

#define CL_HPP_ENABLE_EXCEPTIONS
#define CL_HPP_TARGET_OPENCL_VERSION 120
#define CL_HPP_MINIMUM_OPENCL_VERSION 120
#include <CL/opencl.hpp>
#include <cstddef>

// x rounded up to a multiple of s (s > 0).
constexpr std::size_t ceil_multiple(std::size_t x, std::size_t s) {
    return x % s == 0 ? x : x + s - x % s;
}
