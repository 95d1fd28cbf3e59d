// AVX forms of the single-channel range and palette fit (slots 3 and 4).
#include "simd_reduce.h"
#include "single_channel_encoder.h"

void get_alpha_inner_min_max_avx(const uint8_t* values, uint64_t* inner_minimum,
                                 uint64_t* inner_maximum) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(values));
    // 0 cannot be the inner minimum nor 255 the inner maximum: move them out of the way.
    const __m128i zeros_up = _mm_or_si128(v, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    const __m128i full_down = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(-1)), v);
    *inner_minimum = reduce_min_epu8(zeros_up);
    *inner_maximum = reduce_max_epu8(full_down);
}

void fit_alpha_block_indices_avx(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                 uint64_t* error) {
    __m128i entry[8];
    for (int k = 0; k < 8; ++k) entry[k] = _mm_set1_epi32(palette[k]);
    __m128i total = _mm_setzero_si128(), index[4];
    for (int q = 0; q < 4; ++q) {
        const __m128i v = _mm_cvtepu8_epi32(_mm_loadu_si32(values + 4 * q));
        __m128i best = _mm_set1_epi32(0x7FFFFFFF), best_index = _mm_setzero_si128();
        for (int k = 0; k < 8; ++k) {
            const __m128i d = _mm_sub_epi32(v, entry[k]);
            const __m128i e = _mm_mullo_epi32(d, d);
            // Strictly smaller only: on equal errors the lower index stays.
            const __m128i better = _mm_cmpgt_epi32(best, e);
            best = _mm_min_epi32(best, e);
            best_index = _mm_blendv_epi8(best_index, _mm_set1_epi32(k), better);
        }
        total = _mm_add_epi32(total, best);
        index[q] = best_index;
    }
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(index[0], index[1]), _mm_packus_epi32(index[2], index[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), packed);
    *error = uint32_t(reduce_add_epi32(total));
}
