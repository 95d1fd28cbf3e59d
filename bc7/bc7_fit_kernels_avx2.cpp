// AVX2 kernels: eight pixels or assignments at a time. Every lane does the
// same operations as the portable kernels, so the results are identical.
#include <immintrin.h>

#include <cmath>
#include <cstdint>

#include "bc7_fit_kernels.h"

namespace {

// Provides the eight-lane counterparts of the portable kernels and hands them out as one table.
// Lanes8 feeds the same two template headers as Lanes4, so the ranking and line measures share
// their source, while the two index searches are written out again for 256-bit registers. A change
// to the arithmetic, the order of additions or the tie rule of a search must be made in both
// units, or their results part. The table may be used only on a processor with AVX2;
// bc7_fit_kernels() makes that check before asking for it.
struct Lanes8 {
    static constexpr int width = 8;
    using F = __m256;
    using I = __m256i;
    static F set1f(float v) { return _mm256_set1_ps(v); }
    static I set1i(int32_t v) { return _mm256_set1_epi32(v); }
    // Aligned access: float and integer loads and stores of this type need 32-byte alignment,
    // twice what Lanes4 asks, so buffers shared by both are declared alignas(32).
    static F loadf(const float* p) { return _mm256_load_ps(p); }
    static void storef(float* p, F v) { _mm256_store_ps(p, v); }
    static void storei(int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F div(F a, F b) { return _mm256_div_ps(a, b); }
    static F minf(F a, F b) { return _mm256_min_ps(a, b); }
    static F maxf(F a, F b) { return _mm256_max_ps(a, b); }
    static F blendf(F a, F b, I mask) { return _mm256_blendv_ps(a, b, _mm256_castsi256_ps(mask)); }
    static F tof(I v) { return _mm256_cvtepi32_ps(v); }
    static I toi(F v) { return _mm256_cvttps_epi32(v); }
    static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    static I mullo32(I a, I b) { return _mm256_mullo_epi32(a, b); }
    static I madd16(I a, I b) { return _mm256_madd_epi16(a, b); }
    static I or32(I a, I b) { return _mm256_or_si256(a, b); }
    static I min32(I a, I b) { return _mm256_min_epi32(a, b); }
    static I max32(I a, I b) { return _mm256_max_epi32(a, b); }
    static I cmpgt32(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
    static I sll32(I a, __m128i count) { return _mm256_sll_epi32(a, count); }
    static I srl32(I a, __m128i count) { return _mm256_srl_epi32(a, count); }
    // Copies the 16-byte table into both halves, because the 256-bit byte shuffle looks up each
    // half only within itself. The table itself needs just 16-byte alignment.
    static I byte_table(const uint8_t* bytes) {
        return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static I shuffle_bytes(I table, I index) { return _mm256_shuffle_epi8(table, index); }
    static I loadi(const int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
    static I and32(I a, I b) { return _mm256_and_si256(a, b); }
    static I cmpeq32(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
    static F castf(I v) { return _mm256_castsi256_ps(v); }
    static I castfi(F v) { return _mm256_castps_si256(v); }
    static F andf(F a, F b) { return _mm256_and_ps(a, b); }
    static F absf(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
    // An ordered comparison, false when either side is NaN, as with the SSE form.
    static F cmpgtf(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static F cmpeqf(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_EQ_OQ); }
};

#include "bc7_assignment_ranking.h"
#include "bc7_partition_lines.h"

// One group is eight pixels, or 16 of the 16-bit values in each pairs row, so Groups is 1 or 2.
// The packing of error and entry into one number limits levels to 16.
template <int Groups>
uint32_t unit_indices_avx2(const Bc7_Palette& palette, int levels, const Bc7_Subset& s, uint8_t* index) {
    __m256i rg[Groups], ba[Groups], best[Groups];
    for (int g = 0; g < Groups; ++g) {
        rg[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.pairs[0] + 16 * g));
        ba[g] = _mm256_load_si256(reinterpret_cast<const __m256i*>(s.pairs[1] + 16 * g));
        // The largest unsigned value, replaced by the first entry's result.
        best[g] = _mm256_set1_epi32(-1);
    }
    for (int j = 0; j < levels; ++j) {
        const __m256i prg = _mm256_set1_epi32(palette.rg[j]);
        const __m256i pba = _mm256_set1_epi32(palette.ba[j]);
        const __m256i entry = _mm256_set1_epi32(j);
        for (int g = 0; g < Groups; ++g) {
            // The 16-bit subtraction cannot overflow: values times 4 lie between 0 and 1020, so
            // differences lie between -1020 and 1020.
            const __m256i d0 = _mm256_sub_epi16(rg[g], prg), d1 = _mm256_sub_epi16(ba[g], pba);
            const __m256i e =
                _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(d0, d0), _mm256_madd_epi16(d1, d1)), entry);
            best[g] = _mm256_min_epu32(best[g], e);
        }
    }
    // Entries to bytes (all 16 written; those past the subset repeat its
    // last pixel's), errors summed over the subset's pixels only.
    const __m256i entry_bits = _mm256_set1_epi32(15), lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i words[2];
    __m256i total = _mm256_setzero_si256();
    for (int g = 0; g < 2; ++g) {
        const __m256i v = best[g < Groups ? g : Groups - 1];
        const __m256i e = _mm256_and_si256(v, entry_bits);
        // The halves are split and packed with the 128-bit instruction to keep the pixels in
        // order; the 256-bit pack works within each half and would interleave them.
        words[g] = _mm_packus_epi32(_mm256_castsi256_si128(e), _mm256_extracti128_si256(e, 1));
        if (g < Groups) {
            // With 11 pixels, group 1 compares 3 with its lanes, so only lanes 0 to 2 add their
            // errors.
            const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(s.count - 8 * g), lane);
            total = _mm256_add_epi32(total, _mm256_and_si256(_mm256_srli_epi32(v, 4), inside));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index), _mm_packus_epi16(words[0], words[1]));
    // Folds eight lanes to four, then two, then one. Integer sums do not depend on the order, so
    // the total equals the portable one.
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(total), _mm256_extracti128_si256(total, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(sum));
}

// Two sizes suffice here, as a subset has at most 16 pixels.
uint32_t unit_indices_any_avx2(const Bc7_Palette& palette, int levels, const Bc7_Subset& s, uint8_t* index) {
    return s.count <= 8 ? unit_indices_avx2<1>(palette, levels, s, index)
                        : unit_indices_avx2<2>(palette, levels, s, index);
}

// Writes whole groups of eight, so index and error need room for the count rounded up to a
// multiple of 8, more than the portable kernel needs: 9 pixels fill all 16 entries.
void metric_indices_avx2(const float (*palette)[4], int levels, const Bc7_Subset& s, uint8_t* index,
                         float* error) {
    for (int g = 0; g < s.count; g += 8) {
        __m256 p[4];
        for (int c = 0; c < 4; ++c) p[c] = _mm256_loadu_ps(&s.metric[c][g]);
        __m256 best = _mm256_set1_ps(INFINITY);
        // The best entry is kept as a float so that the same blend and mask serve both error and
        // entry; numbers this small are exact in a float.
        __m256 best_k = _mm256_setzero_ps();
        for (int k = 0; k < levels; ++k) {
            __m256 t = _mm256_sub_ps(_mm256_set1_ps(palette[k][0]), p[0]);
            __m256 d = _mm256_mul_ps(t, t);
            for (int c = 1; c < 4; ++c) {
                t = _mm256_sub_ps(_mm256_set1_ps(palette[k][c]), p[c]);
                d = _mm256_add_ps(d, _mm256_mul_ps(t, t));
            }
            // Strictly less, so the first of equal errors stays and a NaN error is never taken.
            const __m256 better = _mm256_cmp_ps(d, best, _CMP_LT_OQ);
            best = _mm256_blendv_ps(best, d, better);
            best_k = _mm256_blendv_ps(best_k, _mm256_set1_ps(float(k)), better);
        }
        // A group past the subset's padded end only reads and writes inside the
        // 16-entry arrays.
        alignas(32) float e[8], k[8];
        // Goes through aligned local arrays because error carries no alignment promise and the
        // indices must still be narrowed to bytes.
        _mm256_store_ps(e, best);
        _mm256_store_ps(k, best_k);
        const int lanes = g + 8 <= 16 ? 8 : 16 - g;
        for (int lane = 0; lane < lanes; ++lane) {
            error[g + lane] = e[lane];
            index[g + lane] = uint8_t(k[lane]);
        }
    }
}

// Same field order as the portable table; a kernel added to Bc7_Fit_Kernels needs an entry in
// both.
const Bc7_Fit_Kernels avx2 = {unit_indices_any_avx2, metric_indices_avx2, rank_assignments<Lanes8>,
                              measure_partition_lines<Lanes8>};

}  // namespace

const Bc7_Fit_Kernels& bc7_fit_kernels_avx2() { return avx2; }
