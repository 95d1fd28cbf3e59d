// Portable (SSE4.1) kernels. The index search tries every palette entry for
// every pixel; the unit kernel works in integers: differences times 4
// square to 16 times the squared error, which leaves the low 4 bits for the
// entry, so one unsigned minimum picks the best entry and, on equal errors,
// the first.
#include <smmintrin.h>

#include <cmath>
#include <cstdint>

#include "bc7_fit_kernels.h"
#include "cpu_features.h"

// Supplies the four fitting kernels in a four-lane form and settles which table of kernels the
// process uses. Lanes4 wraps the SSE instructions for the ranking and partition-line templates,
// while the two index searches are written directly on registers. Callers fetch a table through
// bc7_fit_kernels() and call its function pointers; the AVX2 table declared here is asked for only
// once the processor check has passed. The index searches keep no state between calls, so the
// chosen table is all that they share.
const Bc7_Fit_Kernels& bc7_fit_kernels_avx2();

namespace {

// Stateless wrappers passed as the lane type L to the templates of the two headers included below.
// Lanes8 offers the same names, so an operation that a template newly needs must be added to both.
// Loads and stores here require 16-byte aligned addresses.
struct Lanes4 {
    static constexpr int width = 4;
    using F = __m128;
    using I = __m128i;
    static F set1f(float v) { return _mm_set1_ps(v); }
    static I set1i(int32_t v) { return _mm_set1_epi32(v); }
    static F loadf(const float* p) { return _mm_load_ps(p); }
    static void storef(float* p, F v) { _mm_store_ps(p, v); }
    static void storei(int32_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static F add(F a, F b) { return _mm_add_ps(a, b); }
    static F sub(F a, F b) { return _mm_sub_ps(a, b); }
    static F mul(F a, F b) { return _mm_mul_ps(a, b); }
    static F div(F a, F b) { return _mm_div_ps(a, b); }
    static F minf(F a, F b) { return _mm_min_ps(a, b); }
    static F maxf(F a, F b) { return _mm_max_ps(a, b); }
    // Takes b where the top bit of the mask lane is set and a elsewhere, which suits the all-ones
    // or all-zeros results of the compares.
    static F blendf(F a, F b, I mask) { return _mm_blendv_ps(a, b, _mm_castsi128_ps(mask)); }
    static F tof(I v) { return _mm_cvtepi32_ps(v); }
    // Truncates towards zero, so rounding a non-negative value to nearest needs 0.5 added
    // beforehand: 2.7 + 0.5 = 3.2 gives 3.
    static I toi(F v) { return _mm_cvttps_epi32(v); }
    static I add32(I a, I b) { return _mm_add_epi32(a, b); }
    static I sub32(I a, I b) { return _mm_sub_epi32(a, b); }
    static I mullo32(I a, I b) { return _mm_mullo_epi32(a, b); }
    static I madd16(I a, I b) { return _mm_madd_epi16(a, b); }
    static I or32(I a, I b) { return _mm_or_si128(a, b); }
    static I min32(I a, I b) { return _mm_min_epi32(a, b); }
    static I max32(I a, I b) { return _mm_max_epi32(a, b); }
    static I cmpgt32(I a, I b) { return _mm_cmpgt_epi32(a, b); }
    static I sll32(I a, __m128i count) { return _mm_sll_epi32(a, count); }
    static I srl32(I a, __m128i count) { return _mm_srl_epi32(a, count); }
    static I byte_table(const uint8_t* bytes) { return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes)); }
    static I shuffle_bytes(I table, I index) { return _mm_shuffle_epi8(table, index); }
    static I loadi(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static I and32(I a, I b) { return _mm_and_si128(a, b); }
    static I cmpeq32(I a, I b) { return _mm_cmpeq_epi32(a, b); }
    static F castf(I v) { return _mm_castsi128_ps(v); }
    static I castfi(F v) { return _mm_castps_si128(v); }
    static F andf(F a, F b) { return _mm_and_ps(a, b); }
    static F absf(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
    static F cmpgtf(F a, F b) { return _mm_cmpgt_ps(a, b); }
    static F cmpeqf(F a, F b) { return _mm_cmpeq_ps(a, b); }
};

#include "bc7_assignment_ranking.h"
#include "bc7_partition_lines.h"

// Groups is the subset's pixel count in registers of four, fixed at compile time so that the
// arrays and inner loops have constant size. There may be at most 16 levels, since the entry
// number has only 4 bits.
template <int Groups>
uint32_t unit_indices(const Bc7_Palette& palette, int levels, const Bc7_Subset& s, uint8_t* index) {
    __m128i rg[Groups], ba[Groups], best[Groups];
    for (int g = 0; g < Groups; ++g) {
        rg[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(s.pairs[0] + 8 * g));
        ba[g] = _mm_load_si128(reinterpret_cast<const __m128i*>(s.pairs[1] + 8 * g));
        // All bits set is the largest unsigned value, so the first entry tried replaces it; a
        // signed minimum would keep the -1.
        best[g] = _mm_set1_epi32(-1);
    }
    for (int j = 0; j < levels; ++j) {
        const __m128i prg = _mm_set1_epi32(palette.rg[j]);
        const __m128i pba = _mm_set1_epi32(palette.ba[j]);
        const __m128i entry = _mm_set1_epi32(j);
        for (int g = 0; g < Groups; ++g) {
            const __m128i d0 = _mm_sub_epi16(rg[g], prg), d1 = _mm_sub_epi16(ba[g], pba);
            // A pixel 3 away in one channel gives a difference of 12 and a square of 144; with
            // entry 5 that is 149, where 149 & 15 = 5 and 149 >> 4 = 9, the squared error. The
            // largest sum, 4 * 1020 * 1020 + 15, stays far within 32 bits.
            const __m128i e = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)), entry);
            best[g] = _mm_min_epu32(best[g], e);
        }
    }
    // Entries to bytes (all 16 written; those past the subset repeat its
    // last pixel's), errors summed over the subset's pixels only.
    const __m128i entry_bits = _mm_set1_epi32(15), lane = _mm_setr_epi32(0, 1, 2, 3);
    __m128i e[4];
    __m128i total = _mm_setzero_si128();
    for (int g = 0; g < 4; ++g) {
        // Groups beyond those searched reuse the last one, so the 16-byte store never takes
        // uninitialised lanes.
        const __m128i v = best[g < Groups ? g : Groups - 1];
        e[g] = _mm_and_si128(v, entry_bits);
        if (g < Groups) {
            // Masks off the padding: with 6 pixels, group 1 compares 2 with lanes 0 to 3 and keeps
            // lanes 0 and 1.
            const __m128i inside = _mm_cmpgt_epi32(_mm_set1_epi32(s.count - 4 * g), lane);
            total = _mm_add_epi32(total, _mm_and_si128(_mm_srli_epi32(v, 4), inside));
        }
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index),
                     _mm_packus_epi16(_mm_packus_epi32(e[0], e[1]), _mm_packus_epi32(e[2], e[3])));
    // Adds the upper half to the lower, then the neighbouring lane, leaving the whole sum in lane
    // 0.
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0x4E));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(total));
}

