// AVX forms of the single-channel extractors (slots 1 and 2).
#include "block_fetchers.h"
#include "simd_reduce.h"

void extract_alpha_block_avx(uint8_t* values, const uint8_t* plane0, const uint8_t*, int64_t stride0,
                             int64_t, uint64_t* minimum, uint64_t* maximum) {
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
    const __m128i byte0 = _mm_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m128i byte1 = _mm_setr_epi8(1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
    const __m128i byte2 = _mm_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m128i third = _mm_set1_epi32(0xAAAB);
    __m128i luma[4];
    for (int r = 0; r < 4; ++r) {
        const __m128i row = load_row(plane0 + r * stride0);
        const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_shuffle_epi8(row, byte0), _mm_shuffle_epi8(row, byte1)),
                                          _mm_shuffle_epi8(row, byte2));
        luma[r] = _mm_srli_epi32(_mm_mullo_epi32(sum, third), 17);
    }
    const __m128i v = _mm_packus_epi16(_mm_packus_epi32(luma[0], luma[1]), _mm_packus_epi32(luma[2], luma[3]));
    _mm_store_si128(reinterpret_cast<__m128i*>(values), v);
    *minimum = reduce_min_epu8(v);
    *maximum = reduce_max_epu8(v);
}
