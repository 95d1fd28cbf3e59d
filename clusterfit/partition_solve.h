// The evaluation of one cut, shared by every portable evaluator. Included
// only by the portable (SSE4.1) units; everything here has internal linkage.
//
// A cut's moments, lanes (R, G, B, weight):
//   alphax = S(c0) + (T2(c1) + T1(c2))   lane 3: alpha2
//   betax  = S(c3) + (T2(c2) + T1(c1))   lane 3: beta2
//   alphabeta = the cross weight of [i, k)
// The least-squares endpoints a (start) and b (end) are clamped to [0, 1]
// (a not-a-number to 0), snapped to the 5:6:5 grid with halves rounded away
// from zero, and scored by
//   e = 2 (((a b) alphabeta - alphax a) - betax b) + ((a a) alpha2 + (b b) beta2)
// per channel, error = (e_R + e_G) + e_B: the squared error less the block's
// constant sum of squares, so only comparisons within a block mean anything.
#pragma once

#include <smmintrin.h>

#include "cluster_fit_records.h"

#if defined(__AVX__)
#error "partition_solve.h is for the portable units only"
#endif

namespace {

struct Cut_Result {
    __m128 a, b;  // lanes 0..2 meaningful
    float error;
};

// Offsets are in bytes.
inline __m128 load_piece(const Cluster_Range_Sums* sums, uint64_t offset) {
    return _mm_load_ps(reinterpret_cast<const float*>(reinterpret_cast<const char*>(sums->f) + offset));
}
inline float load_scalar(const Cluster_Range_Sums* sums, uint64_t offset) {
    return _mm_cvtss_f32(
        _mm_load_ss(reinterpret_cast<const float*>(reinterpret_cast<const char*>(sums->f) + offset)));
}

inline __m128 lane3(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)); }

inline float error_sum(__m128 e) {
    const __m128 rg = _mm_add_ss(e, _mm_shuffle_ps(e, e, _MM_SHUFFLE(1, 1, 1, 1)));
    return _mm_cvtss_f32(_mm_add_ss(rg, _mm_shuffle_ps(e, e, _MM_SHUFFLE(2, 2, 2, 2))));
}

// Snap of values in [0, 1]: trunc(x g + 0.49999997) / g, the division done as
// a multiplication by the nearest float to 1/g.
inline __m128 snap_to_565(__m128 x) {
    const __m128 grid = _mm_setr_ps(31.0f, 63.0f, 31.0f, 31.0f);
    const __m128 reciprocal = _mm_setr_ps(1.0f / 31.0f, 1.0f / 63.0f, 1.0f / 31.0f, 1.0f / 31.0f);
    const __m128 below_half = _mm_set1_ps(0.49999997f);
    const __m128 q = _mm_add_ps(_mm_mul_ps(x, grid), below_half);
    return _mm_mul_ps(_mm_round_ps(q, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC), reciprocal);
}

// max(x, 0) then min(., 1): the max keeps its second operand on a
// not-a-number, so such a value becomes 0.
inline __m128 clamp_unit(__m128 x) {
    return _mm_min_ps(_mm_max_ps(x, _mm_setzero_ps()), _mm_set1_ps(1.0f));
}

inline Cut_Result solve_cut_with_factor(__m128 alphax, __m128 betax, float alphabeta,
                                        __m128 factor) {
    const __m128 alpha2 = lane3(alphax), beta2 = lane3(betax);
    const __m128 ab = _mm_set1_ps(alphabeta);
    __m128 a = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(alphax, beta2), _mm_mul_ps(betax, ab)), factor);
    __m128 b = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(betax, alpha2), _mm_mul_ps(alphax, ab)), factor);
    a = snap_to_565(clamp_unit(a));
    b = snap_to_565(clamp_unit(b));
    __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(a, b), ab), _mm_mul_ps(alphax, a));
    t = _mm_sub_ps(t, _mm_mul_ps(betax, b));
    const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, a), alpha2), _mm_mul_ps(_mm_mul_ps(b, b), beta2));
    return {a, b, error_sum(_mm_add_ps(_mm_add_ps(t, t), w))};
}

