// Principal axis, AVX: one straight-line routine per colour count.
//
// The channels of the colours sit in vectors of the form's padded width:
// one 128-bit vector (colour k in lane k) for up to four colours, two for
// five to seven (colours 0..3 and 4..7), one 256-bit vector for eight and
// two for nine to sixteen, each holding colours 0, 2, 4, 6 of its group in
// the low half and 1, 3, 5, 7 in the high half (the in-lane transpose of
// pairs of colour entries). Every sum adds the two vectors of a channel,
// then the high half to the low half, then neighbouring lanes, then the two
// partial sums; that order of additions, not the portable colour order, is
// what gives this form's axis its last bits. Positions past the last colour
// hold 0.0 and carry the weights found there (0.0 from the block encoder).
#include <immintrin.h>

#include <bit>

#include "cluster_fit_setup_vector.h"

namespace {

// 14 + sqrt 2: the weight total of every fifteen-colour block (fourteen
// colours of one pixel, one of two).
constexpr float fifteen_colour_weight = std::bit_cast<float>(0x4176A09Eu);

inline __m128 add(__m128 a, __m128 b) { return _mm_add_ps(a, b); }
inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m128 sub(__m128 a, __m128 b) { return _mm_sub_ps(a, b); }
inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m128 mul(__m128 a, __m128 b) { return _mm_mul_ps(a, b); }
inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
inline __m128 fold_halves(__m128 a) { return a; }
inline __m128 fold_halves(__m256 a) {
    return _mm_add_ps(_mm256_castps256_ps128(a), _mm256_extractf128_ps(a, 1));
}
inline void broadcast(__m128& v, __m128 lane0) { v = _mm_permute_ps(lane0, 0); }
inline void broadcast(__m256& v, __m128 lane0) {
    const __m128 b = _mm_permute_ps(lane0, 0);
    v = _mm256_insertf128_ps(_mm256_castps128_ps256(b), b, 1);
}

template <bool Wide>
struct Vector_Of {
    using type = __m128;
};
template <>
struct Vector_Of<true> {
    using type = __m256;
};

// Vector type and vector count of a colour count's padded width.
template <int N>
struct Layout {
    using V = typename Vector_Of<(N >= 8)>::type;
    static constexpr int vectors = (N >= 5 && N <= 7) || N >= 9 ? 2 : 1;
    static constexpr int group = N >= 8 ? 8 : 4;  // colours per vector
};

template <int N>
struct Channels {
    using V = typename Layout<N>::V;
    V x[Layout<N>::vectors];
};

// One value per colour position, folded to four lanes in the fixed order.
template <int N>
inline __m128 fold(const Channels<N>& c) {
    if constexpr (Layout<N>::vectors == 2)
        return fold_halves(add(c.x[0], c.x[1]));
    else
        return fold_halves(c.x[0]);
}

template <int N, class Op>
inline Channels<N> lanewise(const Channels<N>& a, const Channels<N>& b, Op op) {
    Channels<N> r;
    for (int v = 0; v < Layout<N>::vectors; ++v) r.x[v] = op(a.x[v], b.x[v]);
    return r;
}
template <int N>
inline Channels<N> operator*(const Channels<N>& a, const Channels<N>& b) {
    return lanewise(a, b, [](auto p, auto q) { return mul(p, q); });
}
template <int N>
inline Channels<N> operator-(const Channels<N>& a, const Channels<N>& b) {
    return lanewise(a, b, [](auto p, auto q) { return sub(p, q); });
}
template <int N>
inline Channels<N> splat(__m128 lane0) {
    Channels<N> r;
    for (int v = 0; v < Layout<N>::vectors; ++v) broadcast(r.x[v], lane0);
    return r;
}

// Four sums at once: lane l of the result is the sum of a, b, c or d.
inline __m128 sum4(__m128 a, __m128 b, __m128 c, __m128 d) {
    return _mm_hadd_ps(_mm_hadd_ps(a, b), _mm_hadd_ps(c, d));
}

template <int K, int Count>
inline __m128 colour_or_zero(const Colour4* colours) {
    if constexpr (K < Count)
        return _mm_load_ps(&colours[K].r);
    else
        return _mm_setzero_ps();
}

// Colours First..First + 3 as red, green and blue vectors (128-bit layout).
template <int First, int N>
inline void load_group4(const Colour4* colours, __m128& r, __m128& g, __m128& b) {
    __m128 c0 = colour_or_zero<First, N>(colours), c1 = colour_or_zero<First + 1, N>(colours);
    __m128 c2 = colour_or_zero<First + 2, N>(colours), c3 = colour_or_zero<First + 3, N>(colours);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    r = c0;
    g = c1;
    b = c2;
}

// Colours First + 2i (low half) and First + 2i + 1 (high half).
template <int First, int N>
inline __m256 colour_pair(const Colour4* colours) {
    if constexpr (First + 1 < N)
        return _mm256_load_ps(&colours[First].r);
    else {
        const __m128 low = colour_or_zero<First, N>(colours);
        return _mm256_insertf128_ps(_mm256_setzero_ps(), low, 0);
    }
}

// Colours First..First + 7 as channel vectors of the 256-bit layout.
template <int First, int N>
inline void load_group8(const Colour4* colours, __m256& r, __m256& g, __m256& b) {
    const __m256 p0 = colour_pair<First, N>(colours), p1 = colour_pair<First + 2, N>(colours);
    const __m256 p2 = colour_pair<First + 4, N>(colours), p3 = colour_pair<First + 6, N>(colours);
    const __m256 rg01 = _mm256_unpacklo_ps(p0, p1), ba01 = _mm256_unpackhi_ps(p0, p1);
    const __m256 rg23 = _mm256_unpacklo_ps(p2, p3), ba23 = _mm256_unpackhi_ps(p2, p3);
    r = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0));
    g = _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2));
    b = _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0));
}

