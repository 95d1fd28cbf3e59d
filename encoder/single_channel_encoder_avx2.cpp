// AVX2 form of the single-channel palette fit (slot 4), eight values per vector.
#include <immintrin.h>

#include "single_channel_encoder.h"

void fit_alpha_block_indices_avx2(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                  uint64_t* error) {
    __m256i entry[8];
    for (int k = 0; k < 8; ++k) entry[k] = _mm256_set1_epi32(palette[k]);
    __m256i total = _mm256_setzero_si256(), index[2];
    for (int h = 0; h < 2; ++h) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(values + 8 * h)));
        __m256i best = _mm256_set1_epi32(0x7FFFFFFF), best_index = _mm256_setzero_si256();
        for (int k = 0; k < 8; ++k) {
            const __m256i d = _mm256_sub_epi32(v, entry[k]);
            const __m256i e = _mm256_mullo_epi32(d, d);
            const __m256i better = _mm256_cmpgt_epi32(best, e);
            best = _mm256_min_epi32(best, e);
            best_index = _mm256_blendv_epi8(best_index, _mm256_set1_epi32(k), better);
        }
        total = _mm256_add_epi32(total, best);
        index[h] = best_index;
    }
    // packus works per 128-bit lane: pack, then restore pixel order.
    __m256i packed = _mm256_packus_epi32(index[0], index[1]);       // 0-3 8-11 | 4-7 12-15
    packed = _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0));  // 0-3 4-7 | 8-11 12-15
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), bytes);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(1, 0, 3, 2)));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, _MM_SHUFFLE(2, 3, 0, 1)));
    *error = uint32_t(_mm_cvtsi128_si32(t));
}
