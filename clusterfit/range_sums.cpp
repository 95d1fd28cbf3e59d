/*
 * Fills the range-sum table of a block: for every first colour the last colour moves rightwards,
 * and running sums grow by one colour at a time. A step stores the running triple and cross weight
 * at the offsets that range_sums.h computes, so a change of layout there moves both writes and
 * reads. Sixteen colours take their cross weights from a constant table instead.
 */
#include "range_sums.h"

#include <smmintrin.h>

namespace {

// Nearest floats to the palette weights' products.
const float third = 1.0f / 3.0f, two_thirds = 2.0f / 3.0f;
// The weight lane is scaled by the squares, 1/3 x 1/3 and 2/3 x 2/3, and the cross weight by 1/3 x
// 2/3.
const float ninth = 1.0f / 9.0f, four_ninths = 4.0f / 9.0f, two_ninths = 2.0f / 9.0f;

// The offset is in bytes: 48 gives f + 12.
inline float* at(Cluster_Range_Sums* sums, uint64_t offset) { return sums->f + offset / 4; }

}  // namespace

template <int N>
void precompute_cluster_sums(const Colour4* ordered, Cluster_Range_Sums* sums) {
    constexpr uint32_t n = N;
    const __m128 third_scale = _mm_setr_ps(third, third, third, ninth);
    const __m128 two_thirds_scale = _mm_setr_ps(two_thirds, two_thirds, two_thirds, four_ninths);
    const __m128 zero = _mm_setzero_ps();
    _mm_store_ps(at(sums, 0), zero);
    _mm_store_ps(at(sums, 16), zero);
    _mm_store_ps(at(sums, 32), zero);
    *at(sums, cross_weight_base(n)) = 0.0f;

    for (uint32_t a = 0; a < n; ++a) {
        const __m128 x = _mm_load_ps(&ordered[a].r);
        __m128 sum = x;
        __m128 one_third = _mm_mul_ps(x, third_scale);
        __m128 two_third = _mm_mul_ps(x, two_thirds_scale);
        float cross = ordered[a].w * two_ninths;
        for (uint32_t b = a;; ++b) {
            // The whole set is left out because its offset, 48 n, is that of [1, 1]: with n = 4
            // both give 192.
            if (a != 0 || b != n - 1) {
                float* triple = at(sums, range_triple_offset(n, a, b));
                _mm_store_ps(triple, sum);
                _mm_store_ps(triple + 4, one_third);
                _mm_store_ps(triple + 8, two_third);
            }
            if (n != 16) *at(sums, cross_weight_offset(n, a, b)) = cross;
            // Leaving here keeps ordered[n] from being read.
            if (b + 1 == n) break;
            const __m128 y = _mm_load_ps(&ordered[b + 1].r);
            sum = _mm_add_ps(sum, y);
            one_third = _mm_add_ps(one_third, _mm_mul_ps(y, third_scale));
            two_third = _mm_add_ps(two_third, _mm_mul_ps(y, two_thirds_scale));
            cross += ordered[b + 1].w * two_ninths;
        }
    }
    if (n == 16) {
        // With unit weights the cross weight depends only on the length; a
        // running sum of 2/9 would drift from 2L/9 in the last bits.
        const float* weight = cross_weights_16.weight;
        float* out = at(sums, cross_weight_base(16));
        for (uint32_t x = 0; x < 16; x += 4) _mm_storeu_ps(out + x, _mm_load_ps(weight + x));
        // The four vectors cover lengths 0 to 15; length 16 is the seventeenth float.
        out[16] = weight[16];
    }
}

#define ORVEL_SUMS(n) \
    template void precompute_cluster_sums<n>(const Colour4*, Cluster_Range_Sums*);
ORVEL_SUMS(2) ORVEL_SUMS(3) ORVEL_SUMS(4) ORVEL_SUMS(5) ORVEL_SUMS(6) ORVEL_SUMS(7)
ORVEL_SUMS(8) ORVEL_SUMS(9) ORVEL_SUMS(10) ORVEL_SUMS(11) ORVEL_SUMS(12) ORVEL_SUMS(13)
ORVEL_SUMS(14) ORVEL_SUMS(15) ORVEL_SUMS(16)
#undef ORVEL_SUMS