// Weights First..First + 7 in the 256-bit layout: even positions low.
inline __m256 load_weights8(const float* weights) {
    const __m128 lo = _mm_load_ps(weights), hi = _mm_load_ps(weights + 4);
    const __m128 even = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 odd = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
    return _mm256_insertf128_ps(_mm256_castps128_ps256(even), odd, 1);
}

template <int N>
inline void load_colours(const Colour4* colours, Channels<N>& r, Channels<N>& g, Channels<N>& b) {
    if constexpr (N <= 4) {
        load_group4<0, N>(colours, r.x[0], g.x[0], b.x[0]);
    } else if constexpr (N <= 7) {
        load_group4<0, N>(colours, r.x[0], g.x[0], b.x[0]);
        load_group4<4, N>(colours, r.x[1], g.x[1], b.x[1]);
    } else {
        load_group8<0, N>(colours, r.x[0], g.x[0], b.x[0]);
        if constexpr (N >= 9) load_group8<8, N>(colours, r.x[1], g.x[1], b.x[1]);
    }
}

template <int N>
inline Channels<N> load_weights(const float* weights) {
    Channels<N> w;
    if constexpr (N <= 4) {
        // The forms for two and three colours read four weights and use n.
        const __m128 all = _mm_load_ps(weights);
        if constexpr (N == 2)
            w.x[0] = _mm_blend_ps(_mm_setzero_ps(), all, 0x3);
        else if constexpr (N == 3)
            w.x[0] = _mm_blend_ps(_mm_setzero_ps(), all, 0x7);
        else
            w.x[0] = all;
    } else if constexpr (N <= 7) {
        w.x[0] = _mm_load_ps(weights);
        w.x[1] = _mm_load_ps(weights + 4);
    } else {
        w.x[0] = load_weights8(weights);
        if constexpr (N >= 9) w.x[1] = load_weights8(weights + 8);
    }
    return w;
}

// v scaled so that its largest component, as a signed number, becomes 1:
// green against red first, the winner against blue, both strictly greater.
inline __m128 normalise(__m128 v) {
    const __m128 x = v;
    const __m128 y = _mm_permute_ps(v, _MM_SHUFFLE(1, 1, 1, 1));
    const __m128 z = _mm_permute_ps(v, _MM_SHUFFLE(2, 2, 2, 2));
    const __m128 largest = _mm_max_ss(_mm_max_ss(y, x), z);  // a > b ? a : b
    const __m128 reciprocal = _mm_div_ss(_mm_set_ss(1.0f), largest);
    return _mm_mul_ps(v, _mm_permute_ps(reciprocal, 0));
}

}  // namespace

