// Horizontal reductions of 128-bit vectors for the vector kernel units.
// Internal to each unit that includes it (built there with that unit's
// instruction-set flags).
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace {

inline uint32_t reduce_min_epu8(__m128i v) {
    v = _mm_min_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_min_epu8(v, _mm_srli_si128(v, 1));
    return uint32_t(_mm_cvtsi128_si32(v)) & 0xFF;
}

inline uint32_t reduce_max_epu8(__m128i v) {
    v = _mm_max_epu8(v, _mm_srli_si128(v, 8));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 4));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 2));
    v = _mm_max_epu8(v, _mm_srli_si128(v, 1));
    return uint32_t(_mm_cvtsi128_si32(v)) & 0xFF;
}

inline int32_t reduce_add_epi32(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

inline int32_t reduce_max_epi32(__m128i v) {
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

inline int32_t reduce_min_epi32(__m128i v) {
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

// Sum of the 16 unsigned bytes.
inline uint32_t reduce_add_epu8(__m128i v) {
    const __m128i s = _mm_sad_epu8(v, _mm_setzero_si128());
    return uint32_t(_mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4));
}

// Four 4-pixel BGRA rows as planes: byte i of b, g, r, a is pixel i.
inline void transpose_bgra_rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i& b,
                                __m128i& g, __m128i& r, __m128i& a) {
    const __m128i group = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    r0 = _mm_shuffle_epi8(r0, group);
    r1 = _mm_shuffle_epi8(r1, group);
    r2 = _mm_shuffle_epi8(r2, group);
    r3 = _mm_shuffle_epi8(r3, group);
    const __m128i bg01 = _mm_unpacklo_epi32(r0, r1), ra01 = _mm_unpackhi_epi32(r0, r1);
    const __m128i bg23 = _mm_unpacklo_epi32(r2, r3), ra23 = _mm_unpackhi_epi32(r2, r3);
    b = _mm_unpacklo_epi64(bg01, bg23);
    g = _mm_unpackhi_epi64(bg01, bg23);
    r = _mm_unpacklo_epi64(ra01, ra23);
    a = _mm_unpackhi_epi64(ra01, ra23);
}

inline __m128i load_row(const uint8_t* row) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row)); }

// Spreads the 16 bits of x to the even bits of a 32-bit word.
inline uint32_t spread_bits(uint32_t x) {
    x = (x | (x << 8)) & 0x00FF00FFu;
    x = (x | (x << 4)) & 0x0F0F0F0Fu;
    x = (x | (x << 2)) & 0x33333333u;
    x = (x | (x << 1)) & 0x55555555u;
    return x;
}

}  // namespace
