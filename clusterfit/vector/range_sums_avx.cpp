// Range-sum builders, AVX: one straight-line routine per colour count,
// generated from the rule of the layout in range_sums.h.
//
// A range's sum is the running sum from its first colour, and its one-third
// and two-thirds terms are that sum times the palette weights (one rounding,
// not a sum of per-colour products). Three colours form the thirds as sums
// of per-colour products, and a few long sums of four to six colours are
// grouped pairwise; the evaluators see these exact bits, so the groupings
// are part of the builder.
#include <immintrin.h>

#include <bit>
#include <utility>

#include "cluster_fit_setup_vector.h"
#include "range_sums.h"

namespace {

constexpr float third = std::bit_cast<float>(0x3EAAAAABu);
constexpr float ninth = std::bit_cast<float>(0x3DE38E39u);
constexpr float two_thirds = std::bit_cast<float>(0x3F2AAAABu);
constexpr float four_ninths = std::bit_cast<float>(0x3EE38E39u);
constexpr float two_ninths = std::bit_cast<float>(0x3E638E39u);

alignas(16) const float third_weights[4] = {third, third, third, ninth};
alignas(16) const float two_thirds_weights[4] = {two_thirds, two_thirds, two_thirds, four_ninths};

// Sixteen colours have unit weights, so a range's cross weight depends on
// its length only: the float nearest 2 L / 9 (a running sum of 2/9 drifts
// from it from L = 11 on). These are the weights of cross_weights_16,
// length 1 at the start of a 16-byte-aligned table for aligned loads; they
// are copied in a constant expression only, so that this unit defines no
// copy of cross_weights_16.
struct Length_Cross_Weights {
    float weight[16];
};
constexpr Length_Cross_Weights make_length_cross_weights() {
    Length_Cross_Weights table{};
    for (int length = 1; length <= 16; ++length) table.weight[length - 1] = cross_weights_16.weight[length];
    return table;
}
alignas(16) constexpr Length_Cross_Weights length_cross_weights = make_length_cross_weights();

// The colour m at which the sum of [p, q) is formed as S[p, m) + S[m, q)
// instead of S[p, q - 1) + c(q - 1), or 0.
constexpr int sum_split(int n, int p, int q) {
    if (n == 5 && p == 0 && q == 4) return 2;
    if (n == 5 && p == 1 && q == 5) return 3;
    if (n == 6 && p == 0 && q == 4) return 2;
    return 0;
}

// The same for the cross weights.
constexpr int cross_split(int n, int p, int q) {
    if (n == 4 && p == 0 && q == 4) return 2;
    if (n == 5 && p == 0 && q == 4) return 2;
    if (n == 5 && p == 0 && q == 5) return 3;
    if (n == 5 && p == 1 && q == 5) return 3;
    if (n == 6 && p == 0 && q == 6) return 3;
    if (n == 6 && p == 1 && q == 6) return 4;
    return 0;
}

struct Builder_Inputs {
    const __m128* colour;       // the ordered weighted colours
    const __m128* third;        // each colour times the one-third weights (three colours)
    const __m128* two_third;    // and times the two-thirds weights
    const float* cross;         // each weight times 2/9
    float* out;
};

// S[P, Q) and F[P, Q) as plain running sums from colour P.
template <int P, int Q>
inline __m128 running_sum(const Builder_Inputs& in) {
    if constexpr (Q - P == 1)
        return in.colour[P];
    else
        return _mm_add_ps(running_sum<P, Q - 1>(in), in.colour[Q - 1]);
}
template <int P, int Q>
inline float running_cross(const Builder_Inputs& in) {
    if constexpr (Q - P == 1)
        return in.cross[P];
    else
        return running_cross<P, Q - 1>(in) + in.cross[Q - 1];
}

// Stores the entries of [P, Q) from its sum s, cross weight x and (for
// three colours) its running thirds, then goes on with [P, Q + 1).
template <int N, int P, int Q>
inline void build_ranges_from(const Builder_Inputs& in, __m128 s, float x, __m128 t1, __m128 t2) {
    if constexpr (P != 0 || Q != N) {
        constexpr uint64_t offset = cluster_sum_offset(N, P, Q);
        float* triple = in.out + offset / 4;
        _mm_store_ps(triple, s);
        if constexpr (N == 3) {
            _mm_store_ps(triple + 4, t1);
            _mm_store_ps(triple + 8, t2);
        } else {
            _mm_store_ps(triple + 4, _mm_mul_ps(s, _mm_load_ps(third_weights)));
            _mm_store_ps(triple + 8, _mm_mul_ps(s, _mm_load_ps(two_thirds_weights)));
        }
    }
    if constexpr (N != 16) {
        constexpr uint64_t offset = middle_cross_weight_offset(N, P, Q);
        in.out[offset / 4] = x;
    }
    if constexpr (Q < N) {
        constexpr int ms = sum_split(N, P, Q + 1);
        constexpr int mx = cross_split(N, P, Q + 1);
        __m128 next_s;
        if constexpr (ms != 0)
            next_s = _mm_add_ps(running_sum<P, ms>(in), running_sum<ms, Q + 1>(in));
        else
            next_s = _mm_add_ps(s, in.colour[Q]);
        float next_x;
        if constexpr (mx != 0)
            next_x = running_cross<P, mx>(in) + running_cross<mx, Q + 1>(in);
        else
            next_x = x + in.cross[Q];
        __m128 next_t1 = t1, next_t2 = t2;
        if constexpr (N == 3) {
            next_t1 = _mm_add_ps(t1, in.third[Q]);
            next_t2 = _mm_add_ps(t2, in.two_third[Q]);
        }
        build_ranges_from<N, P, Q + 1>(in, next_s, next_x, next_t1, next_t2);
    }
}

template <int N, int... P>
inline void build_rows(const Builder_Inputs& in, std::integer_sequence<int, P...>) {
    (build_ranges_from<N, P, P + 1>(in, in.colour[P], in.cross[P], in.third[P], in.two_third[P]),
     ...);
}

template <int... K>
inline void load_colours(const Colour4* ordered, __m128* colour, __m128* t1, __m128* t2,
                         float* cross, std::integer_sequence<int, K...>) {
    const __m128 third_scale = _mm_load_ps(third_weights);
    const __m128 two_thirds_scale = _mm_load_ps(two_thirds_weights);
    ((colour[K] = _mm_load_ps(&ordered[K].r), t1[K] = _mm_mul_ps(colour[K], third_scale),
      t2[K] = _mm_mul_ps(colour[K], two_thirds_scale), cross[K] = ordered[K].w * two_ninths),
     ...);
}

}  // namespace

