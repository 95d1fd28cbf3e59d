// The body of the vector partition evaluators, written once and compiled
// twice: in partition_evaluators_avx.cpp (AVX: every product and sum rounded
// on its own, the grid snap rounding halves to even) and in
// partition_evaluators_fma.cpp (AVX and FMA3: the products named below fused
// into the following addition or subtraction, the snap truncating the fused
// x g + 0.5). Everything here has internal linkage, so the two units never
// share a symbol.
//
// A step evaluates four cuts of a part's table: the first cut of least error
// wins the step, and it replaces the best only with a strictly smaller error,
// which is the outcome of evaluating the cuts one by one. The pieces of a cut
// are added in a 128-bit register with the lanes (R, G, B, weight). Parts a,
// b and c take their steps two at a time, in any two shapes: cut k of both
// steps shares a 256-bit register, and the eight cuts are turned around into
// one register per channel, which does the same operations per cut in full
// registers. An odd last step and the heads' steps of four splits are solved
// in a four-lane layout (cuts 0 and 1 in the halves of the first set, 2 and 3
// in the second), which keeps the endpoints of its winner; tails take one or
// two cuts in 128-bit registers. The cuts, their order, their range-sum offsets
// and their split codes come from the compile-time tables of
// partition_tables.h (partition_step_plan.h).
//
// Sums of three terms are added middle clusters first, S0 + (T2(c1) + T1(c2))
// and S3 + (T1(c1) + T2(c2)), except where a step of part c shares a partial
// sum among its four cuts and adds that pair first (partition_step_plan.h).
//
// Every entry is a leaf routine: all of the body is inlined into it, and it
// keeps its values in registers, without stack use. That decides some of the
// form below: each step reads its pieces afresh, the solve's constants, the
// best error and the plan's addresses are read or formed where they are used,
// a counted loop compares its end by the plan's address, and a winner's
// endpoints are formed again from its pieces rather than kept from the solve.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "cluster_fit_records.h"
#include "partition_step_plan.h"
#include "partition_tables.h"
#include "range_sums.h"

#if !defined(__AVX__)
#error "partition_eval_vector.h is for the AVX and FMA3 units only"
#endif

// The sanitizers' builds leave the inlining to the compiler: their checks
// call out anyway, and the instrumented kernels forced into single bodies
// would take many minutes to compile.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVEL_EVAL_INLINE inline
#else
#define ORVEL_EVAL_INLINE [[gnu::always_inline]] inline
#endif

namespace {
namespace vector_eval {

// ---------------------------------------------------------------------------
// Constants.

// The floats nearest to 1/31 and 1/63: the snap multiplies by them.
inline constexpr float reciprocal_31 = std::bit_cast<float>(0x3D042108u);
inline constexpr float reciprocal_63 = std::bit_cast<float>(0x3C820821u);

ORVEL_EVAL_INLINE __m256 splat8(float x) { return _mm256_set1_ps(x); }
ORVEL_EVAL_INLINE __m256 grid8() { return _mm256_setr_ps(31.0f, 63.0f, 31.0f, 0.0f, 31.0f, 63.0f, 31.0f, 0.0f); }
ORVEL_EVAL_INLINE __m256 reciprocal_grid8() {
    return _mm256_setr_ps(reciprocal_31, reciprocal_63, reciprocal_31, 0.0f, reciprocal_31, reciprocal_63,
                          reciprocal_31, 0.0f);
}
ORVEL_EVAL_INLINE __m128 grid4() { return _mm_setr_ps(31.0f, 63.0f, 31.0f, 0.0f); }
ORVEL_EVAL_INLINE __m128 reciprocal_grid4() { return _mm_setr_ps(reciprocal_31, reciprocal_63, reciprocal_31, 0.0f); }

// Constants of the part kernels, read from memory where they are used: the
// compiler would otherwise load them once at the start of a kernel and keep
// them in registers that the steps need. Each read names its constant by
// its own address, so that no general-purpose register holds an address
// meanwhile either.
inline constexpr float constant_half = 0.5f, constant_one = 1.0f, constant_two = 2.0f;

template <const float& K>
ORVEL_EVAL_INLINE __m256 broadcast_constant() {
    __m256 v;
    asm volatile("vbroadcastss %c1(%%rip), %0" : "=x"(v) : "i"(&K));
    return v;
}
template <const __m128& K>
ORVEL_EVAL_INLINE __m128 read_constant() {
    __m128 v;
    asm volatile("vmovaps %c1(%%rip), %0" : "=x"(v) : "i"(&K));
    return v;
}

// ---------------------------------------------------------------------------
// Loads.

ORVEL_EVAL_INLINE const float* at(const char* base, size_t offset) {
    return reinterpret_cast<const float*>(base + offset);
}

// Loads at an offset of the plan for a winner's lane, chosen at run time: the
// offset, Offset bytes from lane_at, is read together with the load, so that
// it holds a register only for that instruction. The steps themselves take
// their offsets as constants of the code, or in a counted loop as the
// compiler reads them.
template <uint32_t Offset, uint32_t Add = 0>
ORVEL_EVAL_INLINE __m128 load4_at(const char* base, const char* lane_at) {
    __m128 v;
    uint64_t o;
    asm("movzwl %c3(%2), %k1\n\tvmovaps %c5(%4,%1), %0"
        : "=x"(v), "=&r"(o)
        : "r"(lane_at), "i"(Offset), "r"(base), "i"(Add));
    return v;
}
template <uint32_t Offset>
ORVEL_EVAL_INLINE __m128 broadcast_at(const char* base, const char* lane_at) {
    __m128 v;
    uint64_t o;
    asm("movzwl %c3(%2), %k1\n\tvbroadcastss (%4,%1), %0"
        : "=x"(v), "=&r"(o)
        : "r"(lane_at), "i"(Offset), "r"(base));
    return v;
}

// The best error in every lane, read where it is compared: by its place in
// the record, so that no register holds its address meanwhile.
ORVEL_EVAL_INLINE __m256 best_error8(const Cluster_Fit_Best* best) {
    __m256 v;
    asm("vbroadcastss %1, %0" : "=x"(v) : "m"(best->error));
    return v;
}
ORVEL_EVAL_INLINE __m128 best_error4(const Cluster_Fit_Best* best) {
    __m128 v;
    asm("vbroadcastss %1, %0" : "=x"(v) : "m"(best->error));
    return v;
}

// Keeps the compiler from moving the computation of v past this point, where
// it would hold its operands in registers meanwhile.
ORVEL_EVAL_INLINE void formed_here(__m256& v) { asm("" : "+x"(v)); }

// Taken at the start of every step: the step reads its pieces and the best
// error afresh, rather than the compiler keeping what an earlier step read in
// registers or, past sixteen of them, on the stack.
ORVEL_EVAL_INLINE void fresh_reads() { asm volatile("" ::: "memory"); }

ORVEL_EVAL_INLINE __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
ORVEL_EVAL_INLINE __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }

// The sum of the present terms of a moment in the given order.
template <bool Outer, bool First, bool Second, Sum_Order Order, class V>
ORVEL_EVAL_INLINE V moment(V outer, V first, V second) {
    static_assert(First || Second, "parts a, b and c hold no cut without a middle cluster");
    if constexpr (Outer && First && Second) {
        if constexpr (Order == OUTER_WITH_C1_FIRST)
            return add(add(outer, first), second);
        else if constexpr (Order == OUTER_WITH_C2_FIRST)
            return add(add(outer, second), first);
        else
            return add(outer, add(first, second));
    } else if constexpr (First && Second) {
        return add(first, second);
    } else if constexpr (Outer) {
        return add(outer, First ? first : second);
    } else {
        return First ? first : second;
    }
}

// ---------------------------------------------------------------------------
// Arithmetic of the form.

ORVEL_EVAL_INLINE __m256 lane3_of(__m256 v) { return _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3)); }
ORVEL_EVAL_INLINE __m128 lane3_of(__m128 v) { return _mm_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3)); }

