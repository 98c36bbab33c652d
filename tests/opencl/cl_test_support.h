// Shared pieces of the device tests: a context on the first OpenCL device built with a
// given tuning (no listing, no tuner), and small host references.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "opencl/cl_context.h"

// A typical tuning with every definition, as the tuner writes them.
extern const char* const DEFAULT_TEST_TUNING;

// The whole program built with `tuning`, the tuned fields applied and the calling
// thread prepared, as ClContext::initialize leaves it.
std::unique_ptr<ClContext> make_test_context(const std::string& tuning = DEFAULT_TEST_TUNING);

// Deterministic values in [-1, 1).
std::vector<float> random_values(std::size_t count, unsigned seed);

// The largest |a - b| / max(1, |b|) over two arrays of equal size.
float max_relative_difference(const std::vector<float>& a, const std::vector<float>& b);

// Winograd transform G g Gt of 3x3 filters g (outputs x channels x 3 x 3), laid out
// for the device: 16 matrices of in_pad rows and out_pad columns, zero padded.
std::vector<float> padded_winograd_filters(const std::vector<float>& g, int outputs, int channels,
                                           int out_pad, int in_pad);

// Plain 3x3 convolution with zero padding: out(o, y, x) = sum of g(o, c, r, s) *
// in(c, y + r - 1, x + s - 1), computed in double.
std::vector<float> direct_conv3(const std::vector<float>& in, int channels, const std::vector<float>& g,
                                int outputs);

// (v - mean) * scale, plus the residual when given, clamped at zero; per channel.
void batchnorm_relu(std::vector<float>& map, const std::vector<float>& means,
                    const std::vector<float>& scales, const std::vector<float>* residual);