uint32_t unit_indices_any(const Bc7_Palette& palette, int levels, const Bc7_Subset& s, uint8_t* index) {
    // Rounds the count up to whole groups, so 5 pixels use two. The default takes 13 to 16 pixels.
    switch ((s.count + 3) >> 2) {
        case 1: return unit_indices<1>(palette, levels, s, index);
        case 2: return unit_indices<2>(palette, levels, s, index);
        case 3: return unit_indices<3>(palette, levels, s, index);
        default: return unit_indices<4>(palette, levels, s, index);
    }
}

// Works in whole groups of four, so index and error need room for the count rounded up to a
// multiple of 4.
void metric_indices(const float (*palette)[4], int levels, const Bc7_Subset& s, uint8_t* index, float* error) {
    for (int g = 0; g < s.count; g += 4) {
        __m128 p[4];
        for (int c = 0; c < 4; ++c) p[c] = _mm_load_ps(&s.metric[c][g]);
        __m128 best = _mm_set1_ps(INFINITY);
        __m128i best_k = _mm_setzero_si128();
        for (int k = 0; k < levels; ++k) {
            __m128 t = _mm_sub_ps(_mm_set1_ps(palette[k][0]), p[0]);
            __m128 d = _mm_mul_ps(t, t);
            for (int c = 1; c < 4; ++c) {
                t = _mm_sub_ps(_mm_set1_ps(palette[k][c]), p[c]);
                d = _mm_add_ps(d, _mm_mul_ps(t, t));
            }
            // The strict comparison keeps the first of equal errors. A NaN error never wins; if no
            // entry does, the pixel keeps index 0 and an infinite error.
            const __m128 better = _mm_cmplt_ps(d, best);
            best = _mm_blendv_ps(best, d, better);
            best_k = _mm_blendv_epi8(best_k, _mm_set1_epi32(k), _mm_castps_si128(better));
        }
        _mm_storeu_ps(error + g, best);
        // Narrows the four indices to the low 4 bytes, lane 0 lowest; the upper bytes are not
        // used.
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(best_k, best_k), best_k);
        const int four = _mm_cvtsi128_si32(packed);
        for (int lane = 0; lane < 4; ++lane) index[g + lane] = uint8_t(four >> (8 * lane));
    }
}

// The initialisers follow the field order of Bc7_Fit_Kernels: unit, metric, rank, lines.
const Bc7_Fit_Kernels portable = {unit_indices_any, metric_indices, rank_assignments<Lanes4>,
                                   measure_partition_lines<Lanes4>};

}  // namespace

const Bc7_Fit_Kernels& bc7_portable_fit_kernels() { return portable; }

const Bc7_Fit_Kernels& bc7_fit_kernels() {
    // A function-local static is initialised on the first call, even with several threads calling,
    // and later calls return the same table.
    static const Bc7_Fit_Kernels& chosen = (cpu_features() & CPU_FEATURE_AVX2) ? bc7_fit_kernels_avx2() : portable;
    return chosen;
}