ORVEL_EVAL_INLINE __m128 clamp_unit(__m128 x) {
    return _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(1.0f)), _mm_setzero_ps());
}

#if defined(__FMA__)

// trunc(x g + 0.5) with one rounding, times the reciprocal.
ORVEL_EVAL_INLINE __m256 snap_to_grid(__m256 x) {
    const __m256i q = _mm256_cvttps_epi32(_mm256_fmadd_ps(x, grid8(), splat8(0.5f)));
    return _mm256_mul_ps(_mm256_cvtepi32_ps(q), reciprocal_grid8());
}

// The tails snap the unclamped value and clamp the integer to 0 .. g.
ORVEL_EVAL_INLINE __m128 clamp_and_snap_tail(__m128 x) {
    __m128i q = _mm_cvttps_epi32(_mm_fmadd_ps(x, grid4(), _mm_set1_ps(0.5f)));
    q = _mm_max_epi32(_mm_min_epi32(q, _mm_setr_epi32(31, 63, 31, 0)), _mm_setzero_si128());
    return _mm_mul_ps(_mm_cvtepi32_ps(q), reciprocal_grid4());
}

ORVEL_EVAL_INLINE __m256 determinant(__m256 alpha2, __m256 beta2, __m256 cross) {
    return _mm256_fnmadd_ps(cross, cross, _mm256_mul_ps(beta2, alpha2));
}
ORVEL_EVAL_INLINE __m128 determinant_ss(__m128 alpha2, __m128 beta2, __m128 cross) {
    return _mm_fnmadd_ss(cross, cross, _mm_mul_ss(beta2, alpha2));
}

// a = (beta2 X - Y ab) f, b = f (alpha2 Y - X ab), the second products fused.
template <class V>
ORVEL_EVAL_INLINE void endpoints(V x, V y, V alpha2, V beta2, V cross, V f, V& a, V& b) {
    if constexpr (sizeof(V) == 32) {
        a = _mm256_mul_ps(_mm256_fnmadd_ps(y, cross, _mm256_mul_ps(beta2, x)), f);
        b = _mm256_mul_ps(f, _mm256_fnmadd_ps(x, cross, _mm256_mul_ps(alpha2, y)));
    } else {
        a = _mm_mul_ps(_mm_fnmadd_ps(y, cross, _mm_mul_ps(beta2, x)), f);
        b = _mm_mul_ps(f, _mm_fnmadd_ps(x, cross, _mm_mul_ps(alpha2, y)));
    }
}

// e = 2 t + s with t = ((a b) ab - a X) - b Y and s = (a a) alpha2 + (b b) beta2,
// the products with X, Y and alpha2 fused into their sums.
template <class V>
ORVEL_EVAL_INLINE V error_terms(V a, V b, V x, V y, V alpha2, V beta2, V cross) {
    if constexpr (sizeof(V) == 32) {
        __m256 t = _mm256_fnmadd_ps(a, x, _mm256_mul_ps(_mm256_mul_ps(a, b), cross));
        t = _mm256_fnmadd_ps(b, y, t);
        const __m256 s = _mm256_fmadd_ps(_mm256_mul_ps(a, a), alpha2,
                                         _mm256_mul_ps(_mm256_mul_ps(b, b), beta2));
        return _mm256_fmadd_ps(broadcast_constant<constant_two>(), t, s);
    } else {
        __m128 t = _mm_fnmadd_ps(a, x, _mm_mul_ps(_mm_mul_ps(a, b), cross));
        t = _mm_fnmadd_ps(b, y, t);
        const __m128 s = _mm_fmadd_ps(_mm_mul_ps(a, a), alpha2, _mm_mul_ps(_mm_mul_ps(b, b), beta2));
        return _mm_fmadd_ps(_mm_set1_ps(2.0f), t, s);
    }
}

// Head: e = 2 t + s with t = -(a S0) - b S3 and s = (W0 a) a + (W3 b) b; the
// sixteen-colour head keeps s unfused.
template <bool Fused_Squares>
ORVEL_EVAL_INLINE __m256 head_error_terms(__m256 a, __m256 b, __m256 s0, __m256 s3, __m256 w0, __m256 w3) {
    __m256 t = _mm256_fnmadd_ps(a, s0, _mm256_setzero_ps());
    t = _mm256_fnmadd_ps(s3, b, t);
    const __m256 last = _mm256_mul_ps(_mm256_mul_ps(w3, b), b);
    const __m256 s = Fused_Squares ? _mm256_fmadd_ps(a, _mm256_mul_ps(w0, a), last)
                                   : _mm256_add_ps(last, _mm256_mul_ps(_mm256_mul_ps(w0, a), a));
    return _mm256_fmadd_ps(splat8(2.0f), t, s);
}

#else  // AVX

// round(x g) to even, times the reciprocal.
ORVEL_EVAL_INLINE __m256 snap_to_grid(__m256 x) {
    const __m256 q = _mm256_round_ps(_mm256_mul_ps(x, grid8()), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm256_mul_ps(q, reciprocal_grid8());
}

ORVEL_EVAL_INLINE __m128 clamp_and_snap_tail(__m128 x) {
    const __m128 q = _mm_round_ps(_mm_mul_ps(clamp_unit(x), grid4()), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return _mm_mul_ps(q, reciprocal_grid4());
}

ORVEL_EVAL_INLINE __m256 determinant(__m256 alpha2, __m256 beta2, __m256 cross) {
    return _mm256_sub_ps(_mm256_mul_ps(beta2, alpha2), _mm256_mul_ps(cross, cross));
}
ORVEL_EVAL_INLINE __m128 determinant_ss(__m128 alpha2, __m128 beta2, __m128 cross) {
    return _mm_sub_ss(_mm_mul_ss(beta2, alpha2), _mm_mul_ss(cross, cross));
}

template <class V>
ORVEL_EVAL_INLINE void endpoints(V x, V y, V alpha2, V beta2, V cross, V f, V& a, V& b) {
    if constexpr (sizeof(V) == 32) {
        a = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(beta2, x), _mm256_mul_ps(y, cross)), f);
        b = _mm256_mul_ps(f, _mm256_sub_ps(_mm256_mul_ps(alpha2, y), _mm256_mul_ps(x, cross)));
    } else {
        a = _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(beta2, x), _mm_mul_ps(y, cross)), f);
        b = _mm_mul_ps(f, _mm_sub_ps(_mm_mul_ps(alpha2, y), _mm_mul_ps(x, cross)));
    }
}

