// Vector bodies of the YCoCg-DXT5 kernels, eight pixels per 256-bit vector,
// shared by the AVX forms and the AVX2+FMA3 forms (Fused = true); internal to
// each unit that includes it.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "block_records.h"
#include "simd_reduce.h"
#include "ycocg_common.h"

namespace {

// The fused form rounds once instead of twice, so its last bit can differ from the unfused result.
// It needs a processor with FMA3, hence the choice at compile time.
template <bool Fused>
inline float mul_add(float a, float b, float c) {
    if constexpr (Fused) return _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(a), _mm_set_ss(b), _mm_set_ss(c)));
    else return a * b + c;
}

template <bool Fused>
inline __m256 mul_add(__m256 a, __m256 b, __m256 c) {
    if constexpr (Fused) return _mm256_fmadd_ps(a, b, c);
    else return _mm256_add_ps(_mm256_mul_ps(a, b), c);
}

// The maximum is taken first with x as first operand, so a NaN becomes 0 rather than passing
// through.
inline float clamp_unit_vector(float x) {
    return _mm_cvtss_f32(_mm_min_ss(_mm_max_ss(_mm_set_ss(x), _mm_setzero_ps()), _mm_set_ss(1.0f)));
}

// Packs eight 3-bit indices (32-bit lanes, pixel order) into 24 bits.
inline uint32_t pack_3_bit_indices(__m128i lo, __m128i hi) {
    // Multiplying by powers of 8 stands in for a shift by a different amount in each lane. The
    // 3-bit fields do not overlap, so the sum acts as an OR; eight indices of 7 give 2^24 - 1.
    const __m128i lo_w = _mm_mullo_epi32(lo, _mm_setr_epi32(1, 8, 64, 512));
    const __m128i hi_w = _mm_mullo_epi32(hi, _mm_setr_epi32(4096, 32768, 262144, 2097152));
    return uint32_t(reduce_add_epi32(_mm_add_epi32(lo_w, hi_w)));
}

template <bool Fused>
void encode_ycocg_y_vector(uint64_t* output, const YCoCg_Luma* luma) {
    const float inset = mul_add<Fused>(luma->y_max - luma->y_min, 0.03125f, -YCOCG_HALF_STEP);
    const float lo = clamp_unit_vector(luma->y_min + inset), hi = clamp_unit_vector(luma->y_max - inset);
    // Adding 0.5 and truncating rounds to nearest because hi and lo are already clamped to 0..1.
    const uint32_t byte0 = uint32_t(int32_t(mul_add<Fused>(255.0f, hi, 0.5f)));
    const uint32_t byte1 = uint32_t(int32_t(mul_add<Fused>(255.0f, lo, 0.5f)));
    const float h = (hi - lo) * YCOCG_FOURTEENTH, k = YCOCG_SEVENTH;
    float t[7];
    t[0] = lo + h;
    // Both branches compute the same midpoints and differ only in where rounding happens, so the
    // order of the operations affects the last bits of the thresholds.
    if constexpr (Fused) {
        t[6] = mul_add<true>(mul_add<true>(hi, 6.0f, lo), k, h);
        t[1] = mul_add<true>(mul_add<true>(lo, 6.0f, hi), k, h);
        for (int j = 2; j <= 5; ++j) {
            const float k_lo = float(7 - j), k_hi = float(j);
            t[j] = mul_add<true>(mul_add<true>(k_hi, hi, k_lo * lo), k, h);
        }
    } else {
        // With lo = 0 and hi = 1, j = 3 gives 3/7 + 1/14 = 0.5, halfway between the palette values
        // 3/7 and 4/7.
        for (int j = 1; j <= 6; ++j) t[j] = ((float(j) * hi) + (float(7 - j) * lo)) * k + h;
    }
    uint64_t word = uint64_t(byte0) | uint64_t(byte1) << 8;
    const __m256 one = _mm256_set1_ps(1.0f);
    for (int half = 0; half < 2; ++half) {
        // The aligned load requires luma->y to start on a 32-byte boundary.
        const __m256 v = _mm256_load_ps(luma->y + 8 * half);
        // The count is kept in floats because plain AVX has no 256-bit integer addition; values up
        // to 7 are exact.
        __m256 n = _mm256_setzero_ps();
        for (int j = 0; j < 7; ++j)
            n = _mm256_add_ps(n, _mm256_and_ps(_mm256_cmp_ps(_mm256_set1_ps(t[j]), v, _CMP_GE_OQ), one));
        const __m256i count = _mm256_cvttps_epi32(n);
        __m128i idx[2];
        // For the same reason the index arithmetic runs on 128-bit halves.
        for (int q = 0; q < 2; ++q) {
            const __m128i c = q ? _mm256_extractf128_si256(count, 1) : _mm256_castsi256_si128(count);
            // Maps the count to a stored index: 7 midpoints at or above the value wrap to 0, and
            // the exchange then makes that 1, the low endpoint.
            __m128i i = _mm_and_si128(_mm_add_epi32(c, _mm_set1_epi32(1)), _mm_set1_epi32(7));
            // Indices 0 and 1 exchange: the palette order puts the high endpoint first.
            i = _mm_xor_si128(i, _mm_and_si128(_mm_cmplt_epi32(i, _mm_set1_epi32(2)), _mm_set1_epi32(1)));
            idx[q] = i;
        }
        // The first eight pixels fill bits 16 to 39 and the last eight bits 40 to 63.
        word |= uint64_t(pack_3_bit_indices(idx[0], idx[1])) << (16 + 24 * half);
    }
    std::memcpy(output, &word, 8);
}

