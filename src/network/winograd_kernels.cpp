/*
 * Tests the processor's features at run time to list the usable kernel sets, widest vectors first.
 */
#include "network/winograd_kernels.h"

std::vector<const WinogradKernels*> supported_kernels() {
    std::vector<const WinogradKernels*> sets;
#if defined(RAVELIN_X86_KERNELS)
    // The checks include the system's saving of the wide registers.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) {
        sets.push_back(&AVX512_KERNELS);
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        sets.push_back(&AVX2_KERNELS);
    }
#endif
    // Added unconditionally, so front() in best_kernels() never meets an empty list.
    sets.push_back(&PORTABLE_KERNELS);
    return sets;
}

const WinogradKernels& best_kernels() {
    // Detection runs once, on the first call; later calls reuse the pointer.
    static const WinogradKernels* const best = supported_kernels().front();
    return *best;
}