// e = (t + t) + s with t = ((a b) ab - a X) - Y b, s = (b b) beta2 + (a a) alpha2.
template <class V>
ORVEL_EVAL_INLINE V error_terms(V a, V b, V x, V y, V alpha2, V beta2, V cross) {
    if constexpr (sizeof(V) == 32) {
        __m256 t = _mm256_sub_ps(_mm256_mul_ps(_mm256_mul_ps(a, b), cross), _mm256_mul_ps(a, x));
        t = _mm256_sub_ps(t, _mm256_mul_ps(y, b));
        const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(b, b), beta2),
                                       _mm256_mul_ps(_mm256_mul_ps(a, a), alpha2));
        return _mm256_add_ps(_mm256_add_ps(t, t), s);
    } else {
        __m128 t = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(a, b), cross), _mm_mul_ps(a, x));
        t = _mm_sub_ps(t, _mm_mul_ps(y, b));
        const __m128 s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(b, b), beta2), _mm_mul_ps(_mm_mul_ps(a, a), alpha2));
        return _mm_add_ps(_mm_add_ps(t, t), s);
    }
}

// Head: e = (t + t) + s with t = -(S0 a) - S3 b and s = (W0 a) a + (W3 b) b.
template <bool Fused_Squares>
ORVEL_EVAL_INLINE __m256 head_error_terms(__m256 a, __m256 b, __m256 s0, __m256 s3, __m256 w0, __m256 w3) {
    const __m256 t = _mm256_sub_ps(_mm256_xor_ps(_mm256_mul_ps(s0, a), splat8(-0.0f)), _mm256_mul_ps(s3, b));
    const __m256 s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(w0, a), a), _mm256_mul_ps(_mm256_mul_ps(w3, b), b));
    return _mm256_add_ps(_mm256_add_ps(t, t), s);
}

#endif

// ---------------------------------------------------------------------------
// Choice of a step's winner and the update of the best.

// The errors (e_R + e_G) + e_B of the four cuts of a step, from the error
// terms of its two sets: [E0 E2 . . | E1 E3 . .].
ORVEL_EVAL_INLINE __m256 step_errors(__m256 e01, __m256 e23) {
    const __m256 rg = _mm256_unpacklo_ps(e01, e23);   // [R0 R2 G0 G2 | R1 R3 G1 G3]
    const __m256 b = _mm256_unpackhi_ps(e01, e23);    // [B0 B2 . . | B1 B3 . .]
    return _mm256_add_ps(_mm256_add_ps(rg, _mm256_permute_ps(rg, _MM_SHUFFLE(1, 0, 3, 2))), b);
}

ORVEL_EVAL_INLINE __m128 half_of(__m256 v, int high) {
    return high ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
}