template <int N>
void compute_principal_axis_avx(float* axis, const Colour4* colours, const float* weights) {
    static_assert(N >= 2 && N <= 16);
    Channels<N> r, g, b;
    load_colours<N>(colours, r, g, b);

    // Weighted sums and the weight total, divided into the mean.
    __m128 mean;
    Channels<N> w;
    if constexpr (N == 16) {
        const __m128 sums = sum4(fold(r), fold(g), fold(b), _mm_setzero_ps());
        mean = _mm_div_ps(sums, _mm_set1_ps(16.0f));
    } else {
        w = load_weights<N>(weights);
        __m128 sums = sum4(fold(w * r), fold(w * g), fold(w * b), fold(w));
        __m128 total = _mm_permute_ps(sums, _MM_SHUFFLE(3, 3, 3, 3));
        if constexpr (N == 15) total = _mm_set1_ps(fifteen_colour_weight);
        mean = _mm_div_ps(sums, total);
    }

    const Channels<N> dr = r - splat<N>(mean);
    const Channels<N> dg = g - splat<N>(_mm_permute_ps(mean, _MM_SHUFFLE(1, 1, 1, 1)));
    const Channels<N> db = b - splat<N>(_mm_permute_ps(mean, _MM_SHUFFLE(2, 2, 2, 2)));

    // Covariance sums (w d_b) d_a: the weight goes into the later channel.
    Channels<N> wr = dr, wg = dg, wb = db;
    if constexpr (N != 16) {
        wr = w * dr;
        wg = w * dg;
        wb = w * db;
    }
    const __m128 first = sum4(fold(wr * dr), fold(wg * dr), fold(wb * dr), fold(wg * dg));
    const __m128 gb = fold(wb * dg), bb = fold(wb * db);
    const __m128 rest = _mm_hadd_ps(_mm_hadd_ps(gb, bb), _mm_hadd_ps(gb, bb));

    // Rows of the covariance (fourth lanes without meaning).
    const __m128 row_r = first;                                               // rr rg rb
    const __m128 row_g = _mm_shuffle_ps(first, rest, _MM_SHUFFLE(0, 0, 3, 1));  // rg gg gb
    const __m128 row_b = _mm_permute_ps(_mm_shuffle_ps(first, rest, _MM_SHUFFLE(1, 0, 2, 2)),
                                        _MM_SHUFFLE(3, 3, 2, 0));             // rb gb bb

    // Covariance times (1, 1, 1), then three more products, each normalised.
    const auto product = [&](__m128 v) {
        const __m128 vx = _mm_permute_ps(v, _MM_SHUFFLE(0, 0, 0, 0));
        const __m128 vy = _mm_permute_ps(v, _MM_SHUFFLE(1, 1, 1, 1));
        const __m128 vz = _mm_permute_ps(v, _MM_SHUFFLE(2, 2, 2, 2));
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(row_r, vx), _mm_mul_ps(row_g, vy)),
                          _mm_mul_ps(row_b, vz));
    };
    __m128 v = normalise(_mm_add_ps(_mm_add_ps(row_r, row_g), row_b));
    v = normalise(product(v));
    v = normalise(product(v));
    v = normalise(product(v));
    _mm_store_ps(axis, v);
}

#define ORVEL_AXIS_AVX(n) \
    template void compute_principal_axis_avx<n>(float*, const Colour4*, const float*);
ORVEL_AXIS_AVX(2) ORVEL_AXIS_AVX(3) ORVEL_AXIS_AVX(4) ORVEL_AXIS_AVX(5) ORVEL_AXIS_AVX(6)
ORVEL_AXIS_AVX(7) ORVEL_AXIS_AVX(8) ORVEL_AXIS_AVX(9) ORVEL_AXIS_AVX(10) ORVEL_AXIS_AVX(11)
ORVEL_AXIS_AVX(12) ORVEL_AXIS_AVX(13) ORVEL_AXIS_AVX(14) ORVEL_AXIS_AVX(15) ORVEL_AXIS_AVX(16)
#undef ORVEL_AXIS_AVX