template <int N>
void precompute_cluster_sums_avx(const Colour4* ordered, Cluster_Range_Sums* sums) {
    __m128 colour[N], t1[N], t2[N];
    float cross[N];
    load_colours(ordered, colour, t1, t2, cross, std::make_integer_sequence<int, N>());

    float* out = sums->f;
    const __m128 zero = _mm_setzero_ps();
    _mm_store_ps(out, zero);
    _mm_store_ps(out + 4, zero);
    _mm_store_ps(out + 8, zero);
    constexpr uint64_t cross_base = cross_weight_base(N);
    out[cross_base / 4] = 0.0f;

    const Builder_Inputs in{colour, t1, t2, cross, out};
    build_rows<N>(in, std::make_integer_sequence<int, N>());

    if constexpr (N == 16) {
        // Four bytes past a 16-byte boundary: unaligned stores.
        float* lengths = out + cross_base / 4 + 1;
        for (int x = 0; x < 16; x += 4)
            _mm_storeu_ps(lengths + x, _mm_load_ps(length_cross_weights.weight + x));
    }
}

#define ORVEL_SUMS_AVX(n) \
    template void precompute_cluster_sums_avx<n>(const Colour4*, Cluster_Range_Sums*);
ORVEL_SUMS_AVX(2) ORVEL_SUMS_AVX(3) ORVEL_SUMS_AVX(4) ORVEL_SUMS_AVX(5) ORVEL_SUMS_AVX(6)
ORVEL_SUMS_AVX(7) ORVEL_SUMS_AVX(8) ORVEL_SUMS_AVX(9) ORVEL_SUMS_AVX(10) ORVEL_SUMS_AVX(11)
ORVEL_SUMS_AVX(12) ORVEL_SUMS_AVX(13) ORVEL_SUMS_AVX(14) ORVEL_SUMS_AVX(15) ORVEL_SUMS_AVX(16)
#undef ORVEL_SUMS_AVX
