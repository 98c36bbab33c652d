// Built with -mavx2 -mfma; called only when the processor has both.
#include <immintrin.h>

#include <algorithm>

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

// Rows tiles of entry k times one 16-column panel of the filters: 12 accumulators, so
// the loop over the input channels is bound by its multiply-adds. Rows of v are
// `v_stride` apart, rows of u `u_stride` and rows of m `m_stride`. (Named accumulators: kept in an array, GCC
// stores them to the stack at every step.)
template <int Rows>
void panel(const float* v, long v_stride, const float* u, long u_stride, int in, float* m, long m_stride) {
    static_assert(Rows >= 1 && Rows <= 6, "six rows of accumulators at most");
    __m256 a00 = _mm256_setzero_ps(), a01 = a00, a10 = a00, a11 = a00, a20 = a00, a21 = a00;
    __m256 a30 = a00, a31 = a00, a40 = a00, a41 = a00, a50 = a00, a51 = a00;
    const float* v0 = v;
    const float* v1 = v + v_stride;
    const float* v2 = v + 2 * v_stride;
    const float* v3 = v + 3 * v_stride;
    const float* v4 = v + 4 * v_stride;
    const float* v5 = v + 5 * v_stride;
    for (int c = 0; c < in; ++c) {
        const __m256 b0 = _mm256_loadu_ps(u);
        const __m256 b1 = _mm256_loadu_ps(u + 8);
        u += u_stride;
        __m256 a = _mm256_broadcast_ss(v0 + c);
        a00 = _mm256_fmadd_ps(a, b0, a00);
        a01 = _mm256_fmadd_ps(a, b1, a01);
        if constexpr (Rows > 1) {
            a = _mm256_broadcast_ss(v1 + c);
            a10 = _mm256_fmadd_ps(a, b0, a10);
            a11 = _mm256_fmadd_ps(a, b1, a11);
        }
        if constexpr (Rows > 2) {
            a = _mm256_broadcast_ss(v2 + c);
            a20 = _mm256_fmadd_ps(a, b0, a20);
            a21 = _mm256_fmadd_ps(a, b1, a21);
        }
        if constexpr (Rows > 3) {
            a = _mm256_broadcast_ss(v3 + c);
            a30 = _mm256_fmadd_ps(a, b0, a30);
            a31 = _mm256_fmadd_ps(a, b1, a31);
        }
        if constexpr (Rows > 4) {
            a = _mm256_broadcast_ss(v4 + c);
            a40 = _mm256_fmadd_ps(a, b0, a40);
            a41 = _mm256_fmadd_ps(a, b1, a41);
        }
        if constexpr (Rows > 5) {
            a = _mm256_broadcast_ss(v5 + c);
            a50 = _mm256_fmadd_ps(a, b0, a50);
            a51 = _mm256_fmadd_ps(a, b1, a51);
        }
    }
    const auto put = [&](int i, __m256 lo, __m256 hi) {
        _mm256_storeu_ps(m + i * m_stride, lo);
        _mm256_storeu_ps(m + i * m_stride + 8, hi);
    };
    put(0, a00, a01);
    if constexpr (Rows > 1)
        put(1, a10, a11);
    if constexpr (Rows > 2)
        put(2, a20, a21);
    if constexpr (Rows > 3)
        put(3, a30, a31);
    if constexpr (Rows > 4)
        put(4, a40, a41);
    if constexpr (Rows > 5)
        put(5, a50, a51);
}

constexpr int PANEL_ROWS = 6;

// M = V U for the 16 entries of tiles first .. end - 1 (the layouts of winograd_kernels.h),
// written over M. Reads the filters as they lie: a panel's rows are 64 contiguous bytes, so
// nothing is packed per call, and a share of the tiles costs its share of the time.
void multiply(const float* v, int in, const float* u, int out, float* m, int first, int end) {
    const long v_stride = static_cast<long>(ALPHA) * in;
    const long m_stride = static_cast<long>(ALPHA) * out;
    for (int k = 0; k < ALPHA; ++k) {
        const float* uk = u + static_cast<long>(k) * in * out;
        for (int p = 0; p < out; p += 16) {
            for (int t = first; t < end; t += PANEL_ROWS) {
                const float* vt = v + t * v_stride + static_cast<long>(k) * in;
                float* mt = m + t * m_stride + static_cast<long>(k) * out + p;
                switch (std::min(PANEL_ROWS, end - t)) {
                    case 6:
                        panel<6>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                    case 5:
                        panel<5>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                    case 4:
                        panel<4>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                    case 3:
                        panel<3>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                    case 2:
                        panel<2>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                    default:
                        panel<1>(vt, v_stride, uk + p, out, in, mt, m_stride);
                        break;
                }
            }
        }
    }
}

}  // namespace avx2_kernels

void avx2_multiply(const float* v, int in, const float* u, int out, float* m, int first, int end) {
    avx2_kernels::multiply(v, in, u, out, m, first, end);
}

const WinogradKernels AVX2_KERNELS = {
    "avx2",
    avx2_kernels::transform_input<avx2_kernels::Avx2>,
    avx2_kernels::transform_output<avx2_kernels::Avx2>,
    avx2_kernels::pointwise<avx2_kernels::Avx2>,
    avx2_kernels::transform_input_tiles<avx2_kernels::Avx2>,
    avx2_kernels::transform_output_tiles<avx2_kernels::Avx2>,
    avx2_multiply,
};
