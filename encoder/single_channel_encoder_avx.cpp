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

// Squared differences fit 16 bits (at most 255^2), so eight values share a
// vector; a candidate replaces the best only when strictly smaller, which
// keeps the lowest palette index on ties.
void fit_alpha_block_indices_avx(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                 uint64_t* error) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
    const __m128i half[2] = {_mm_cvtepu8_epi16(v), _mm_cvtepu8_epi16(_mm_srli_si128(v, 8))};
    __m128i best[2], index[2];
    for (int h = 0; h < 2; ++h) {
        best[h] = _mm_set1_epi16(-1);
        index[h] = _mm_setzero_si128();
    }
    for (int k = 0; k < 8; ++k) {
        const __m128i entry = _mm_set1_epi16(palette[k]), kk = _mm_set1_epi16(int16_t(k));
        for (int h = 0; h < 2; ++h) {
            const __m128i d = _mm_abs_epi16(_mm_sub_epi16(half[h], entry));
            const __m128i e = _mm_mullo_epi16(d, d);
            const __m128i not_better = _mm_cmpeq_epi16(_mm_max_epu16(e, best[h]), e);
            index[h] = _mm_blendv_epi8(kk, index[h], not_better);
            best[h] = _mm_min_epu16(best[h], e);
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(index[0], index[1]));
    const __m128i zero = _mm_setzero_si128();
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(best[0], zero), _mm_unpackhi_epi16(best[0], zero)),
                                      _mm_add_epi32(_mm_unpacklo_epi16(best[1], zero), _mm_unpackhi_epi16(best[1], zero)));
    *error = uint32_t(reduce_add_epi32(sum));
}
