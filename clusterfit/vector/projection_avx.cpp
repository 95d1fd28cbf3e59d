// Projections on the principal axis, AVX: one straight-line routine per
// colour count. Colours are transposed into channel vectors four at a time
// (eight in a 256-bit group), and every projection is (R x + G y) + B z with
// the portable form's three rounded products and two additions, so the
// values agree bit for bit. Positions past the last colour hold 0.0 and are
// stored too, up to the end of the last vector.
#include <immintrin.h>

#include "cluster_fit_setup_vector.h"

namespace {

// Colour k, or zeros past the last colour.
template <int K, int Count>
inline __m128 colour_or_zero(const Colour4* colours) {
    if constexpr (K < Count)
        return _mm_load_ps(&colours[K].r);
    else
        return _mm_setzero_ps();
}

// The first Count (1 to 4) of colours 0..3, projected into four floats.
template <int Count>
inline __m128 project_group4(const Colour4* colours, __m128 x, __m128 y, __m128 z) {
    __m128 c0 = colour_or_zero<0, Count>(colours), c1 = colour_or_zero<1, Count>(colours);
    __m128 c2 = colour_or_zero<2, Count>(colours), c3 = colour_or_zero<3, Count>(colours);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);  // c0 reds, c1 greens, c2 blues
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, x), _mm_mul_ps(c1, y)), _mm_mul_ps(c2, z));
}

// Colours K and K + 4 as the low and high halves of one vector.
template <int K, int Count>
inline __m256 colour_pair(const Colour4* colours) {
    const __m128 low = colour_or_zero<K, Count>(colours);
    const __m128 high = colour_or_zero<K + 4, Count>(colours);
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// The first Count (5 to 8) of colours 0..7 projected into eight floats,
// colours 0..3 in the low half.
template <int Count>
inline __m256 project_group8(const Colour4* colours, __m256 x, __m256 y, __m256 z) {
    const __m256 v0 = colour_pair<0, Count>(colours), v1 = colour_pair<1, Count>(colours);
    const __m256 v2 = colour_pair<2, Count>(colours), v3 = colour_pair<3, Count>(colours);
    const __m256 rg01 = _mm256_unpacklo_ps(v0, v1), ba01 = _mm256_unpackhi_ps(v0, v1);
    const __m256 rg23 = _mm256_unpacklo_ps(v2, v3), ba23 = _mm256_unpackhi_ps(v2, v3);
    const __m256 r = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 g = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 b = _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0));
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(r, x), _mm256_mul_ps(g, y)),
                         _mm256_mul_ps(b, z));
}

}  // namespace

template <int N>
void project_colours_on_axis_avx(float* projections, const Colour4* colours, const float* axis) {
    static_assert(N >= 2 && N <= 16);
    if constexpr (N <= 4) {
        const __m128 a = _mm_load_ps(axis);
        const __m128 x = _mm_permute_ps(a, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 y = _mm_permute_ps(a, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 z = _mm_permute_ps(a, _MM_SHUFFLE(2, 2, 2, 2));
        _mm_store_ps(projections, project_group4<N>(colours, x, y, z));
    } else {
        const __m256 x = _mm256_broadcast_ss(axis);
        const __m256 y = _mm256_broadcast_ss(axis + 1);
        const __m256 z = _mm256_broadcast_ss(axis + 2);
        _mm256_store_ps(projections, project_group8<(N < 8 ? N : 8)>(colours, x, y, z));
        if constexpr (N == 9) {
            const Colour4& c = colours[8];
            projections[8] = (c.r * axis[0] + c.g * axis[1]) + c.b * axis[2];
        } else if constexpr (N >= 10 && N <= 12) {
            _mm_store_ps(projections + 8,
                         project_group4<N - 8>(colours + 8, _mm256_castps256_ps128(x),
                                               _mm256_castps256_ps128(y),
                                               _mm256_castps256_ps128(z)));
        } else if constexpr (N >= 13) {
            _mm256_store_ps(projections + 8, project_group8<N - 8>(colours + 8, x, y, z));
        }
    }
}

#define ORVEL_PROJECT_AVX(n) \
    template void project_colours_on_axis_avx<n>(float*, const Colour4*, const float*);
ORVEL_PROJECT_AVX(2) ORVEL_PROJECT_AVX(3) ORVEL_PROJECT_AVX(4) ORVEL_PROJECT_AVX(5)
ORVEL_PROJECT_AVX(6) ORVEL_PROJECT_AVX(7) ORVEL_PROJECT_AVX(8) ORVEL_PROJECT_AVX(9)
ORVEL_PROJECT_AVX(10) ORVEL_PROJECT_AVX(11) ORVEL_PROJECT_AVX(12) ORVEL_PROJECT_AVX(13)
ORVEL_PROJECT_AVX(14) ORVEL_PROJECT_AVX(15) ORVEL_PROJECT_AVX(16)
#undef ORVEL_PROJECT_AVX