// The factor by division: 1 / (alpha2 beta2 - alphabeta^2).
inline Cut_Result solve_cut(__m128 alphax, __m128 betax, float alphabeta) {
    const __m128 ab = _mm_set1_ps(alphabeta);
    const __m128 det = _mm_sub_ps(_mm_mul_ps(lane3(alphax), lane3(betax)), _mm_mul_ps(ab, ab));
    return solve_cut_with_factor(alphax, betax, alphabeta, _mm_div_ps(_mm_set1_ps(1.0f), det));
}

// Moments from the pieces of the flagged clusters; pieces[x] is the offset
// at position x. The middle terms are added first, so that leaving out an
// empty cluster gives the same bits as adding the zero triple.
struct Cut_Moments {
    __m128 alphax, betax;
    float alphabeta;
};

inline Cut_Moments reduced_moments(const Cluster_Range_Sums* sums, const uint64_t* pieces,
                                   bool has0, bool has1, bool has2, bool has3, uint64_t pos1,
                                   uint64_t pos2, uint64_t pos3, uint64_t pos_cross) {
    __m128 alpha_mid = _mm_setzero_ps(), beta_mid = _mm_setzero_ps();
    if (has1 && has2) {
        alpha_mid = _mm_add_ps(load_piece(sums, pieces[pos1] + 16), load_piece(sums, pieces[pos2]));
        beta_mid = _mm_add_ps(load_piece(sums, pieces[pos2] + 16), load_piece(sums, pieces[pos1]));
    } else if (has1) {
        alpha_mid = load_piece(sums, pieces[pos1] + 16);
        beta_mid = load_piece(sums, pieces[pos1]);
    } else {
        alpha_mid = load_piece(sums, pieces[pos2]);
        beta_mid = load_piece(sums, pieces[pos2] + 16);
    }
    const __m128 alphax = has0 ? _mm_add_ps(load_piece(sums, pieces[0]), alpha_mid) : alpha_mid;
    const __m128 betax = has3 ? _mm_add_ps(load_piece(sums, pieces[pos3]), beta_mid) : beta_mid;
    return {alphax, betax, load_scalar(sums, pieces[pos_cross])};
}

// The full description: S(c0), T1(c1), T1(c2), S(c3), cross weight.
inline Cut_Moments full_moments(const Cluster_Range_Sums* sums, const uint64_t* o) {
    return reduced_moments(sums, o, true, true, true, true, 1, 2, 3, 4);
}

// Stores the cut when its error is strictly below the best's (a
// not-a-number error never is). Lane 3 of the stored endpoints is kept
// unless the caller asks for 0.0 there.
inline void offer_cut(Cluster_Fit_Best* best, Split_Code* code, const Cut_Result& r,
                      const uint8_t* cut_code, bool zero_lane3 = false) {
    if (!(best->error > r.error)) return;
    const __m128 keep_a = zero_lane3 ? _mm_setzero_ps() : _mm_load_ps(&best->start.r);
    const __m128 keep_b = zero_lane3 ? _mm_setzero_ps() : _mm_load_ps(&best->end.r);
    _mm_store_ps(&best->start.r, _mm_blend_ps(r.a, keep_a, 0x8));
    _mm_store_ps(&best->end.r, _mm_blend_ps(r.b, keep_b, 0x8));
    best->error = r.error;
    code->i = cut_code[0];
    code->j = cut_code[1];
    code->k = cut_code[2];
}