// The four cuts' endpoints (a, b) and error terms, two per set. The first
// cut of least error replaces the best when strictly better; codes holds
// the four cuts' three bytes.
ORVEL_EVAL_INLINE void offer_step(Cluster_Fit_Best* best, Split_Code* code, __m256 a01, __m256 a23, __m256 b01,
                                  __m256 b23, __m256 e01, __m256 e23, const uint8_t* codes) {
    const __m256 errors8 = step_errors(e01, e23);
    // Usually no cut beats the best: one comparison of all four.
    if ((_mm256_movemask_ps(_mm256_cmp_ps(errors8, best_error8(best), _CMP_LT_OQ)) & 0x33) == 0)
        [[likely]] return;
    const __m128 errors = _mm_unpacklo_ps(_mm256_castps256_ps128(errors8), _mm256_extractf128_ps(errors8, 1));
    __m128 least = _mm_min_ps(errors, _mm_permute_ps(errors, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_permute_ps(least, _MM_SHUFFLE(1, 0, 3, 2)));
    const float error = _mm_cvtss_f32(least);
    // The first lane holding the least error is where a scan in lane order
    // with strict comparisons stops. The least error is one of the four, so
    // a bit of the mask is set; the 0x8 only says so to the compiler.
    const unsigned lanes = unsigned(_mm_movemask_ps(_mm_cmpeq_ps(errors, least)));
    const int lane = std::countr_zero(lanes | 0x8u);
    const __m256 a_set = lane < 2 ? a01 : a23, b_set = lane < 2 ? b01 : b23;
    _mm_store_ps(&best->start.r, half_of(a_set, lane & 1));
    _mm_store_ps(&best->end.r, half_of(b_set, lane & 1));
    best->error = error;
    code->i = codes[3 * lane];
    code->j = codes[3 * lane + 1];
    code->k = codes[3 * lane + 2];
}

// ---------------------------------------------------------------------------
// Parts a, b and c: the pieces of one cut.

// The pieces of one cut of a step (lane 0 to 3) at the offsets the compiler
// reads; a piece that lanes share is read through the first of them, so that
// the compiler reads it once per step. The offset is widened to the address
// width before the 16 bytes to a cut's second piece are added, so that both
// loads take it from one register.
struct Step_Pieces {
    const char* sums;
    const Step_Offsets& o;
    size_t lane;
    template <Step_Shape Shape, Term T, uint32_t Add>
    ORVEL_EVAL_INLINE __m128 load() const {
        constexpr Lane_Pattern L = Shape.pattern[T];
        const size_t from = L == LANES_APART ? lane : L == LANES_SHARED ? 0 : lane & 2;
        return _mm_load_ps(at(sums, size_t(o.term[T][from]) + Add));
    }
};

// The pieces of a winner's cut, their offsets read with the loads from its
// lane of the plan: lane_at is the address of the lane's first offset, the
// offsets of term t lying 8 t bytes further.
struct Lane_Pieces {
    const char* sums;
    const char* lane_at;
    template <Step_Shape, Term T, uint32_t Add>
    ORVEL_EVAL_INLINE __m128 load() const {
        return load4_at<uint32_t(offsetof(Step_Offsets, term[T])), Add>(sums, lane_at);
    }
};

// alphax and betax of one cut, (R, G, B, alpha2) and (R, G, B, beta2), added
// in a 128-bit register each; a term that no cut of the step has is left
// out.
template <Step_Shape Shape, class Pieces>
ORVEL_EVAL_INLINE void cut_moments(const Pieces& pieces, __m128& x, __m128& y) {
    constexpr bool has_s0 = Shape.terms >> TERM_S0 & 1, has_c1 = Shape.terms >> TERM_C1 & 1;
    constexpr bool has_c2 = Shape.terms >> TERM_C2 & 1, has_s3 = Shape.terms >> TERM_S3 & 1;
    const __m128 zero = _mm_setzero_ps();
    const __m128 s0 = has_s0 ? pieces.template load<Shape, TERM_S0, 0>() : zero;
    const __m128 s3 = has_s3 ? pieces.template load<Shape, TERM_S3, 0>() : zero;
    const __m128 c1_third = has_c1 ? pieces.template load<Shape, TERM_C1, 0>() : zero;
    const __m128 c1_two_thirds = has_c1 ? pieces.template load<Shape, TERM_C1, 16>() : zero;
    const __m128 c2_third = has_c2 ? pieces.template load<Shape, TERM_C2, 0>() : zero;
    const __m128 c2_two_thirds = has_c2 ? pieces.template load<Shape, TERM_C2, 16>() : zero;
    x = moment<has_s0, has_c1, has_c2, Shape.alpha_order>(s0, c1_two_thirds, c2_third);
    y = moment<has_s3, has_c1, has_c2, Shape.beta_order>(s3, c1_third, c2_two_thirds);
}

ORVEL_EVAL_INLINE __m256 join(__m128 low, __m128 high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

// ---------------------------------------------------------------------------
// Parts a, b and c: two steps of four cuts at a time, which may differ in
// shape. The pieces are added up cut by cut as above, and cut k of the two
// steps joined in a register (the first step in the low half, the second in
// the high half), then turned around so that each register holds one channel
// of the eight cuts: the solve, snap and error then fill every lane, and each
// cut gets the same operations in the same order as one cut alone would.
// Only the errors are kept; the endpoints of a winner are formed again from
// its pieces, which leaves the registers to the solve. The first step is
// offered to the best before the second. Consecutive pairs of the same two
// shapes run in a counted loop over the plan's offsets.

// Four vectors of (R, G, B, W) per half into R, G, B and W of the four, half
// by half.
ORVEL_EVAL_INLINE void transpose_halves(__m256& v0, __m256& v1, __m256& v2, __m256& v3) {
    const __m256 t0 = _mm256_unpacklo_ps(v0, v1);  // R0 R1 G0 G1
    const __m256 t1 = _mm256_unpackhi_ps(v0, v1);  // B0 B1 W0 W1
    const __m256 t2 = _mm256_unpacklo_ps(v2, v3);  // R2 R3 G2 G3
    const __m256 t3 = _mm256_unpackhi_ps(v2, v3);  // B2 B3 W2 W3
    v0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    v1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    v2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    v3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// One float for each of the four cuts of a step, or 0.0 where no cut of the
// step has the term.
template <Step_Shape Shape, Term T>
ORVEL_EVAL_INLINE __m128 step_scalars(const char* base, const Step_Offsets& o) {
    constexpr Lane_Pattern L = Shape.pattern[T];
    const uint16_t(&offset)[4] = o.term[T];
    if constexpr (!(Shape.terms >> T & 1))
        return _mm_setzero_ps();
    else if constexpr (L == LANES_SHARED)
        return _mm_broadcast_ss(at(base, offset[0]));
    else if constexpr (L == LANES_ADJACENT)
        return _mm_loadu_ps(at(base, offset[0]));
    else
        return _mm_setr_ps(*at(base, offset[0]), *at(base, offset[1]), *at(base, offset[2]), *at(base, offset[3]));
}

// The constants of the eight-cut solve, read where they are used.
struct Channel_Constants {
    float grid, bound, step;  // g, g + 0.5 and the float nearest to 1 / g
};
inline constexpr Channel_Constants channel_constants[2] = {
    {31.0f, 31.5f, reciprocal_31},
    {63.0f, 63.5f, reciprocal_63},
};

// The snap of one channel of eight cuts, clamped to [0, 1], in whole grid
// steps q (the endpoint is q times the reciprocal). The clamp is applied to
// the scaled value, which gives the same q as clamping x for every finite x
// and needs no constant 1: x g within [0, g] (AVX), or the fused x g + 0.5
// within [0.5, g + 0.5] (FMA3; below 0.5 a clamped x would have given 0.5,
// which truncates to 0 as well).
#if defined(__FMA__)
ORVEL_EVAL_INLINE __m256 clamped_grid_steps(__m256 x, __m256 g, __m256 bound, __m256 half) {
    const __m256 v = _mm256_max_ps(_mm256_fmadd_ps(x, g, half), half);
    return _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_min_ps(v, bound)));
}
#else
ORVEL_EVAL_INLINE __m256 clamped_grid_steps(__m256 x, __m256 g) {
    const __m256 v = _mm256_max_ps(_mm256_mul_ps(x, g), _mm256_setzero_ps());
    return _mm256_round_ps(_mm256_min_ps(v, g), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
#endif

// The constants of a winner's endpoints, read where they are used for the
// same reason.
inline constexpr __m128 cut_grid = {31.0f, 63.0f, 31.0f, 0.0f};
inline constexpr __m128 cut_grid_bound = {31.5f, 63.5f, 31.5f, 0.5f};  // grid + 0.5
inline constexpr __m128 cut_reciprocal = {reciprocal_31, reciprocal_63, reciprocal_31, 0.0f};
inline constexpr __m128 cut_half = {0.5f, 0.5f, 0.5f, 0.5f};
inline constexpr __m128 cut_one = {1.0f, 1.0f, 1.0f, 1.0f};

// clamped_grid_steps for the lanes (R, G, B, 0) of one cut.
ORVEL_EVAL_INLINE __m128 cut_grid_steps(__m128 x) {
#if defined(__FMA__)
    const __m128 half = read_constant<cut_half>();
    const __m128 v = _mm_max_ps(_mm_fmadd_ps(x, read_constant<cut_grid>(), half), half);
    return _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_min_ps(v, read_constant<cut_grid_bound>())));
#else
    const __m128 v = _mm_max_ps(_mm_mul_ps(x, read_constant<cut_grid>()), _mm_setzero_ps());
    return _mm_round_ps(_mm_min_ps(v, read_constant<cut_grid>()), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
#endif
}

// The endpoints of one cut of a step (lane 0 to 3), formed again for a winner
// of the eight-cut solve: the same operations on the same values, lane by
// lane, so the same floats.
template <Step_Shape Shape, bool Factors>
ORVEL_EVAL_INLINE void solve_cut(const char* sums, const char* factors, const char* lane_at, __m128& start,
                                 __m128& end) {
    fresh_reads();
    __m128 x, y;
    cut_moments<Shape>(Lane_Pieces{sums, lane_at}, x, y);
    const __m128 cross = Shape.terms >> TERM_CROSS & 1
                             ? broadcast_at<offsetof(Step_Offsets, term[TERM_CROSS])>(sums, lane_at)
                             : _mm_setzero_ps();
    const __m128 alpha2 = lane3_of(x), beta2 = lane3_of(y);
    const __m128 f =
        Factors ? broadcast_at<offsetof(Step_Offsets, term[TERM_FACTOR])>(factors, lane_at)
                : _mm_permute_ps(_mm_div_ss(read_constant<cut_one>(), determinant_ss(alpha2, beta2, cross)), 0);
    __m128 a, b;
    endpoints(x, y, alpha2, beta2, cross, f, a, b);
    start = _mm_mul_ps(cut_grid_steps(a), read_constant<cut_reciprocal>());
    end = _mm_mul_ps(cut_grid_steps(b), read_constant<cut_reciprocal>());
}

// The errors of half (0 or 1), one step, against the best: its first cut of
// least error replaces the best when strictly better. Pair tells where the
// offsets and codes of the two steps lie.
template <Step_Shape Shape, bool Factors, int Half, class Pair>
ORVEL_EVAL_INLINE void offer_half(Cluster_Fit_Best* best, Split_Code* code, __m256 errors8, const char* sums,
                                  const char* factors, const Pair& pair) {
    const __m128 errors = half_of(errors8, Half);
    if (_mm_movemask_ps(_mm_cmplt_ps(errors, best_error4(best))) == 0) return;
    __m128 least = _mm_min_ps(errors, _mm_permute_ps(errors, _MM_SHUFFLE(2, 3, 0, 1)));
    least = _mm_min_ps(least, _mm_permute_ps(least, _MM_SHUFFLE(1, 0, 3, 2)));
    // The first lane holding the least error is where a scan in lane order
    // with strict comparisons stops. The least error is one of the four, so
    // a bit of the mask is set; the 0x8 only says so to the compiler.
    const size_t lane = size_t(std::countr_zero(uint64_t(_mm_movemask_ps(_mm_cmpeq_ps(errors, least))) | 0x8u));
    const char* step_at = pair.address() + Half * sizeof(Step_Offsets);
    const uint8_t* codes = reinterpret_cast<const uint8_t*>(step_at + offsetof(Step_Offsets, code)) + 3 * lane;
    code->i = codes[0];
    code->j = codes[1];
    code->k = codes[2];
    __m128 start, end;
    solve_cut<Shape, Factors>(sums, factors, step_at + 2 * lane, start, end);
    _mm_store_ps(&best->start.r, start);
    _mm_store_ps(&best->end.r, end);
    best->error = _mm_cvtss_f32(least);
}

// Channel C (R, G, B) of eight cuts: the error terms of the snapped
// endpoints.
template <int C>
ORVEL_EVAL_INLINE __m256 channel_errors(__m256 x, __m256 y, __m256 alpha2, __m256 beta2, __m256 cross, __m256 f) {
    constexpr const Channel_Constants& k = channel_constants[C == 1 ? 1 : 0];
    __m256 a, b;
    endpoints(x, y, alpha2, beta2, cross, f, a, b);
    const __m256 g = broadcast_constant<k.grid>();
#if defined(__FMA__)
    const __m256 bound = broadcast_constant<k.bound>(), half = broadcast_constant<constant_half>();
    a = clamped_grid_steps(a, g, bound, half);
    b = clamped_grid_steps(b, g, bound, half);
#else
    a = clamped_grid_steps(a, g);
    b = clamped_grid_steps(b, g);
#endif
    const __m256 step = broadcast_constant<k.step>();
    a = _mm256_mul_ps(a, step);
    b = _mm256_mul_ps(b, step);
    return error_terms(a, b, x, y, alpha2, beta2, cross);
}

// alphax and betax of cut k of the two steps, the first in the low half.
template <Step_Shape First, Step_Shape Second, int K>
ORVEL_EVAL_INLINE void cut_pair_moments(const char* sums, const Step_Offsets& first, const Step_Offsets& second,
                                        __m256& x, __m256& y) {
    __m128 x0, y0, x1, y1;
    cut_moments<First>(Step_Pieces{sums, first, K}, x0, y0);
    cut_moments<Second>(Step_Pieces{sums, second, K}, x1, y1);
    x = join(x0, x1);
    y = join(y0, y1);
}

template <Step_Shape First, Step_Shape Second, bool Factors, class Pair>
ORVEL_EVAL_INLINE void eval_step_pair(Cluster_Fit_Best* best, Split_Code* code, const char* sums, const char* factors,
                                      const Pair& pair) {
    fresh_reads();
    const Step_Offsets& first = pair.steps()[0];
    const Step_Offsets& second = pair.steps()[1];
    // Named registers rather than arrays, which the compiler would keep on
    // the stack in the longest kernels.
    __m256 x0, y0, x1, y1, x2, y2, x3, y3;
    cut_pair_moments<First, Second, 0>(sums, first, second, x0, y0);
    cut_pair_moments<First, Second, 1>(sums, first, second, x1, y1);
    cut_pair_moments<First, Second, 2>(sums, first, second, x2, y2);
    cut_pair_moments<First, Second, 3>(sums, first, second, x3, y3);
    transpose_halves(x0, x1, x2, x3);  // alphax R, G, B, alpha2
    transpose_halves(y0, y1, y2, y3);  // betax R, G, B, beta2
    const __m256 alpha2 = x3, beta2 = y3;
    const __m256 cross =
        join(step_scalars<First, TERM_CROSS>(sums, first), step_scalars<Second, TERM_CROSS>(sums, second));
    const __m256 f = Factors ? join(step_scalars<First, TERM_FACTOR>(factors, first),
                                    step_scalars<Second, TERM_FACTOR>(factors, second))
                             : _mm256_div_ps(broadcast_constant<constant_one>(), determinant(alpha2, beta2, cross));
    // The errors add up as (e_R + e_G) + e_B, each channel's as soon as it
    // is known.
    __m256 errors = channel_errors<0>(x0, y0, alpha2, beta2, cross, f);
    errors = _mm256_add_ps(errors, channel_errors<1>(x1, y1, alpha2, beta2, cross, f));
    formed_here(errors);
    errors = _mm256_add_ps(errors, channel_errors<2>(x2, y2, alpha2, beta2, cross, f));
    // Usually no cut of the two steps beats the best: one comparison of all,
    // and the code of a winner out of the way of the steps. The mask changes
    // no bit; the byte test it compiles to measured faster in the long
    // kernels than a test of the whole register.
    const int below =
        _mm256_movemask_ps(_mm256_cmp_ps(errors, best_error8(best), _CMP_LT_OQ)) & 0xFF;
    if (below == 0) [[likely]]
        return;
    if (below & 0x0F) offer_half<First, Factors, 0>(best, code, errors, sums, factors, pair);
    offer_half<Second, Factors, 1>(best, code, errors, sums, factors, pair);
}

// The address of step S of a part's plan, formed where it is used: by the
// plan's own address, so that no register holds it meanwhile.
template <uint32_t N, Partition_Part P, uint32_t S>
ORVEL_EVAL_INLINE const Step_Offsets* plan_step() {
    const Step_Offsets* at;
    asm volatile("lea %c1(%%rip), %0" : "=r"(at) : "i"(part_plan<N, P>.step + S));
    return at;
}

// A pair of steps outside a loop: its offsets are constants of the code, and
// a winner's path forms the pair's address itself.
template <uint32_t N, Partition_Part P, uint32_t S>
struct Fixed_Pair {
    static constexpr const Step_Offsets* steps() { return part_plan<N, P>.step + S; }
    ORVEL_EVAL_INLINE const char* address() const { return reinterpret_cast<const char*>(plan_step<N, P, S>()); }
};

// A pair of a counted loop, at the loop's pointer.
struct Walked_Pair {
    const Step_Offsets* at;
    ORVEL_EVAL_INLINE const Step_Offsets* steps() const { return at; }
    ORVEL_EVAL_INLINE const char* address() const { return reinterpret_cast<const char*>(at); }
};

// Whether a loop's pointer is short of step S: the end is formed and compared
// at the end of each pass, so that it holds no register through the steps.
template <uint32_t N, Partition_Part P, uint32_t S>
ORVEL_EVAL_INLINE bool short_of(const Step_Offsets* at) {
    bool short_of_end;
    const Step_Offsets* end;
    asm("lea %c2(%%rip), %1\n\tcmp %1, %3"
        : "=@ccne"(short_of_end), "=&r"(end)
        : "i"(part_plan<N, P>.step + S), "r"(at));
    return short_of_end;
}

// A run of pairs of steps of the same two shapes: one pair with its offsets
// as constants, or a counted loop.
template <uint32_t N, Partition_Part P, uint32_t R>
ORVEL_EVAL_INLINE void eval_pair_run(Cluster_Fit_Best* best, Split_Code* code, const char* sums, const char* factors) {
    constexpr const Pair_Run& Run = pair_plan<N, P>.run[R];
    if constexpr (Run.count == 1) {
        eval_step_pair<Run.first, Run.second, N == 16>(best, code, sums, factors, Fixed_Pair<N, P, Run.step>{});
    } else {
        const Step_Offsets* at = plan_step<N, P, Run.step>();
        do {
            eval_step_pair<Run.first, Run.second, N == 16>(best, code, sums, factors, Walked_Pair{at});
            at += 2;
        } while (short_of<N, P, Run.step + 2 * Run.count>(at));
    }
}

template <uint32_t N, Partition_Part P, size_t... R>
ORVEL_EVAL_INLINE void eval_pair_runs([[maybe_unused]] Cluster_Fit_Best* best, [[maybe_unused]] Split_Code* code,
                                      [[maybe_unused]] const char* sums, [[maybe_unused]] const char* factors,
                                      std::index_sequence<R...>) {
    (eval_pair_run<N, P, R>(best, code, sums, factors), ...);
}

// ---------------------------------------------------------------------------
// Parts a, b and c: a lone step, its four cuts in rows (R, G, B, weight), two
// per register set (cuts 0 and 1 in the halves of the first, 2 and 3 in the
// second). Each cut gets the operations of the eight-cut solve, lane by lane
// with the grid constants of its channel; the fourth lane holds the weights,
// which the error leaves out. The endpoints are kept for the winner.

// A constant row (R, G, B, weight) in both halves, read where it is used.
template <const __m128& K>
ORVEL_EVAL_INLINE __m256 broadcast_row() {
    __m256 v;
    asm volatile("vbroadcastf128 %c1(%%rip), %0" : "=x"(v) : "i"(&K));
    return v;
}

// The float of cut 2K (low half) and of cut 2K + 1 (high half) of a step.
template <Lane_Pattern L>
ORVEL_EVAL_INLINE __m256 load_scalar_pair(const char* base, const uint16_t (&offset)[4], int k) {
    if constexpr (L == LANES_SHARED)
        return _mm256_broadcast_ss(at(base, offset[0]));
    else if constexpr (L == LANES_PAIRED)
        return _mm256_broadcast_ss(at(base, offset[2 * k]));
    else
        return join(_mm_broadcast_ss(at(base, offset[2 * k])), _mm_broadcast_ss(at(base, offset[2 * k + 1])));
}

// The moments, cross weights and (sixteen colours) factors of set K of the
// step: cuts 2K and 2K + 1.
template <Step_Shape Shape, bool Factors, int K>
ORVEL_EVAL_INLINE void load_row_set(const char* sums, const char* factors, const Step_Offsets& o, __m256& x,
                                    __m256& y, __m256& cross, __m256& f) {
    constexpr auto P = Shape.pattern;
    __m128 x0, y0, x1, y1;
    cut_moments<Shape>(Step_Pieces{sums, o, 2 * K}, x0, y0);
    cut_moments<Shape>(Step_Pieces{sums, o, 2 * K + 1}, x1, y1);
    x = join(x0, x1);
    y = join(y0, y1);
    cross = Shape.terms >> TERM_CROSS & 1 ? load_scalar_pair<P[TERM_CROSS]>(sums, o.term[TERM_CROSS], K)
                                          : _mm256_setzero_ps();
    if constexpr (Factors) f = load_scalar_pair<P[TERM_FACTOR]>(factors, o.term[TERM_FACTOR], K);
}

// 1 / det of the four cuts in one division, [f0 f0 f2 f2 | f1 f1 f3 f3],
// spread back over the halves of the two sets.
ORVEL_EVAL_INLINE void row_factors(__m256 x01, __m256 x23, __m256 y01, __m256 y23, __m256 cross01, __m256 cross23,
                                   __m256& f01, __m256& f23) {
    const __m256 alpha2 = _mm256_shuffle_ps(x01, x23, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 beta2 = _mm256_shuffle_ps(y01, y23, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 cross = _mm256_shuffle_ps(cross01, cross23, 0);
    const __m256 f = _mm256_div_ps(broadcast_constant<constant_one>(), determinant(alpha2, beta2, cross));
    f01 = _mm256_permute_ps(f, 0);
    f23 = _mm256_permute_ps(f, _MM_SHUFFLE(2, 2, 2, 2));
}

// The error terms of a set, and its snapped endpoints a and b.
ORVEL_EVAL_INLINE __m256 solve_row_set(__m256 x, __m256 y, __m256 cross, __m256 f, __m256& a, __m256& b) {
    const __m256 alpha2 = lane3_of(x), beta2 = lane3_of(y);
    endpoints(x, y, alpha2, beta2, cross, f, a, b);
    const __m256 g = broadcast_row<cut_grid>();
#if defined(__FMA__)
    a = clamped_grid_steps(a, g, broadcast_row<cut_grid_bound>(), broadcast_constant<constant_half>());
    b = clamped_grid_steps(b, g, broadcast_row<cut_grid_bound>(), broadcast_constant<constant_half>());
#else
    a = clamped_grid_steps(a, g);
    b = clamped_grid_steps(b, g);
#endif
    a = _mm256_mul_ps(a, broadcast_row<cut_reciprocal>());
    b = _mm256_mul_ps(b, broadcast_row<cut_reciprocal>());
    return error_terms(a, b, x, y, alpha2, beta2, cross);
}

template <Step_Shape Shape, bool Factors>
ORVEL_EVAL_INLINE void eval_lone_step(Cluster_Fit_Best* best, Split_Code* code, const char* sums, const char* factors,
                                      const Step_Offsets& o) {
    fresh_reads();
    __m256 x01, y01, cross01, f01, x23, y23, cross23, f23;
    load_row_set<Shape, Factors, 0>(sums, factors, o, x01, y01, cross01, f01);
    load_row_set<Shape, Factors, 1>(sums, factors, o, x23, y23, cross23, f23);
    if constexpr (!Factors) row_factors(x01, x23, y01, y23, cross01, cross23, f01, f23);
    __m256 a01, b01, a23, b23;
    const __m256 e01 = solve_row_set(x01, y01, cross01, f01, a01, b01);
    const __m256 e23 = solve_row_set(x23, y23, cross23, f23, a23, b23);
    offer_step(best, code, a01, a23, b01, b23, e01, e23, o.code);
}

// Every cut of the part's table, four per step in table order: the steps in
// pairs, an odd last one alone.
template <uint32_t N, Partition_Part P>
ORVEL_EVAL_INLINE void eval_part(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                                 const float* factors) {
    static_assert(plan_matches_offset_table<N, P>(), "the plan reads what the offset table names");
    constexpr const auto& plan = part_plan<N, P>;
    constexpr uint32_t steps = partition_table<N, P>.count / 4;
    const char* base = reinterpret_cast<const char*>(sums);
    const char* factor_base = reinterpret_cast<const char*>(factors);
    eval_pair_runs<N, P>(best, code, base, factor_base, std::make_index_sequence<pair_plan<N, P>.runs>());
    if constexpr (steps % 2 == 1)
        eval_lone_step<plan.shape[steps - 1], N == 16>(best, code, base, factor_base, plan.step[steps - 1]);
}

// ---------------------------------------------------------------------------
// Tails: one or two cuts in 128-bit registers, the determinant and its
// reciprocal as single floats.

struct Tail_Cut {
    __m128 a, b;
    float error;
    Cut cut;
};

template <uint32_t N, uint32_t Index>
ORVEL_EVAL_INLINE Tail_Cut eval_tail_cut(const char* sums, const char* factors) {
    constexpr Cut c = table_cut(partition_table<N, PART_TAIL>.codes, Index);
    constexpr uint32_t s0_at = uint32_t(cluster_sum_offset(N, 0, c.i)), s3_at = uint32_t(cluster_sum_offset(N, c.k, N));
    constexpr uint32_t c1_at = uint32_t(cluster_third_offset(N, c.i, c.j));
    constexpr uint32_t c2_at = uint32_t(cluster_third_offset(N, c.j, c.k));
    constexpr uint32_t cross_at = uint32_t(middle_cross_weight_offset(N, c.i, c.k));
    constexpr uint32_t factor_at = N == 16 ? 4 * partition_factor_table.index_of(cut_factor_16(c)) : 0;
    const auto piece = [&](uint32_t offset) { return _mm_load_ps(at(sums, offset)); };
    const __m128 zero = _mm_setzero_ps();
    const __m128 s0 = c.i > 0 ? piece(s0_at) : zero;
    const __m128 s3 = c.k < N ? piece(s3_at) : zero;
    // Middle clusters first; an empty one reads the zero triple.
    const __m128 x = _mm_add_ps(s0, _mm_add_ps(piece(c1_at + 16), piece(c2_at)));
    const __m128 y = _mm_add_ps(s3, _mm_add_ps(piece(c1_at), piece(c2_at + 16)));
    const __m128 cross = _mm_set1_ps(*at(sums, cross_at));
    const __m128 alpha2 = lane3_of(x), beta2 = lane3_of(y);
    __m128 f;
    if constexpr (N == 16)
        f = _mm_set1_ps(*at(factors, factor_at));
    else
        f = _mm_permute_ps(_mm_div_ss(_mm_set_ss(1.0f), determinant_ss(alpha2, beta2, cross)), 0);
    Tail_Cut r;
    r.cut = c;
    endpoints(x, y, alpha2, beta2, cross, f, r.a, r.b);
    r.a = clamp_and_snap_tail(r.a);
    r.b = clamp_and_snap_tail(r.b);
    const __m128 e = error_terms(r.a, r.b, x, y, alpha2, beta2, cross);
    const __m128 rg = _mm_add_ss(e, _mm_permute_ps(e, _MM_SHUFFLE(1, 1, 1, 1)));
    r.error = _mm_cvtss_f32(_mm_add_ss(rg, _mm_permute_ps(e, _MM_SHUFFLE(2, 2, 2, 2))));
    return r;
}

ORVEL_EVAL_INLINE void offer_tail_cut(Cluster_Fit_Best* best, Split_Code* code, const Tail_Cut& r) {
    if (!(r.error < best->error)) return;
    _mm_store_ps(&best->start.r, r.a);
    _mm_store_ps(&best->end.r, r.b);
    best->error = r.error;
    code->i = r.cut.i;
    code->j = r.cut.j;
    code->k = r.cut.k;
}

template <uint32_t N>
ORVEL_EVAL_INLINE void eval_tail(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums,
                                 const float* factors) {
    constexpr uint32_t count = partition_table<N, PART_TAIL>.count;
    static_assert(count == 1 || count == 2);
    const char* base = reinterpret_cast<const char*>(sums);
    const char* factor_base = reinterpret_cast<const char*>(factors);
    if constexpr (count == 1) {
        offer_tail_cut(best, code, eval_tail_cut<N, 0>(base, factor_base));
    } else {
        const Tail_Cut first = eval_tail_cut<N, 0>(base, factor_base);
        const Tail_Cut second = eval_tail_cut<N, 1>(base, factor_base);
        if (first.error > second.error)
            offer_tail_cut(best, code, second);
        else
            offer_tail_cut(best, code, first);
    }
}

// ---------------------------------------------------------------------------
// Heads (plan in partition_step_plan.h).

template <uint32_t N, uint32_t S>
struct Head_Step {
    static constexpr uint8_t lane_split(uint32_t lane) { return head_plan<N>.split[S][lane]; }
    static constexpr uint32_t first_sum(uint32_t lane) { return uint32_t(cluster_sum_offset(N, 0, lane_split(lane))); }
    static constexpr uint32_t last_sum(uint32_t lane) { return uint32_t(cluster_sum_offset(N, lane_split(lane), N)); }
    static constexpr uint8_t codes[12] = {
        lane_split(0), lane_split(0), lane_split(0), lane_split(1), lane_split(1), lane_split(1),
        lane_split(2), lane_split(2), lane_split(2), lane_split(3), lane_split(3), lane_split(3)};
};

template <uint32_t A, uint32_t B>
ORVEL_EVAL_INLINE __m256 load_head_pair(const char* sums) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(at(sums, A))), _mm_load_ps(at(sums, B)), 1);
}

// Set K of the step: lanes 2K and 2K + 1.
template <uint32_t N, uint32_t S, int K>
ORVEL_EVAL_INLINE void eval_head_set(const char* sums, __m256& a, __m256& b, __m256& e) {
    using Step = Head_Step<N, S>;
    const __m256 s0 = load_head_pair<Step::first_sum(2 * K), Step::first_sum(2 * K + 1)>(sums);
    const __m256 s3 = load_head_pair<Step::last_sum(2 * K), Step::last_sum(2 * K + 1)>(sums);
    const __m256 w0 = lane3_of(s0), w3 = lane3_of(s3);
    if constexpr (N == 16) {
        // Unit weights: the sums times the nearest floats to 1 / size.
        constexpr uint32_t i0 = Step::lane_split(2 * K), i1 = Step::lane_split(2 * K + 1);
        constexpr float r0 = two_cluster_reciprocals_16.reciprocal[i0];
        constexpr float r1 = two_cluster_reciprocals_16.reciprocal[i1];
        constexpr float q0 = two_cluster_reciprocals_16.reciprocal[16 - i0];
        constexpr float q1 = two_cluster_reciprocals_16.reciprocal[16 - i1];
        a = _mm256_mul_ps(s0, _mm256_setr_ps(r0, r0, r0, r0, r1, r1, r1, r1));
        b = _mm256_mul_ps(s3, _mm256_setr_ps(q0, q0, q0, q0, q1, q1, q1, q1));
    } else {
        a = _mm256_div_ps(s0, w0);
        b = _mm256_div_ps(s3, w3);
    }
    // Means of colours in [0, 1] are not negative: clamped at 1 only.
    a = snap_to_grid(_mm256_min_ps(a, splat8(1.0f)));
    b = snap_to_grid(_mm256_min_ps(b, splat8(1.0f)));
    e = head_error_terms<N != 16>(a, b, s0, s3, w0, w3);
}

template <uint32_t N, uint32_t S>
ORVEL_EVAL_INLINE void eval_head_step(Cluster_Fit_Best* best, Split_Code* code, const char* sums) {
    fresh_reads();
    __m256 a01, b01, e01, a23, b23, e23;
    eval_head_set<N, S, 0>(sums, a01, b01, e01);
    eval_head_set<N, S, 1>(sums, a23, b23, e23);
    offer_step(best, code, a01, a23, b01, b23, e01, e23, Head_Step<N, S>::codes);
}

template <uint32_t N, size_t... S>
ORVEL_EVAL_INLINE void eval_head_steps(Cluster_Fit_Best* best, Split_Code* code, const char* sums,
                                       std::index_sequence<S...>) {
    (eval_head_step<N, S>(best, code, sums), ...);
}

template <uint32_t N>
ORVEL_EVAL_INLINE void eval_head(Cluster_Fit_Best* best, Split_Code* code, const Cluster_Range_Sums* sums) {
    eval_head_steps<N>(best, code, reinterpret_cast<const char*>(sums), std::make_index_sequence<head_plan<N>.steps>());
}

}  // namespace vector_eval
}  // namespace

