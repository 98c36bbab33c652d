// Built with -mavx512f; called only when the processor and the system support it.
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the placeholder operand inside its own 512-bit intrinsics for an
// uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include "network/winograd_kernels.h"

namespace avx512_kernels {

#include "network/winograd_kernels_body.h"

struct Avx512 {
    using V = __m512;
    static constexpr int W = 16;
    static V load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
    static V zero() { return _mm512_setzero_ps(); }
    static V set1(float x) { return _mm512_set1_ps(x); }
    static V add(V a, V b) { return _mm512_add_ps(a, b); }
    static V sub(V a, V b) { return _mm512_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
    static V max(V a, V b) { return _mm512_max_ps(a, b); }
    static V fmadd(V a, V b, V c) { return _mm512_fmadd_ps(a, b, c); }
    static float hsum(V a) { return _mm512_reduce_add_ps(a); }
};

}  // namespace avx512_kernels

const WinogradKernels AVX512_KERNELS = {
    "avx512",
    avx512_kernels::transform_input<avx512_kernels::Avx512>,
    avx512_kernels::transform_output<avx512_kernels::Avx512>,
    avx512_kernels::pointwise<avx512_kernels::Avx512>,
    avx512_kernels::transform_input_tiles<avx512_kernels::Avx512>,
    avx512_kernels::transform_output_tiles<avx512_kernels::Avx512>,
    avx2_multiply,  // every processor with AVX-512 has AVX2 and FMA
};
