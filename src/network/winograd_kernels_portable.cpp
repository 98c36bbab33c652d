/*
 * Instantiates the shared Winograd kernel templates for this namespace's Scalar and gathers them
 * in one table of function pointers, the last slot of which stays null.
 */
#include "network/winograd_kernels.h"

namespace portable_kernels {
#include "network/winograd_kernels_body.h"
}  // namespace portable_kernels

const WinogradKernels PORTABLE_KERNELS = {
    "portable",
    portable_kernels::transform_input<portable_kernels::Scalar>,
    portable_kernels::transform_output<portable_kernels::Scalar>,
    portable_kernels::pointwise<portable_kernels::Scalar>,
    portable_kernels::transform_input_tiles<portable_kernels::Scalar>,
    portable_kernels::transform_output_tiles<portable_kernels::Scalar>,
    nullptr,
};