// The entries of one instruction set: thin named templates over the bodies
// above, instantiated for the colour counts the slot table holds.
#define ORVEL_DEFINE_VECTOR_EVALUATORS(isa)                                                         \
    template <int N>                                                                               \
    void eval_two_cluster_splits_##isa(Cluster_Fit_Best* best, Split_Code* code,                   \
                                       const Cluster_Range_Sums* sums) {                           \
        vector_eval::eval_head<N>(best, code, sums);                                               \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_a_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const uint64_t*,          \
                                         const uint8_t*) {                                         \
        vector_eval::eval_part<N, PART_A>(best, code, sums, nullptr);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_b_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const uint64_t*,          \
                                         const uint8_t*) {                                         \
        vector_eval::eval_part<N, PART_B>(best, code, sums, nullptr);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_c_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const uint64_t*,          \
                                         const uint8_t*) {                                         \
        vector_eval::eval_part<N, PART_C>(best, code, sums, nullptr);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partition_pair_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                           const Cluster_Range_Sums* sums, const uint64_t*,        \
                                           const uint8_t*) {                                       \
        vector_eval::eval_tail<N>(best, code, sums, nullptr);                               \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partition_##isa(Cluster_Fit_Best* best, Split_Code* code,                    \
                                      const Cluster_Range_Sums* sums, const uint64_t*,             \
                                      const uint8_t*) {                                            \
        vector_eval::eval_tail<N>(best, code, sums, nullptr);                               \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_a_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const float* factors,     \
                                         const uint64_t*, const uint8_t*) {                        \
        vector_eval::eval_part<N, PART_A>(best, code, sums, factors);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_b_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const float* factors,     \
                                         const uint64_t*, const uint8_t*) {                        \
        vector_eval::eval_part<N, PART_B>(best, code, sums, factors);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partitions_c_##isa(Cluster_Fit_Best* best, Split_Code* code,                 \
                                         const Cluster_Range_Sums* sums, const float* factors,     \
                                         const uint64_t*, const uint8_t*) {                        \
        vector_eval::eval_part<N, PART_C>(best, code, sums, factors);                       \
    }                                                                                              \
    template <int N>                                                                               \
    void eval_cluster_partition_pair_##isa(Cluster_Fit_Best* best, Split_Code* code,               \
                                           const Cluster_Range_Sums* sums, const float* factors,   \
                                           const uint64_t*, const uint8_t*) {                      \
        vector_eval::eval_tail<N>(best, code, sums, factors);                               \
    }                                                                                              \
    ORVEL_VECTOR_INSTANCES(isa)

