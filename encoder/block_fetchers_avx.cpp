// AVX forms of the single-channel extractors (slots 1 and 2).
#include "block_fetchers.h"
#include "simd_reduce.h"

// Each function turns a 4x4 block of four-byte pixels into 16 single-channel bytes in pixel order
// and then reduces that vector to its minimum and maximum. Only plane 0 is read, as four rows
// stride0 apart; the unnamed plane and stride parameters just keep the signature common to the
// slot. The aligned store requires values to lie on a 16-byte boundary.
void extract_alpha_block_avx(uint8_t* values, const uint8_t* plane0, const uint8_t*, int64_t stride0,
                             int64_t, uint64_t* minimum, uint64_t* maximum) {
    // Gathers the fourth byte of each pixel into the low four bytes; an index of -1 writes zero.
    const __m128i alpha = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i a0 = _mm_shuffle_epi8(load_row(plane0), alpha);
    const __m128i a1 = _mm_shuffle_epi8(load_row(plane0 + stride0), alpha);
    const __m128i a2 = _mm_shuffle_epi8(load_row(plane0 + 2 * stride0), alpha);
    const __m128i a3 = _mm_shuffle_epi8(load_row(plane0 + 3 * stride0), alpha);
    const __m128i v = _mm_unpacklo_epi64(_mm_unpacklo_epi32(a0, a1), _mm_unpacklo_epi32(a2, a3));
    _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
    *minimum = reduce_min_epu8(v);
    *maximum = reduce_max_epu8(v);
}

void extract_luma_block_avx(uint8_t* values, const uint8_t* plane0, const uint8_t*, const uint8_t*,
                            int64_t stride0, int64_t, int64_t, uint64_t* minimum, uint64_t* maximum) {
    // Per pixel b + g and r in 16-bit lanes, then their sums; the division by
    // 3 is (sum * 0xAAAB) >> 17, taken as the high half of the product >> 1.
    const __m128i weights = _mm_setr_epi8(1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0);
    __m128i pairs[4];
    for (int r = 0; r < 4; ++r) pairs[r] = _mm_maddubs_epi16(load_row(plane0 + r * stride0), weights);
    const __m128i third = _mm_set1_epi16(int16_t(0xAAAB));
    const __m128i sums01 = _mm_hadd_epi16(pairs[0], pairs[1]), sums23 = _mm_hadd_epi16(pairs[2], pairs[3]);
    // Sum 765 gives a high half of 510 and then 255, so the pack below cannot saturate.
    const __m128i luma01 = _mm_srli_epi16(_mm_mulhi_epu16(sums01, third), 1);
    const __m128i luma23 = _mm_srli_epi16(_mm_mulhi_epu16(sums23, third), 1);
    const __m128i v = _mm_packus_epi16(luma01, luma23);
    _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
    *minimum = reduce_min_epu8(v);
    *maximum = reduce_max_epu8(v);
}