template <bool Fused>
inline uint32_t quantise_chroma_vector(float x, float k) {
    // Here the clamp follows the rounding: x = 1.02 with k = 31 gives 32.12, truncates to 32 and
    // is cut to 31. Without it the value would run into the next field.
    const int32_t q = int32_t(mul_add<Fused>(x, k, 0.5f));  // truncation toward zero
    const int32_t top = int32_t(k);
    return uint32_t(q < 0 ? 0 : q > top ? top : q);
}

template <bool Fused>
inline float reconstruct_chroma_vector(uint32_t field, int bits, float inverse_scale) {
    const float e = float(bits == 5 ? (field << 3) | (field >> 2) : (field << 2) | (field >> 4));
    const float centred = mul_add<Fused>(e, YCOCG_ONE_LEVEL, -YCOCG_CENTRE);
    // The scale is 1, 2 or 4, so its inverse is exact and multiplying gives the same result as
    // dividing.
    return centred * inverse_scale + YCOCG_CENTRE;
}

// Gives one bit per lane, lane 0 lowest; comparison masks are all ones or all zeros, so the sign
// bit tells the outcome.
inline uint32_t movemask8(__m256 m) { return uint32_t(_mm256_movemask_ps(m)); }

template <bool Fused>
void encode_ycocg_cocg_vector(uint64_t* output, const YCoCg_Chroma* c) {
    const float mid_co = (c->co_max + c->co_min) * 0.5f, mid_cg = (c->cg_max + c->cg_min) * 0.5f;
    const __m256 mco = _mm256_set1_ps(mid_co), mcg = _mm256_set1_ps(mid_cg);
    // These loads need co and cg on 32-byte boundaries.
    const __m256 co0 = _mm256_load_ps(c->co), co1 = _mm256_load_ps(c->co + 8);
    const __m256 cg0 = _mm256_load_ps(c->cg), cg1 = _mm256_load_ps(c->cg + 8);
    // Products of pixels i and i + 8 are added first, then the halves of s. The fixed order of
    // additions matters, since rounding can decide the sign of a sum close to zero.
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(co0, mco), _mm256_sub_ps(cg0, mcg)),
                                   _mm256_mul_ps(_mm256_sub_ps(co1, mco), _mm256_sub_ps(cg1, mcg)));
    const __m128 u = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
    // ((s0 + s4) + (s1 + s5)) + ((s2 + s6) + (s3 + s7))
    const float u0 = _mm_cvtss_f32(u), u1 = _mm_cvtss_f32(_mm_shuffle_ps(u, u, 1));
    const float u2 = _mm_cvtss_f32(_mm_shuffle_ps(u, u, 2)), u3 = _mm_cvtss_f32(_mm_shuffle_ps(u, u, 3));
    const float cov = (u0 + u1) + (u2 + u3);
    const bool cross = __builtin_signbit(cov);  // -0.0 counts as negative here
    // Crossing swaps only the Cg ends; Co keeps its minimum in the low endpoint and its maximum in
    // the high one.
    const float cg_lo = cross ? c->cg_max : c->cg_min, cg_hi = cross ? c->cg_min : c->cg_max;
    float e[4] = {c->co_min - YCOCG_CENTRE, cg_lo - YCOCG_CENTRE, c->co_max - YCOCG_CENTRE, cg_hi - YCOCG_CENTRE};
    float m = 0.0f;
    for (float v : e) m = __builtin_fabsf(v) > m ? __builtin_fabsf(v) : m;
    // The comparisons are strict, so an offset exactly at a limit takes the smaller scale and the
    // stretched value stays within half the range.
    const int scale = m < YCOCG_SCALE_2_LIMIT ? 4 : m < YCOCG_SCALE_1_LIMIT ? 2 : 1;
    const float fscale = float(scale), inverse_scale = 1.0f / fscale;
    for (float& v : e) v = v * fscale + YCOCG_CENTRE;
    const float inset_co = (e[2] - e[0]) * 0.0625f - YCOCG_HALF_STEP;
    const float inset_cg = (e[3] - e[1]) * 0.0625f - YCOCG_HALF_STEP;
    const uint32_t lo_co = quantise_chroma_vector<Fused>(e[0] + inset_co, 31.0f);
    const uint32_t lo_cg = quantise_chroma_vector<Fused>(e[1] + inset_cg, 63.0f);
    const uint32_t hi_co = quantise_chroma_vector<Fused>(e[2] - inset_co, 31.0f);
    const uint32_t hi_cg = quantise_chroma_vector<Fused>(e[3] - inset_cg, 63.0f);
    // The same low bits go into both colours, which holds the scale constant over the interpolated
    // palette.
    const uint32_t colour0 = hi_co << 11 | hi_cg << 5 | uint32_t(scale - 1);
    const uint32_t colour1 = lo_co << 11 | lo_cg << 5 | uint32_t(scale - 1);

    float p_co[4], p_cg[4];
    p_co[0] = reconstruct_chroma_vector<Fused>(hi_co, 5, inverse_scale);
    p_cg[0] = reconstruct_chroma_vector<Fused>(hi_cg, 6, inverse_scale);
    p_co[1] = reconstruct_chroma_vector<Fused>(lo_co, 5, inverse_scale);
    p_cg[1] = reconstruct_chroma_vector<Fused>(lo_cg, 6, inverse_scale);
    for (int j = 2; j < 4; ++j) {
        // Entry 2 lies one third of the way from the high endpoint to the low one, entry 3 two
        // thirds.
        const float w = j == 2 ? YCOCG_THIRD : YCOCG_TWO_THIRDS;
        p_co[j] = mul_add<Fused>(p_co[1] - p_co[0], w, p_co[0]);
        p_cg[j] = mul_add<Fused>(p_cg[1] - p_cg[0], w, p_cg[0]);
    }

    uint32_t low_bits = 0, high_bits = 0;
    for (int half = 0; half < 2; ++half) {
        const __m256 co = half ? co1 : co0, cg = half ? cg1 : cg0;
        __m256 d[4];
        for (int j = 0; j < 4; ++j) {
            const __m256 dcg = _mm256_sub_ps(cg, _mm256_set1_ps(p_cg[j]));
            const __m256 dco = _mm256_sub_ps(co, _mm256_set1_ps(p_co[j]));
            // Only dcg * dcg is fused with the addition; the Co square is rounded beforehand.
            d[j] = mul_add<Fused>(dcg, dcg, _mm256_mul_ps(dco, dco));
        }
        const auto lt = [](__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); };
        // A pixel nearest entry 2 passes only the second pair of tests, and one nearest entry 3
        // passes the first and also sets low. Nearest entry 1 leaves high clear and sets low, as
        // entry 3 is its neighbour on the line.
        const __m256 high = _mm256_or_ps(_mm256_and_ps(lt(d[3], d[1]), lt(d[3], d[0])),
                                         _mm256_and_ps(lt(d[2], d[0]), lt(d[2], d[1])));
        const __m256 low = _mm256_and_ps(lt(d[3], d[2]), lt(d[3], d[0]));
        // Each half supplies eight bits, so bit i of both masks belongs to pixel i.
        low_bits |= movemask8(low) << (8 * half);
        high_bits |= movemask8(high) << (8 * half);
    }
    // Interleaves the masks so that each pixel's high bit sits directly above its low bit.
    const uint32_t indices = spread_bits(low_bits) | spread_bits(high_bits) << 1;
    const uint64_t word = uint64_t(colour0) | uint64_t(colour1) << 16 | uint64_t(indices) << 32;
    std::memcpy(output, &word, 8);
}

