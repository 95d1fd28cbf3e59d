// DXT1 block writers, AVX2: both endpoints quantised by one sequence of
// 256-bit operations, the 16 indices packed by per-lane shifts and an or
// reduction.
#include <immintrin.h>

#include <cstring>

#include "cluster_fit_setup_vector.h"

namespace {

// The 8-byte block from two packed 5:6:5 colours and the index bytes, with
// colour0 >= colour1 as the portable writers order them.
inline void write_ordered_block_avx2(uint32_t c0, uint32_t c1, const uint8_t* indices,
                                     uint8_t* block) {
    uint64_t word = c0;
    if (c0 != c1) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(indices));
        if (c0 < c1) {
            // Exchanging the endpoints swaps palette entries 0 <-> 1 and 2 <-> 3.
            bytes = _mm_and_si128(_mm_xor_si128(bytes, _mm_set1_epi8(1)), _mm_set1_epi8(3));
            word = c1 | uint64_t(c0) << 16;
        } else {
            word = c0 | uint64_t(c1) << 16;
        }
        const __m256i low = _mm256_sllv_epi32(_mm256_cvtepu8_epi32(bytes),
                                              _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
        const __m256i high = _mm256_sllv_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)),
                                               _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30));
        const __m256i both = _mm256_or_si256(low, high);
        __m128i bits = _mm_or_si128(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
        bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(1, 0, 3, 2)));
        bits = _mm_or_si128(bits, _mm_shuffle_epi32(bits, _MM_SHUFFLE(2, 3, 0, 1)));
        word |= uint64_t(uint32_t(_mm_cvtsi128_si32(bits))) << 32;
    }
    std::memcpy(block, &word, 8);
}

}  // namespace

void write_dxt1_block_from_float_endpoints_avx2(const Colour4* endpoints, const uint8_t* indices,
                                                uint8_t* block) {
    // Start in the low half, end in the high half. The fourth lanes are
    // scaled by 0 and masked away.
    const __m256 x = _mm256_max_ps(_mm256_loadu_ps(&endpoints[0].r), _mm256_setzero_ps());
    const __m256 grid = _mm256_setr_ps(31.0f, 63.0f, 31.0f, 0.0f, 31.0f, 63.0f, 31.0f, 0.0f);
    const __m256i q =
        _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, grid), _mm256_set1_ps(0.5f)));
    const __m256i fields =
        _mm256_sllv_epi32(_mm256_and_si256(q, _mm256_setr_epi32(31, 63, 31, 0, 31, 63, 31, 0)),
                          _mm256_setr_epi32(11, 5, 0, 0, 11, 5, 0, 0));
    // Or the three fields of each half together: colour0 in lane 0, colour1 in lane 4.
    __m256i colours = _mm256_or_si256(fields, _mm256_shuffle_epi32(fields, _MM_SHUFFLE(1, 0, 3, 2)));
    colours = _mm256_or_si256(colours, _mm256_shuffle_epi32(colours, _MM_SHUFFLE(2, 3, 0, 1)));
    write_ordered_block_avx2(uint32_t(_mm256_extract_epi32(colours, 0)),
                             uint32_t(_mm256_extract_epi32(colours, 4)), indices, block);
}

void write_dxt1_block_from_565_endpoints_avx2(const uint8_t* endpoints, const uint8_t* indices,
                                              uint8_t* block) {
    const uint32_t c0 = uint16_t(endpoints[0] << 11 | endpoints[1] << 5 | endpoints[2]);
    const uint32_t c1 = uint16_t(endpoints[4] << 11 | endpoints[5] << 5 | endpoints[6]);
    write_ordered_block_avx2(c0, c1, indices, block);
}
