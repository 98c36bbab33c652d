// Built with -mavx2 -mfma; called only when the processor has both.
#include <immintrin.h>

#include "network/winograd_kernels.h"

namespace avx2_kernels {

#include "network/winograd_kernels_body.h"

struct Avx2 {
    using V = __m256;
    static constexpr int W = 8;
    static V load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static V zero() { return _mm256_setzero_ps(); }
    static V set1(float x) { return _mm256_set1_ps(x); }
    static V add(V a, V b) { return _mm256_add_ps(a, b); }
    static V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    static V max(V a, V b) { return _mm256_max_ps(a, b); }
    static V fmadd(V a, V b, V c) { return _mm256_fmadd_ps(a, b, c); }
    static float hsum(V a) {
        __m128 s = _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
        s = _mm_add_ps(s, _mm_movehl_ps(s, s));
        s = _mm_add_ss(s, _mm_movehdup_ps(s));
        return _mm_cvtss_f32(s);
    }
};

}  // namespace avx2_kernels

const WinogradKernels AVX2_KERNELS = {
    "avx2",
    avx2_kernels::transform_input<avx2_kernels::Avx2>,
    avx2_kernels::transform_output<avx2_kernels::Avx2>,
    avx2_kernels::pointwise<avx2_kernels::Avx2>,
};
