// AVX2 form of the single-channel palette fit (slot 4): the sixteen values in
// one vector of 16-bit lanes, otherwise as the AVX form.
#include "simd_reduce.h"
#include "single_channel_encoder.h"

// Finds for each of sixteen values the nearest of eight palette entries, and the summed squared
// error. Each entry in turn is tried on all lanes; max(e, best) == e marks lanes where it is no
// better, so ties keep the earlier index. The 0xFFFF start exceeds 255^2 = 65025, so entry 0
// replaces it everywhere.
void fit_alpha_block_indices_avx2(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                  uint64_t* error) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values)));
    __m256i best = _mm256_set1_epi16(-1), index = _mm256_setzero_si256();
    for (int k = 0; k < 8; ++k) {
        const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(v, _mm256_set1_epi16(palette[k])));
        const __m256i e = _mm256_mullo_epi16(d, d);
        const __m256i not_better = _mm256_cmpeq_epi16(_mm256_max_epu16(e, best), e);
        index = _mm256_blendv_epi8(_mm256_set1_epi16(int16_t(k)), index, not_better);
        best = _mm256_min_epu16(best, e);
    }
    // Packed through 128-bit halves, since a 256-bit pack works per lane and would break the pixel
    // order.
    const __m128i lo = _mm256_castsi256_si128(index), hi = _mm256_extracti128_si256(index, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(indices), _mm_packus_epi16(lo, hi));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i sum = _mm256_add_epi32(_mm256_unpacklo_epi16(best, zero), _mm256_unpackhi_epi16(best, zero));
    *error = uint32_t(reduce_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1))));
}