// Four cuts at once, one per lane: the same operations as solve_cut for each
// lane, so each lane's endpoints and error are bit for bit those of the cut
// alone. Offers the four in order, each against the best the previous left.
// factor is null for the division, else the four cuts' factors.
[[gnu::always_inline]] inline void offer_quad(Cluster_Fit_Best* best, Split_Code* code, const Cut_Moments m[4],
                       const float* factor, const uint8_t* codes) {
    __m128 ar = m[0].alphax, ag = m[1].alphax, ab_ = m[2].alphax, alpha2 = m[3].alphax;
    __m128 br = m[0].betax, bg = m[1].betax, bb = m[2].betax, beta2 = m[3].betax;
    _MM_TRANSPOSE4_PS(ar, ag, ab_, alpha2);
    _MM_TRANSPOSE4_PS(br, bg, bb, beta2);
    const __m128 cross = _mm_setr_ps(m[0].alphabeta, m[1].alphabeta, m[2].alphabeta, m[3].alphabeta);
    const __m128 f = factor ? _mm_loadu_ps(factor)
                            : _mm_div_ps(_mm_set1_ps(1.0f),
                                         _mm_sub_ps(_mm_mul_ps(alpha2, beta2), _mm_mul_ps(cross, cross)));
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), below_half = _mm_set1_ps(0.49999997f);
    const __m128 ax[3] = {ar, ag, ab_}, bx[3] = {br, bg, bb};
    __m128 a[3], b[3], e[3];
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) {
        const __m128 grid = _mm_set1_ps(c == 1 ? 63.0f : 31.0f);
        const __m128 reciprocal = _mm_set1_ps(c == 1 ? 1.0f / 63.0f : 1.0f / 31.0f);
        __m128 x = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(ax[c], beta2), _mm_mul_ps(bx[c], cross)), f);
        __m128 y = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(bx[c], alpha2), _mm_mul_ps(ax[c], cross)), f);
        x = _mm_min_ps(_mm_max_ps(x, zero), one);
        y = _mm_min_ps(_mm_max_ps(y, zero), one);
        x = _mm_mul_ps(_mm_round_ps(_mm_add_ps(_mm_mul_ps(x, grid), below_half),
                                    _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                       reciprocal);
        y = _mm_mul_ps(_mm_round_ps(_mm_add_ps(_mm_mul_ps(y, grid), below_half),
                                    _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC),
                       reciprocal);
        __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(x, y), cross), _mm_mul_ps(ax[c], x));
        t = _mm_sub_ps(t, _mm_mul_ps(bx[c], y));
        const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(x, x), alpha2), _mm_mul_ps(_mm_mul_ps(y, y), beta2));
        e[c] = _mm_add_ps(_mm_add_ps(t, t), w);
        a[c] = x;
        b[c] = y;
    }
    const __m128 error = _mm_add_ps(_mm_add_ps(e[0], e[1]), e[2]);
    // Most quads hold nothing better than the best so far.
    if (_mm_movemask_ps(_mm_cmplt_ps(error, _mm_set1_ps(best->error))) == 0) return;
    alignas(16) float errors[4], start[3][4], end[3][4];
    _mm_store_ps(errors, error);
    for (int c = 0; c < 3; ++c) {
        _mm_store_ps(start[c], a[c]);
        _mm_store_ps(end[c], b[c]);
    }
    for (int lane = 0; lane < 4; ++lane) {
        if (!(best->error > errors[lane])) continue;
        best->start.r = start[0][lane], best->start.g = start[1][lane], best->start.b = start[2][lane];
        best->end.r = end[0][lane], best->end.g = end[1][lane], best->end.b = end[2][lane];
        best->error = errors[lane];
        code->i = codes[3 * lane];
        code->j = codes[3 * lane + 1];
        code->k = codes[3 * lane + 2];
    }
}

// A head cut (i, i, i): the endpoints are the two cluster means (or the sums
// times the reciprocal sizes), clamped at 1.0 (and a not-a-number to 0),
// scored with alphabeta = 0.
inline Cut_Result solve_two_cluster(__m128 s0, __m128 s3, __m128 a, __m128 b, __m128 w0,
                                    __m128 w3) {
    a = snap_to_565(clamp_unit(a));
    b = snap_to_565(clamp_unit(b));
    const __m128 negative = _mm_set1_ps(-0.0f);
    __m128 t = _mm_sub_ps(_mm_xor_ps(_mm_mul_ps(a, s0), negative), _mm_mul_ps(s3, b));
    const __m128 w = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(a, a), w0), _mm_mul_ps(w3, _mm_mul_ps(b, b)));
    return {a, b, error_sum(_mm_add_ps(_mm_add_ps(t, t), w))};
}

}  // namespace
