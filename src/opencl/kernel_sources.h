// The OpenCL C text of every device kernel, compiled at run time for the chosen
// device. The batched matrix product is also built on its own by the tuner.
#pragma once

#include <string>

namespace kernel_sources {

// Storage type and access macros, board constants.
const std::string& common_header();
// convolve1 and merge: the two stages of a 1x1 convolution.
extern const char* const CONVOLVE1;
// in_transform, out_transform_fused_bn, out_transform_fused_bn_in.
extern const char* const WINOGRAD;
// XgemmBatched, configured by the tuning definitions.
extern const char* const XGEMM_BATCHED;

// The whole program text: header, 1x1 kernels, Winograd kernels, matrix product.
std::string full_program();

}  // namespace kernel_sources