// The block with the black test first; conversion of four rows given as
// 32-bit colour sums per pixel.
inline void store_ycocg_rows(YCoCg_Block* block, int first_pixel, __m256i y_num, __m256i co_num, __m256i cg_num) {
    const __m256 quarter = _mm256_set1_ps(0.25f), offset = _mm256_set1_ps(128.0f);
    const __m256 full = _mm256_set1_ps(255.0f), zero = _mm256_setzero_ps();
    // Y needs no lower clamp, as its sum is at least 2; only the top can overshoot, as 1022 / 4 =
    // 255.5 does for white.
    const __m256 y = _mm256_mul_ps(_mm256_cvtepi32_ps(y_num), quarter);
    const __m256 co = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(co_num), quarter), offset);
    const __m256 cg = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(cg_num), quarter), offset);
    // The stores are aligned, so first_pixel must be 0 or 8.
    _mm256_store_ps(block->luma.y + first_pixel, _mm256_div_ps(_mm256_min_ps(y, full), full));
    _mm256_store_ps(block->chroma.co + first_pixel, _mm256_div_ps(_mm256_min_ps(_mm256_max_ps(co, zero), full), full));
    _mm256_store_ps(block->chroma.cg + first_pixel, _mm256_div_ps(_mm256_min_ps(_mm256_max_ps(cg, zero), full), full));
}