#define ORVEL_VECTOR_TABLE_ENTRY(name, n)                                                          \
    template void name<n>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const uint64_t*, \
                          const uint8_t*);
#define ORVEL_VECTOR_ENTRY_16(name)                                                                \
    template void name<16>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*, const float*, \
                           const uint64_t*, const uint8_t*);
#define ORVEL_VECTOR_HEAD(isa, n)                                                                  \
    template void eval_two_cluster_splits_##isa<n>(Cluster_Fit_Best*, Split_Code*, const Cluster_Range_Sums*);
#define ORVEL_VECTOR_AB(isa, n)                                                                    \
    ORVEL_VECTOR_TABLE_ENTRY(eval_cluster_partitions_a_##isa, n)                                   \
    ORVEL_VECTOR_TABLE_ENTRY(eval_cluster_partitions_b_##isa, n)
#define ORVEL_VECTOR_C(isa, n) ORVEL_VECTOR_TABLE_ENTRY(eval_cluster_partitions_c_##isa, n)
#define ORVEL_VECTOR_PAIR(isa, n) ORVEL_VECTOR_TABLE_ENTRY(eval_cluster_partition_pair_##isa, n)
#define ORVEL_VECTOR_INSTANCES(isa)                                                                \
    ORVEL_VECTOR_HEAD(isa, 3) ORVEL_VECTOR_HEAD(isa, 4) ORVEL_VECTOR_HEAD(isa, 5)                  \
    ORVEL_VECTOR_HEAD(isa, 6) ORVEL_VECTOR_HEAD(isa, 7) ORVEL_VECTOR_HEAD(isa, 8)                  \
    ORVEL_VECTOR_HEAD(isa, 9) ORVEL_VECTOR_HEAD(isa, 10) ORVEL_VECTOR_HEAD(isa, 11)                \
    ORVEL_VECTOR_HEAD(isa, 12) ORVEL_VECTOR_HEAD(isa, 13) ORVEL_VECTOR_HEAD(isa, 14)               \
    ORVEL_VECTOR_HEAD(isa, 15) ORVEL_VECTOR_HEAD(isa, 16)                                          \
    ORVEL_VECTOR_AB(isa, 5) ORVEL_VECTOR_AB(isa, 6) ORVEL_VECTOR_AB(isa, 7) ORVEL_VECTOR_AB(isa, 8) \
    ORVEL_VECTOR_AB(isa, 9) ORVEL_VECTOR_AB(isa, 10) ORVEL_VECTOR_AB(isa, 11)                      \
    ORVEL_VECTOR_AB(isa, 12) ORVEL_VECTOR_AB(isa, 13) ORVEL_VECTOR_AB(isa, 14)                     \
    ORVEL_VECTOR_AB(isa, 15)                                                                       \
    ORVEL_VECTOR_C(isa, 2) ORVEL_VECTOR_C(isa, 3) ORVEL_VECTOR_C(isa, 4) ORVEL_VECTOR_C(isa, 5)    \
    ORVEL_VECTOR_C(isa, 6) ORVEL_VECTOR_C(isa, 7) ORVEL_VECTOR_C(isa, 8) ORVEL_VECTOR_C(isa, 9)    \
    ORVEL_VECTOR_C(isa, 10) ORVEL_VECTOR_C(isa, 11) ORVEL_VECTOR_C(isa, 12)                        \
    ORVEL_VECTOR_C(isa, 13) ORVEL_VECTOR_C(isa, 14) ORVEL_VECTOR_C(isa, 15)                        \
    ORVEL_VECTOR_PAIR(isa, 2) ORVEL_VECTOR_PAIR(isa, 3) ORVEL_VECTOR_PAIR(isa, 7)                  \
    ORVEL_VECTOR_PAIR(isa, 8) ORVEL_VECTOR_PAIR(isa, 11) ORVEL_VECTOR_PAIR(isa, 15)                \
    ORVEL_VECTOR_TABLE_ENTRY(eval_cluster_partition_##isa, 10)                                     \
    ORVEL_VECTOR_ENTRY_16(eval_cluster_partitions_a_##isa)                                         \
    ORVEL_VECTOR_ENTRY_16(eval_cluster_partitions_b_##isa)                                         \
    ORVEL_VECTOR_ENTRY_16(eval_cluster_partitions_c_##isa)                                         \
    ORVEL_VECTOR_ENTRY_16(eval_cluster_partition_pair_##isa)
