// The vector body of the least-squares refinement (slot 13), shared by its
// AVX form and its AVX2+FMA3 form; internal to each unit that includes it.
#pragma once

#include "dxt1_fast_path_common.h"
#include "simd_reduce.h"

namespace {

// The 2-bit index of every pixel as one byte.
inline __m128i index_bytes(uint32_t indices) {
    // Copies each index byte to the four pixels it describes, so that the masks below can test a
    // different bit pair in each copy.
    const __m128i v = _mm_shuffle_epi8(_mm_cvtsi32_si128(int(indices)),
                                       _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3));
    const __m128i low_bit = _mm_setr_epi8(1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64, 1, 4, 16, 64);
    const __m128i high_bit = _mm_add_epi8(low_bit, low_bit);
    // Index byte 0xE4 (binary 11 10 01 00) becomes 0, 1, 2, 3 for its four pixels.
    const __m128i lo = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, low_bit), low_bit), _mm_set1_epi8(1));
    const __m128i hi = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, high_bit), high_bit), _mm_set1_epi8(2));
    return _mm_or_si128(lo, hi);
}

// channel must be the first operand, which maddubs reads as unsigned. With weights up to 3 a pair
// reaches at most 255 * 3 * 2 = 1530, so the 16-bit step does not saturate.
inline int32_t weighted_sum(__m128i channel, __m128i weight) {
    return reduce_add_epi32(_mm_madd_epi16(_mm_maddubs_epi16(channel, weight), _mm_set1_epi16(1)));
}

// Solves the least-squares system for both endpoints at once per channel. The stats must come from
// the same block, because the second weighted sum is derived from the channel sums.
template <bool Fused>
void refine_dxt1_endpoints_vector(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                                  uint64_t indices, const Block_Colour_Stats* stats) {
    const __m128i k = index_bytes(uint32_t(indices));
    const auto lookup = [&k](char a, char b, char c, char d) {
        return _mm_shuffle_epi8(_mm_setr_epi8(a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), k);
    };
    // Weight w of the first endpoint, in thirds, for indices 0..3. The next three tables hold w
    // squared, (3 - w) squared and w(3 - w): index 2 has w = 2, hence 4, 1 and 2.
    const __m128i w = lookup(3, 0, 2, 1);
    const int32_t saa = int32_t(reduce_add_epu8(lookup(9, 0, 4, 1)));
    const int32_t sbb = int32_t(reduce_add_epu8(lookup(0, 9, 1, 4)));
    const int32_t sab = int32_t(reduce_add_epu8(lookup(0, 0, 2, 2)));
    const int32_t wx[3] = {
        weighted_sum(_mm_load_si128(reinterpret_cast<const __m128i*>(block->r)), w),
        weighted_sum(_mm_load_si128(reinterpret_cast<const __m128i*>(block->g)), w),
        weighted_sum(_mm_load_si128(reinterpret_cast<const __m128i*>(block->b)), w),
    };
    int32_t first[3], second[3];
    for (int c = 0; c < 3; ++c) {
        // Sum of (3 - w)X, obtained as 3 sum(X) - sum(wX) without a second pass over the pixels.
        const int32_t bx = 3 * int32_t(stats->word[STATS_SUM_R + c]) - wx[c];
        first[c] = wx[c] * sbb - bx * sab;
        second[c] = bx * saa - wx[c] * sab;
    }
    // Zero exactly when the pixels share one index; encode_fast_colour_block takes the
    // solid-colour route for such words.
    const int32_t det = saa * sbb - sab * sab;
    const float f = 0.3647059f / float(det);
    // Green has 63 steps instead of 31, so its factor is larger by that ratio.
    const __m128 factor = _mm_setr_ps(f, f * (63.0f / 31.0f), f, 0.0f);
    // Adding a half before truncation rounds to nearest: 12.6 becomes 13.1, then 13.
    const __m128 half = _mm_set1_ps(0.5f);
    const auto solve = [&](const int32_t* n) {
        const __m128 x = _mm_cvtepi32_ps(_mm_setr_epi32(n[0], n[1], n[2], 0));
        __m128 y;
        if constexpr (Fused) y = _mm_fmadd_ps(x, factor, half);
        else y = _mm_add_ps(_mm_mul_ps(x, factor), half);
        // Not-a-number (a singular solve) converts to the integer indefinite, clamped to 0.
        __m128i q = _mm_max_epi32(_mm_cvttps_epi32(y), _mm_setzero_si128());
        q = _mm_min_epi32(q, _mm_setr_epi32(31, 63, 31, 0));
        return uint64_t(_mm_extract_epi32(q, 0) << 11 | _mm_extract_epi32(q, 1) << 5 | _mm_extract_epi32(q, 2));
    };
    *e0 = solve(first);
    *e1 = solve(second);
}

}  // namespace