// Halves the candidates at each step: sixteen to eight across a and b, then four, two and one.
inline float hmin8(__m256 a, __m256 b) {
    __m128 v = _mm_min_ps(_mm256_castps256_ps128(_mm256_min_ps(a, b)), _mm256_extractf128_ps(_mm256_min_ps(a, b), 1));
    v = _mm_min_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// The same folding with the maximum at each step.
inline float hmax8(__m256 a, __m256 b) {
    __m128 v = _mm_max_ps(_mm256_castps256_ps128(_mm256_max_ps(a, b)), _mm256_extractf128_ps(_mm256_max_ps(a, b), 1));
    v = _mm_max_ps(v, _mm_movehl_ps(v, v));
    return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

// Must run after both halves of the block are stored, since it reads all sixteen pixels back. The
// ranges are thus taken from the very values the half encoders later load.
inline void finish_ycocg_ranges(YCoCg_Block* block) {
    const float* y = block->luma.y;
    const float* co = block->chroma.co;
    const float* cg = block->chroma.cg;
    block->luma.y_min = hmin8(_mm256_load_ps(y), _mm256_load_ps(y + 8));
    block->luma.y_max = hmax8(_mm256_load_ps(y), _mm256_load_ps(y + 8));
    block->chroma.co_min = hmin8(_mm256_load_ps(co), _mm256_load_ps(co + 8));
    block->chroma.co_max = hmax8(_mm256_load_ps(co), _mm256_load_ps(co + 8));
    block->chroma.cg_min = hmin8(_mm256_load_ps(cg), _mm256_load_ps(cg + 8));
    block->chroma.cg_max = hmax8(_mm256_load_ps(cg), _mm256_load_ps(cg + 8));
}

}  // namespace
