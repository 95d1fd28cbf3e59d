/*
 * Finds stored endpoints, p-bits and indices that bring one subset of pixels close to its palette.
 * Planning projects the pixels on their principal axis, lays them over sub-ranges of the palette
 * and has a kernel estimate the rounded least-squares endpoints of each such assignment. Refining
 * evaluates the most promising starts exactly and lets the best few alternate between solving
 * endpoints and choosing indices; polishing then tries single steps. The public functions run
 * these stages together or apart through Search, which works directly in the caller's fit.
 * Estimates only decide what is tried: the error stored with a fit comes from
 * evaluate_bc7_endpoints.
 */
#include "bc7_endpoint_fit.h"

#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bc7_tables.h"

namespace {

// The p-bit pairs a format allows, the first `count` rows valid; column 0 belongs to the first
// endpoint and column 1 to the second.
struct Pbit_Choices {
    int count;
    uint8_t pbit[4][2];
};

const Pbit_Choices& pbit_choices(Bc7_Pbit_Kind kind) {
    // A format without p-bits still has one row, so loops over the choices run once and need no
    // special case.
    static const Pbit_Choices none = {1, {{0, 0}}};
    static const Pbit_Choices shared = {2, {{0, 0}, {1, 1}}};
    static const Pbit_Choices unique = {4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}};
    static const Pbit_Choices forced = {1, {{1, 1}}};
    switch (kind) {
        case Pbit_Shared: return shared;
        case Pbit_Unique: return unique;
        case Pbit_Forced_One: return forced;
        default: return none;
    }
}

inline int channel_bits(const Bc7_Endpoint_Format& f, int c) { return c == 3 ? f.alpha_bits : f.color_bits; }

// Keeps a format without p-bits (-1) apart from a p-bit whose value is 0; the two expand
// differently.
inline int stored_pbit(const Bc7_Endpoint_Format& f, uint8_t p) { return f.pbits == Pbit_None ? -1 : p; }

// Least-squares sums of one index assignment, weights w out of 64:
// a = sum (64 - w)^2, b = sum (64 - w) w, c = sum w^2, x = sum (64 - w) p,
// y = sum w p. The error of endpoints (u, v) in a channel is then
// (a u^2 + 2 b u v + c v^2 - 128 (x u + y v)) / 4096 plus the pixels' own
// sum of squares, the interpolation's rounding aside.
struct Ls_Sums {
    // For three pixels with weights 0, 32 and 64: a = 4096 + 1024 = 5120, b = 32 * 32 = 1024 and c
    // = 1024 + 4096 = 5120.
    int32_t a, b, c;
    int32_t x[4], y[4];
    int n;
};

// Finds the lowest finite estimate of the first `choices` rows (each padded to
// a multiple of 4 with infinities), the first of equal ones; false when none.
bool take_lowest(const Bc7_Start_Estimates& estimates, int choices, int assignments, int& choice, int& k) {
    // Rounds up to whole vectors: 5 assignments read 8 entries, and the infinities in the last 3
    // cannot win.
    const int groups = (assignments + 3) >> 2;
    __m128 low = _mm_set1_ps(INFINITY);
    for (int row = 0; row < choices; ++row)
        for (int g = 0; g < groups; ++g) low = _mm_min_ps(low, _mm_load_ps(estimates.estimate[row] + 4 * g));
    // Folds the four lanes so that each holds the overall minimum, which the second pass needs for
    // its comparison.
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0x4E));
    low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0xB1));
    if (!(_mm_cvtss_f32(low) < INFINITY)) return false;
    for (int row = 0; row < choices; ++row)
        for (int g = 0; g < groups; ++g) {
            // The minimum is a copy of one of the entries, so an exact comparison finds it again.
            // Rows are scanned in order and the lowest set bit gives the first lane: a mask of
            // 1100 in binary means lane 2.
            const int equal = _mm_movemask_ps(_mm_cmpeq_ps(_mm_load_ps(estimates.estimate[row] + 4 * g), low));
            if (equal) {
                choice = row, k = 4 * g + __builtin_ctz(unsigned(equal));
                return true;
            }
        }
    return false;
}

// One fit of one subset over the channels First to First + Count - 1; the constant bounds let the
// channel loops unroll. It holds references only, so the arguments must outlive it, and `best` is
// the caller's own fit, changed in place. The constructor prepares the masks, sums and rounding
// constants which the stages share and do not alter.
template <int First, int Count>
struct Search {
    static constexpr int c0 = First, c1 = First + Count;
    const Bc7_Endpoint_Format& f;
    const Bc7_Subset& s;
    const Bc7_Metric& m;
    const Bc7_Fit_Effort& effort;
    Bc7_Subset_Fit& best;
    const uint8_t* weights;
    int levels;
    double channel_weight[4] = {};   // a channel's share of the error, for the estimates
    int32_t pixel_sum[4] = {};
    const uint8_t* quantiser[4][2];  // per channel and p-bit (0 when the format has none)
    __m128i weight_bytes;            // the palette weights, for byte shuffles
    __m128i live;                    // 0xFF in the bytes of the subset's pixels
    __m128i live16[2];               // the same for 16-bit lanes
    __m128 live32[4];                // and for 32-bit lanes
    __m128 round_scale, round_bias[2];
    __m128i round_top, shift_left, shift_right;

    Search(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
           const Bc7_Fit_Effort& e, Bc7_Subset_Fit& out)
        : f(format), s(subset), m(metric), effort(e), best(out), weights(bc7_weights(format.index_bits)),
          levels(1 << format.index_bits) {
        const Bc7_Derived_Tables& tables = bc7_derived_tables();
        // Both arrays start at zero: palette entries from `levels` on have weight 0, and bytes
        // from s.count on mark pixels outside the subset.
        alignas(16) uint8_t bytes[16] = {}, in_subset[16] = {};
        for (int j = 0; j < levels; ++j) bytes[j] = weights[j];
        for (int i = 0; i < s.count; ++i) in_subset[i] = 0xFF;
        weight_bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));

        live = _mm_load_si128(reinterpret_cast<const __m128i*>(in_subset));
        // Sign extension turns 0xFF into 0xFFFF, a full mask for the wider lane; zero extension
        // would leave the upper byte clear.
        live16[0] = _mm_cvtepi8_epi16(live);
        live16[1] = _mm_cvtepi8_epi16(_mm_srli_si128(live, 8));
        for (int g = 0; g < 4; ++g) {
            int32_t four;
            std::memcpy(&four, in_subset + 4 * g, 4);
            live32[g] = _mm_castsi128_ps(_mm_cvtepi8_epi32(_mm_cvtsi32_si128(four)));
        }
        // Rounding to stored values: all fitted channels share one precision.
        const int bits = channel_bits(f, c0), has_pbit = f.pbits != Pbit_None ? 1 : 0, total = bits + has_pbit;
        // Without a p-bit, 5 bits scale by 31 / 255. With one, the stored value is half of the
        // combined value, hence 510: 7 bits and a p-bit scale by 255 / 510, so 200 becomes 100.
        round_scale = _mm_set1_ps(float((1 << total) - 1) / (has_pbit ? 510.0f : 255.0f));
        // The bias allows for the p-bit as the lowest bit. Under p-bit 1 a value of 201 scales to
        // 100.5 and truncates to 100, which expands to 2 * 100 + 1 = 201; under p-bit 0 a value of
        // 200 becomes 100.5 with the bias and gives 100 again.
        for (int p = 0; p < 2; ++p) round_bias[p] = _mm_set1_ps(has_pbit ? 0.5f - 0.5f * float(p) : 0.5f);
        round_top = _mm_set1_epi32((1 << bits) - 1);
        // The expansion repeats the top bits below the value. With 5 bits in total, 31 becomes 31
        // << 3 | 31 >> 2 = 248 + 7 = 255. Neither count may be negative, so the total has to lie
        // between 4 and 8.
        shift_left = _mm_cvtsi32_si128(8 - total);
        shift_right = _mm_cvtsi32_si128(2 * total - 8);
        for (int c = c0; c < c1; ++c) {
            // The weight is the squared length of the channel's column in the metric. Products
            // between channels are dropped, so under a perceptual metric the estimates are
            // approximate, while offer still measures the true error.
            if (metric.unit) channel_weight[c] = 1.0;
            else if (c == 3) channel_weight[c] = double(metric.alpha) * metric.alpha;
            else channel_weight[c] = double(metric.rgb[0][c]) * metric.rgb[0][c] +
                                     double(metric.rgb[1][c]) * metric.rgb[1][c] +
                                     double(metric.rgb[2][c]) * metric.rgb[2][c];
            // The two halves are added while still 16 bits wide; a lane reaches 510 at most. The
            // multiply by ones then adds neighbours into 32-bit lanes.
            const __m128i v = _mm_add_epi16(
                _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(s.value[c])), live16[0]),
                _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(s.value[c] + 8)), live16[1]));
            const __m128i pairs = _mm_madd_epi16(v, _mm_set1_epi16(1));
            const __m128i h = _mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0x4E));
            pixel_sum[c] = _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1)));
            for (int p = 0; p < 2; ++p) {
                // Row 0 serves formats without p-bits, whichever p is asked for; rows 1 and 2
                // serve p-bits 0 and 1.
                const int row = f.pbits == Pbit_None ? 0 : p + 1;
                quantiser[c][p] = tables.quantiser[channel_bits(f, c) - 4][row];
            }
        }
    }

    // Evaluates stored endpoints exactly; keeps them if they beat the best.
    bool offer(const uint8_t endpoint[2][4], const uint8_t pbit[2]) {
        // Indices go to a local array first, so a trial that loses leaves the best fit untouched.
        uint8_t index[16];
        const float error = evaluate_bc7_endpoints(f, endpoint, pbit, s, m, index);
        if (!(error < best.error)) return false;
        best.error = error;
        std::memcpy(best.endpoint, endpoint, sizeof best.endpoint);
        best.pbit[0] = pbit[0], best.pbit[1] = pbit[1];
        std::memcpy(best.index, index, sizeof best.index);
        return true;
    }

    // index: 16 bytes, those past the subset's pixels ignored.
    void sums_of(const uint8_t* index, Ls_Sums& out) const {
        // The mask gives weight 0 to pixels outside the subset. That removes them from the sums
        // below, since each term there has a weight as a factor.
        const __m128i w8 = _mm_and_si128(
            _mm_shuffle_epi8(weight_bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(index))), live);
        const __m128i w_lo = _mm_cvtepu8_epi16(w8), w_hi = _mm_cvtepu8_epi16(_mm_srli_si128(w8, 8));
        // Sums of differences from zero add up 8 bytes each and leave the two totals in 32-bit
        // lanes 0 and 2.
        const __m128i sad = _mm_sad_epu8(w8, _mm_setzero_si128());
        const int32_t s1 = _mm_cvtsi128_si32(sad) + _mm_extract_epi32(sad, 2);
        auto dot = [&](const int16_t* v) {
            return _mm_add_epi32(_mm_madd_epi16(w_lo, _mm_load_si128(reinterpret_cast<const __m128i*>(v))),
                                 _mm_madd_epi16(w_hi, _mm_load_si128(reinterpret_cast<const __m128i*>(v + 8))));
        };
        const __m128i s2v = _mm_add_epi32(_mm_madd_epi16(w_lo, w_lo), _mm_madd_epi16(w_hi, w_hi));
        __m128i y[4];
        for (int k = 0; k < 4; ++k) y[k] = k < Count ? dot(s.value[c0 + k]) : _mm_setzero_si128();
        // Four horizontal sums at once: sum of s2v, y0, y1, y2 (or y0 alone).
        const __m128i t0 = _mm_hadd_epi32(Count == 1 ? s2v : y[0], Count == 1 ? y[0] : y[1]);
        // Three channels end up as y0, y1, y2, s2 in one vector. With four channels y3 takes the
        // last lane, so s2 is summed on its own below.
        const __m128i t1 = _mm_hadd_epi32(Count == 1 ? s2v : y[2], Count == 4 ? y[3] : s2v);
        alignas(16) int32_t total[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(total), _mm_hadd_epi32(t0, t1));
        int32_t s2, yy[4];
        if (Count == 1) s2 = total[0], yy[0] = total[1];
        else if (Count == 3) yy[0] = total[0], yy[1] = total[1], yy[2] = total[2], s2 = total[3];
        else {
            yy[0] = total[0], yy[1] = total[1], yy[2] = total[2], yy[3] = total[3];
            s2 = _mm_cvtsi128_si32(s2v) + _mm_extract_epi32(s2v, 1) + _mm_extract_epi32(s2v, 2) +
                 _mm_extract_epi32(s2v, 3);
        }
        out = {};
        out.n = s.count;
        // Expands sum (64 - w)^2. For weights 0, 32 and 64, s1 is 96 and s2 is 5120, so a = 12288
        // - 12288 + 5120 = 5120 and b = 6144 - 5120 = 1024.
        out.a = 4096 * s.count - 128 * s1 + s2;
        out.b = 64 * s1 - s2;
        out.c = s2;
        // The weights of x and y add up to 64 for each pixel, so x follows from the pixel sum
        // without a second pass.
        for (int k = 0; k < Count; ++k) out.y[c0 + k] = yy[k], out.x[c0 + k] = 64 * pixel_sum[c0 + k] - yy[k];
    }

    int quantise(double value, int c, uint8_t p) const {
        // The clamp keeps the table index between 0 and 255, since 255 + 0.5 still truncates to
        // 255.
        const double v = value < 0.0 ? 0.0 : value > 255.0 ? 255.0 : value;
        return quantiser[c][p][int(v + 0.5)];
    }

    // Stored endpoints for the p-bits from the sums: the least-squares
    // solution rounded, then `reach` steps around it in each channel (the
    // form is a sum over channels, so each is searched on its own, all four
    // channel lanes at once). Near the solution the form grows by
    // a du^2 + 2 b du dv + c dv^2 for endpoints (du, dv) away from it.
    void solve(const Ls_Sums& l, const uint8_t pbit[2], int reach, uint8_t endpoint[2][4]) const {
        // b + c is exactly 64 s1, so the shift loses nothing. d is 0 when all pixels share one
        // weight: three pixels at 64 give s2 = 12288, s1 = 192 and d = 36864 - 36864.
        const int32_t s2 = l.c, s1 = (l.b + l.c) >> 6, d = l.n * s2 - s1 * s1;
        alignas(16) float e0[4] = {}, e1[4] = {};
        const float inv = d > 0 ? 1.0f / float(d) : 0.0f, inv64 = 64.0f * inv, mean = 1.0f / float(l.n);
        for (int c = c0; c < c1; ++c) {
            if (d > 0) {
                // With s2 at most 65536 and a pixel sum at most 4080, these integer products stay
                // within 32 bits. As an example, values 10 and 50 at weights 0 and 64 have s1 =
                // 64, s2 = 4096, y = 3200 and d = 4096, which gives e0 = 10 and e1 = 10 + 64 *
                // 2560 / 4096 = 50.
                e0[c] = float(s2 * pixel_sum[c] - s1 * l.y[c]) * inv;
                e1[c] = e0[c] + float(l.n * l.y[c] - s1 * pixel_sum[c]) * inv64;
            } else {
                // One palette entry for all pixels leaves the system without a unique solution, so
                // both endpoints take the mean.
                e0[c] = e1[c] = float(pixel_sum[c]) * mean;
            }
        }
        const __m128 u0 = _mm_load_ps(e0), u1 = _mm_load_ps(e1);
        // Only the rounded values are clamped. Distances below are taken from the unclamped
        // solution, because that is where the form has its minimum.
        const __m128i q0 = round_lanes(u0, pbit[0]), q1 = round_lanes(u1, pbit[1]);
        const __m128 a = _mm_set1_ps(float(l.a)), b2 = _mm_set1_ps(2.0f * float(l.b)), c = _mm_set1_ps(float(l.c));
        // The candidate values of each endpoint, their distance from the
        // solution and their share of the form; out of range never wins.
        constexpr int most = 2 * 2 + 1;
        // The arrays hold 5 candidates per endpoint, so a reach above 2 counts as 2. A reach of 1
        // gives the steps -1, 0 and 1.
        const int choices = 2 * std::min(reach, 2) + 1;
        __m128i r0[most], r1[most];
        __m128 du[most], a_du2[most], b2_du[most], dv[most], c_dv2[most];
        const __m128i below = _mm_set1_epi32(-1), above = _mm_add_epi32(round_top, _mm_set1_epi32(1));
        const __m128 never = _mm_set1_ps(INFINITY);
        for (int k = 0; k < choices; ++k) {
            const __m128i step = _mm_set1_epi32(k - choices / 2);
            r0[k] = _mm_add_epi32(q0, step), r1[k] = _mm_add_epi32(q1, step);
            du[k] = _mm_sub_ps(expand_lanes(r0[k], pbit[0]), u0);
            dv[k] = _mm_sub_ps(expand_lanes(r1[k], pbit[1]), u1);
            const __m128 in0 =
                _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(r0[k], below), _mm_cmplt_epi32(r0[k], above)));
            const __m128 in1 =
                _mm_castsi128_ps(_mm_and_si128(_mm_cmpgt_epi32(r1[k], below), _mm_cmplt_epi32(r1[k], above)));
            // A value outside the stored range gets an infinite share. The cross term added later
            // is finite, so such a pair stays infinite and cannot pass the strict comparison.
            a_du2[k] = _mm_blendv_ps(never, _mm_mul_ps(a, _mm_mul_ps(du[k], du[k])), in0);
            c_dv2[k] = _mm_blendv_ps(never, _mm_mul_ps(c, _mm_mul_ps(dv[k], dv[k])), in1);
            b2_du[k] = _mm_mul_ps(b2, du[k]);
        }
        __m128 best_form = never;
        __m128i best0 = q0, best1 = q1;
        for (int i = 0; i < choices; ++i)
            for (int j = 0; j < choices; ++j) {
                const __m128 form = _mm_add_ps(_mm_add_ps(a_du2[i], c_dv2[j]), _mm_mul_ps(b2_du[i], dv[j]));
                // Each lane keeps its own winner. Ties stay with the pair met first, that is the
                // lower steps; this happens for the first endpoint when all weights are 64, since
                // a and b are then 0.
                const __m128 better = _mm_cmplt_ps(form, best_form);
                best_form = _mm_blendv_ps(best_form, form, better);
                best0 = _mm_blendv_epi8(best0, r0[i], _mm_castps_si128(better));
                best1 = _mm_blendv_epi8(best1, r1[j], _mm_castps_si128(better));
            }
        alignas(16) int32_t out0[4], out1[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(out0), best0);
        _mm_store_si128(reinterpret_cast<__m128i*>(out1), best1);
        // Channels outside the fit must be zero, because descend compares whole endpoint arrays
        // byte by byte.
        std::memset(endpoint, 0, 8);
        for (int ch = c0; ch < c1; ++ch) endpoint[0][ch] = uint8_t(out0[ch]), endpoint[1][ch] = uint8_t(out1[ch]);
    }

    // Unquantised endpoints of four channel lanes rounded to stored values,
    // the expansion taken as linear (nearly always the nearest).
    __m128i round_lanes(__m128 e, uint8_t p) const {
        const __m128 clamped = _mm_min_ps(_mm_max_ps(e, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        // The conversion truncates, so the bias does the rounding. The integer clamp after it
        // holds the result within the stored bits.
        const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, round_scale), round_bias[p]));
        return _mm_min_epi32(_mm_max_epi32(q, _mm_setzero_si128()), round_top);
    }

    // What stored values of four channel lanes expand to.
    __m128 expand_lanes(__m128i q, uint8_t p) const {
        // The p-bit goes below the stored value: 100 with p-bit 1 is 201 before the expansion.
        const __m128i v = f.pbits == Pbit_None ? q : _mm_add_epi32(_mm_add_epi32(q, q), _mm_set1_epi32(p));
        return _mm_cvtepi32_ps(_mm_or_si128(_mm_sll_epi32(v, shift_left), _mm_srl_epi32(v, shift_right)));
    }

    // Alternates least squares on the best fit's indices with exact index
    // assignment while that improves it.
    void descend() {
        // The p-bits stay those of the best fit throughout; changing them is left to the choice of
        // starts and to step_once.
        for (int pass = 0; pass < effort.descent_passes && best.error > 0.0f; ++pass) {
            Ls_Sums l;
            sums_of(best.index, l);
            uint8_t endpoint[2][4];
            solve(l, best.pbit, effort.reach, endpoint);
            // The same endpoints would give the same indices again, so the search has settled.
            if (std::memcmp(endpoint, best.endpoint, sizeof endpoint) == 0) break;
            if (!offer(endpoint, best.pbit)) break;
        }
    }

    // Principal axis of the fitted channels by power iteration on their
    // covariance (from integer sums of products over the subset's pixels);
    // false when the pixels are (nearly) all one colour.
    bool principal_axis(double axis[4]) const {
        for (int c = 0; c < 4; ++c) axis[c] = 0.0;
        if (Count == 1) {
            // A single channel is its own axis, even when it is flat; project then reports the
            // missing spread.
            axis[c0] = 1.0;
            return true;
        }
        __m128i v[Count][2];
        for (int c = 0; c < Count; ++c)
            for (int h = 0; h < 2; ++h)
                v[c][h] = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(s.value[c0 + c] + 8 * h)),
                                        live16[h]);
        double cov[Count][Count];
        const double inv_n = 1.0 / s.count;
        for (int a = 0; a < Count; ++a)
            for (int b = a; b < Count; ++b) {
                const __m128i p = _mm_add_epi32(_mm_madd_epi16(v[a][0], v[b][0]), _mm_madd_epi16(v[a][1], v[b][1]));
                const __m128i h = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x4E));
                const int32_t products = _mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1)));
                // This is the covariance times the pixel count, a factor that does not turn the
                // axis. Values 10 and 50 in one channel give 2600 - 60 * 60 / 2 = 800.
                cov[a][b] = cov[b][a] = double(products) - double(pixel_sum[c0 + a]) * pixel_sum[c0 + b] * inv_n;
            }
        // Start from the covariance row of the widest channel: never orthogonal
        // to the dominant axis unless that channel is flat. Power iteration
        // with the rows as vectors of four lanes.
        int widest = 0;
        for (int c = 1; c < Count; ++c)
            if (cov[c][c] > cov[widest][widest]) widest = c;
        if (cov[widest][widest] < 1e-3) return false;
        // With three channels the fourth row and column stay zero, so the fourth lane of the
        // iteration remains zero as well.
        alignas(16) float rows[4][4] = {};
        for (int a = 0; a < Count; ++a)
            for (int b = 0; b < Count; ++b) rows[a][b] = float(cov[a][b]);
        __m128 column[4];
        for (int b = 0; b < 4; ++b) column[b] = _mm_setr_ps(rows[0][b], rows[1][b], rows[2][b], rows[3][b]);
        __m128 w = _mm_load_ps(rows[widest]);
        const __m128 sign = _mm_set1_ps(-0.0f);
        for (int iteration = 0; iteration < 6; ++iteration) {
            __m128 next = _mm_mul_ps(column[0], _mm_shuffle_ps(w, w, 0x00));
            next = _mm_add_ps(next, _mm_mul_ps(column[1], _mm_shuffle_ps(w, w, 0x55)));
            next = _mm_add_ps(next, _mm_mul_ps(column[2], _mm_shuffle_ps(w, w, 0xAA)));
            next = _mm_add_ps(next, _mm_mul_ps(column[3], _mm_shuffle_ps(w, w, 0xFF)));
            // Dividing by the largest component in each round keeps the vector from growing or
            // shrinking out of range. A vector of zeros has no direction and ends the search
            // before the division.
            __m128 largest = _mm_andnot_ps(sign, next);
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, 0x4E));
            largest = _mm_max_ps(largest, _mm_shuffle_ps(largest, largest, 0xB1));
            if (_mm_cvtss_f32(largest) == 0.0f) return false;
            w = _mm_mul_ps(next, _mm_set1_ps(1.0f / _mm_cvtss_f32(largest)));
        }
        __m128 length = _mm_mul_ps(w, w);
        length = _mm_add_ps(length, _mm_shuffle_ps(length, length, 0x4E));
        length = _mm_add_ps(length, _mm_shuffle_ps(length, length, 0xB1));
        alignas(16) float unit[4];
        // Unit length makes a projection a distance along the axis, so plan can step back from the
        // mean by lo and hi.
        _mm_store_ps(unit, _mm_div_ps(w, _mm_sqrt_ps(length)));
        for (int c = 0; c < Count; ++c) axis[c0 + c] = unit[c];
        return true;
    }

    // Positions of the pixels along the axis, 0 to 1 from the lowest
    // projection to the highest (all 0 when they coincide); returns the
    // lowest and highest projections relative to the mean.
    bool project(const double axis[4], float position[16], double& lo, double& hi) const {
        __m128 t[4];
        const __m128 big = _mm_set1_ps(1e30f);
        __m128 low = big, high = _mm_set1_ps(-1e30f);
        for (int g = 0; g < 4; ++g) {
            t[g] = _mm_setzero_ps();
            for (int c = c0; c < c1; ++c) {
                const __m128i v =
                    _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s.value[c] + 4 * g)));
                t[g] = _mm_add_ps(t[g], _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(float(axis[c]))));
            }
            // Lanes outside the subset are replaced by a value that cannot win, so they do not
            // widen the range. A subset of 3 pixels uses three lanes of the first vector only.
            low = _mm_min_ps(low, _mm_blendv_ps(big, t[g], live32[g]));
            high = _mm_max_ps(high, _mm_blendv_ps(_mm_set1_ps(-1e30f), t[g], live32[g]));
        }
        low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0x4E));
        low = _mm_min_ps(low, _mm_shuffle_ps(low, low, 0xB1));
        high = _mm_max_ps(high, _mm_shuffle_ps(high, high, 0x4E));
        high = _mm_max_ps(high, _mm_shuffle_ps(high, high, 0xB1));
        const float lowest = _mm_cvtss_f32(low), highest = _mm_cvtss_f32(high);
        double centre = 0.0;
        // The projection of the mean colour. Subtracting it makes lo and hi offsets, so mean + lo
        // * axis is the point at the lowest projection.
        for (int c = c0; c < c1; ++c) centre += double(pixel_sum[c]) / s.count * axis[c];
        lo = double(lowest) - centre, hi = double(highest) - centre;
        const bool spread = highest - lowest > 1e-3f;
        // A scale of 0 puts coinciding pixels at position 0 and avoids a division by almost
        // nothing.
        const __m128 scale = _mm_set1_ps(spread ? 1.0f / (highest - lowest) : 0.0f);
        for (int g = 0; g < 4; ++g)
            _mm_store_ps(position + 4 * g, _mm_max_ps(_mm_setzero_ps(), _mm_mul_ps(_mm_sub_ps(t[g], low), scale)));
        return spread;
    }

    // Chooses starts without evaluating any of them: it fills endpoints, p-bits and an estimate of
    // the error, and leaves the exact work to refine. The starts are stored from the lowest
    // estimate up, except without least squares, where they follow the p-bit choices and the
    // estimate stays 0.
    void plan(Bc7_Fit_Plan& out) {
        out.count = 0;
        out.estimate = 0.0f;
        const Pbit_Choices& choices = pbit_choices(f.pbits);

        double axis[4], lo = 0.0, hi = 0.0;
        Bc7_Assignment_Batch batch;
        bool spread = principal_axis(axis);
        if (spread) spread = project(axis, batch.position, lo, hi);
        // project is not called when there is no axis, so the positions have to be cleared here
        // before the kernel reads them.
        if (!spread) std::memset(batch.position, 0, sizeof batch.position), lo = hi = 0.0;

        if (!effort.least_squares) {
            // The axis extremes only, quantised under every p-bit choice.
            for (int k = 0; k < choices.count; ++k) {
                std::memset(out.endpoint[k], 0, sizeof out.endpoint[k]);
                for (int c = c0; c < c1; ++c) {
                    const double mean = double(pixel_sum[c]) / s.count;
                    // With a mean of 30, lo of -20 and an axis component of 1, the low endpoint
                    // aims at 10 before it is rounded for the p-bit.
                    out.endpoint[k][0][c] = uint8_t(quantise(mean + lo * axis[c], c, choices.pbit[k][0]));
                    out.endpoint[k][1][c] = uint8_t(quantise(mean + hi * axis[c], c, choices.pbit[k][1]));
                }
                out.pbit[k][0] = choices.pbit[k][0], out.pbit[k][1] = choices.pbit[k][1];
            }
            out.count = choices.count;
            return;
        }

        // Index assignments: the pixels spread over the whole palette, and over
        // every sub-range at least min_span entries wide (the solved endpoints
        // then reach past the pixels, so that inner entries land on them).
        const Bc7_Derived_Tables& tables = bc7_derived_tables();
        // With all positions at 0, each range puts the pixels on a single entry and leads to the
        // mean, so asking for the full palette width drops the repeats.
        const int min_span = spread ? effort.min_span[f.index_bits - 2] : levels;
        batch.subset = &s;
        batch.first_channel = c0, batch.channels = Count;
        // The kernel takes one precision for the whole batch, so the channels fitted together must
        // have the same number of stored bits.
        batch.bits = channel_bits(f, c0);
        batch.has_pbit = f.pbits != Pbit_None;
        batch.pbit_choices = choices.count;
        std::memcpy(batch.pbit, choices.pbit, sizeof batch.pbit);
        for (int c = 0; c < 4; ++c) {
            batch.pixel_sum[c] = pixel_sum[c];
            batch.channel_weight[c] = float(channel_weight[c]);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(batch.weights), weight_bytes);
        // The batch points into the shared tables and at the subset instead of holding copies, so
        // it must not outlive them.
        batch.range_base = tables.range_base[f.index_bits - 2];
        batch.range_span = tables.range_span[f.index_bits - 2];
        // The ranges are taken from the start of the table. The clamp keeps the lookup in bounds,
        // and the cap keeps the count within the estimate arrays.
        batch.assignments = std::min<int>(tables.ranges_wider[f.index_bits - 2][std::clamp(min_span, 0, 16)],
                                          Bc7_Assignment_Batch::max_assignments);
        Bc7_Start_Estimates estimates;
        bc7_fit_kernels().rank(batch, estimates);

        // The starts of lowest estimate, one minimum search over all of them
        // per start kept (the first of equal ones, p-bit choice by choice).
        const int capacity = std::min(std::clamp(effort.exact_starts, 1, 8), batch.assignments * choices.count);
        float first_estimate = 0.0f;
        for (int j = 0; j < capacity; ++j) {
            int choice, k;
            if (!take_lowest(estimates, choices.count, batch.assignments, choice, k)) break;
            // The first one taken is the lowest of all, so it stands for the whole subset when
            // try_partitioned compares patterns.
            if (j == 0) first_estimate = estimates.estimate[choice][k];
            // Striking out the entry makes the next search return the runner-up.
            estimates.estimate[choice][k] = INFINITY;
            for (int e = 0; e < 2; ++e)
                for (int c = 0; c < 4; ++c) out.endpoint[j][e][c] = uint8_t(estimates.endpoint[choice][e][c][k]);
            out.pbit[j][0] = choices.pbit[choice][0], out.pbit[j][1] = choices.pbit[choice][1];
            out.count = j + 1;
        }
        const int kept = out.count;
        // The form leaves out the pixels' own squares and counts 4096 times.
        double squares = 0.0;
        for (int c = c0; c < c1; ++c) {
            const __m128i v0 = _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(s.value[c])), live16[0]);
            const __m128i v1 =
                _mm_and_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(s.value[c] + 8)), live16[1]);
            const __m128i p = _mm_add_epi32(_mm_madd_epi16(v0, v0), _mm_madd_epi16(v1, v1));
            const __m128i h = _mm_add_epi32(p, _mm_shuffle_epi32(p, 0x4E));
            squares += channel_weight[c] * double(_mm_cvtsi128_si32(_mm_add_epi32(h, _mm_shuffle_epi32(h, 0xB1))));
        }
        // For values 10 and 50 fitted exactly at weights 0 and 64 the form is -10649600; divided
        // by 4096 that is -2600, and the squares 100 + 2500 bring the estimate to 0.
        out.estimate = kept > 0 ? float(double(first_estimate) / 4096.0 + squares) : 0.0f;
    }

    // Every start evaluated exactly; the best few by that refined further.
    void refine(const Bc7_Fit_Plan& plan) {
        // Clears whatever the caller's fit held, so its former error cannot block the new starts.
        best = {};
        best.error = INFINITY;
        if (!effort.least_squares) {
            // With no estimates to rank by, each p-bit choice is measured and offer keeps the
            // lowest.
            for (int k = 0; k < plan.count; ++k) offer(plan.endpoint[k], plan.pbit[k]);
            return;
        }
        Bc7_Subset_Fit fits[8];
        int order[8];
        for (int k = 0; k < plan.count; ++k) {
            // Each start is measured on its own. Without the reset, offer would refuse a start
            // worse than an earlier one and fits[k] would repeat the earlier fit.
            best.error = INFINITY;
            offer(plan.endpoint[k], plan.pbit[k]);
            fits[k] = best;
            // Insertion by exact error, lowest first, with ties in plan order; the order of the
            // estimates may change here.
            int at = k;
            for (; at > 0 && fits[k].error < fits[order[at - 1]].error; --at) order[at] = order[at - 1];
            order[at] = k;
        }
        // An empty plan leaves the error infinite. It has to return before the clamp below, whose
        // lower bound is 1.
        if (plan.count == 0) return;
        const int refined = std::clamp(effort.descended_starts, 1, plan.count);
        best = fits[order[0]];
        for (int k = 0; k < refined; ++k) {
            // descend works in `best`, so the winner so far is set aside. A start that begins
            // worse can still end lower, and the comparison afterwards keeps whichever is better.
            const Bc7_Subset_Fit previous = best;
            best = fits[order[k]];
            descend();
            if (!(best.error < previous.error)) best = previous;
        }
    }

    // One round of single steps of every stored value, and of p-bit flips
    // with the endpoints solved again.
    bool step_once() {
        bool improved = false;
        // The trials all step from this copy and not from the latest improvement. A round
        // therefore ends with the best single change, whatever the order of the trials.
        const Bc7_Subset_Fit start = best;
        for (int e = 0; e < 2; ++e)
            for (int c = c0; c < c1; ++c) {
                const int top = (1 << channel_bits(f, c)) - 1;
                for (int delta = -1; delta <= 1; delta += 2) {
                    const int v = start.endpoint[e][c] + delta;
                    // A step below 0 or past the top value would not fit the stored bits: with 5
                    // bits, 31 is tried downwards only.
                    if (v < 0 || v > top) continue;
                    uint8_t endpoint[2][4];
                    std::memcpy(endpoint, start.endpoint, sizeof endpoint);
                    endpoint[e][c] = uint8_t(v);
                    improved |= offer(endpoint, start.pbit);
                }
            }
        // Forced or absent p-bits leave nothing to flip.
        if (effort.least_squares && (f.pbits == Pbit_Shared || f.pbits == Pbit_Unique)) {
            Ls_Sums l;
            sums_of(start.index, l);
            // Shared p-bits flip as a pair in one trial. Unique ones flip one at a time, so
            // flipping both takes two rounds.
            for (int e = 0; e < (f.pbits == Pbit_Unique ? 2 : 1); ++e) {
                uint8_t pbit[2] = {start.pbit[0], start.pbit[1]};
                if (f.pbits == Pbit_Shared) pbit[0] = pbit[1] = uint8_t(1 - pbit[0]);
                else pbit[e] = uint8_t(1 - pbit[e]);
                uint8_t endpoint[2][4];
                // A flipped p-bit shifts what the stored values expand to, so the endpoints are
                // solved again for the starting indices instead of being kept.
                solve(l, pbit, effort.reach, endpoint);
                improved |= offer(endpoint, pbit);
            }
        }
        return improved;
    }

    void polish(int passes) {
        for (int pass = 0; pass < passes && best.error > 0.0f; ++pass) {
            // A round without gain would repeat itself exactly, so further passes are pointless.
            if (!step_once()) break;
            // A successful step may have changed the indices, which gives least squares a new
            // system to solve.
            if (effort.least_squares) descend();
        }
    }
};

// Tells fit_channels which stages to run, so that one instantiation per channel layout serves all
// four public functions.
enum Fit_Step { Plan_Only, Refine_Only, Whole_Fit, Polish_Only };

// `plan` may be null for Whole_Fit and Polish_Only: the first uses a local plan and the second
// needs none. Polish_Only starts from what `out` already holds, while the refining steps overwrite
// it.
template <int First, int Count>
void fit_channels(Fit_Step step, const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                  const Bc7_Fit_Effort& effort, int polish_passes, Bc7_Fit_Plan* plan, Bc7_Subset_Fit& out) {
    Search<First, Count> search(f, s, m, effort, out);
    Bc7_Fit_Plan local;
    if (step == Plan_Only || step == Whole_Fit) search.plan(step == Whole_Fit ? local : *plan);
    if (step == Refine_Only || step == Whole_Fit) search.refine(step == Whole_Fit ? local : *plan);
    // Polishing follows refining directly when passes are asked for; a count of 0 makes it do
    // nothing.
    if (step != Plan_Only) search.polish(polish_passes);
}

void fit_any(Fit_Step step, const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
             const Bc7_Fit_Effort& effort, int polish_passes, Bc7_Fit_Plan* plan, Bc7_Subset_Fit& out) {
    // Turns the format's channels into template arguments. Only alpha alone, all four channels or
    // the three colours are covered, so a new format has to be one of these.
    if (f.first_channel == 3) fit_channels<3, 1>(step, f, s, m, effort, polish_passes, plan, out);
    else if (f.channels == 4) fit_channels<0, 4>(step, f, s, m, effort, polish_passes, plan, out);
    else fit_channels<0, 3>(step, f, s, m, effort, polish_passes, plan, out);
}

}  // namespace

// The exact measure behind offer. It builds the palette from the expanded endpoints, has a kernel
// assign the pixels to entries and returns the summed error. The subset must have been gathered
// for the same channels and metric.
float evaluate_bc7_endpoints(const Bc7_Endpoint_Format& f, const uint8_t endpoint[2][4], const uint8_t pbit[2],
                             const Bc7_Subset& s, const Bc7_Metric& m, uint8_t* index) {
    const int c0 = f.first_channel, c1 = f.first_channel + f.channels;
    const int levels = 1 << f.index_bits;
    // The palette in 16-bit lanes, one channel per vector pair, entries 0-7
    // and 8-15: ((64 - w) e0 + w e1 + 32) >> 6.
    const Bc7_Derived_Tables& tables = bc7_derived_tables();
    const __m128i* w = reinterpret_cast<const __m128i*>(tables.weights16[f.index_bits - 2]);
    const __m128i half = _mm_set1_epi16(32), full = _mm_set1_epi16(64);
    const int halves = levels > 8 ? 2 : 1;  // entries 8-15 only for 4-bit indices
    __m128i channel[4][2];
    for (int c = 0; c < 4; ++c) {
        // Channels outside the format stay zero, as they are in the gathered pixels, so their
        // differences vanish.
        channel[c][0] = channel[c][1] = _mm_setzero_si128();
        if (c < c0 || c >= c1) continue;
        const int bits = channel_bits(f, c);
        const __m128i e0 = _mm_set1_epi16(int16_t(bc7_expand(endpoint[0][c], bits, stored_pbit(f, pbit[0]))));
        const __m128i e1 = _mm_set1_epi16(int16_t(bc7_expand(endpoint[1][c], bits, stored_pbit(f, pbit[1]))));
        for (int h = 0; h < halves; ++h) {
            const __m128i wh = _mm_load_si128(w + h);
            // The largest sum is 64 * 255 + 32 = 16352, which fits a signed 16-bit lane. Endpoints
            // 10 and 50 at weight 32 give (320 + 1600 + 32) >> 6 = 30.
            const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(full, wh), e0),
                                                            _mm_mullo_epi16(wh, e1)), half);
            channel[c][h] = _mm_srli_epi16(sum, 6);
        }
    }
    const Bc7_Fit_Kernels& kernels = bc7_fit_kernels();
    if (m.unit) {
        Bc7_Palette palette;
        for (int h = 0; h < halves; ++h) {
            // The same factor of 4 that gather applies to the pixels; changing one without the
            // other would distort the error.
            const __m128i r = _mm_slli_epi16(channel[0][h], 2), g = _mm_slli_epi16(channel[1][h], 2);
            const __m128i b = _mm_slli_epi16(channel[2][h], 2), a = _mm_slli_epi16(channel[3][h], 2);
            __m128i* rg = reinterpret_cast<__m128i*>(palette.rg + 8 * h);
            __m128i* ba = reinterpret_cast<__m128i*>(palette.ba + 8 * h);
            _mm_store_si128(rg, _mm_unpacklo_epi16(r, g));
            _mm_store_si128(rg + 1, _mm_unpackhi_epi16(r, g));
            _mm_store_si128(ba, _mm_unpacklo_epi16(b, a));
            _mm_store_si128(ba + 1, _mm_unpackhi_epi16(b, a));
        }
        return float(kernels.unit(palette, levels, s, index));
    }

    alignas(16) int16_t value[4][16];
    for (int c = 0; c < 4; ++c)
        for (int h = 0; h < 2; ++h) _mm_store_si128(reinterpret_cast<__m128i*>(value[c] + 8 * h), channel[c][h]);
    alignas(16) float mapped[16][4];
    // The metric is applied to the palette as gather applied it to the pixels, so a plain squared
    // distance between the two is the weighted error.
    for (int j = 0; j < levels; ++j) {
        for (int r = 0; r < 3; ++r)
            mapped[j][r] = m.rgb[r][0] * value[0][j] + m.rgb[r][1] * value[1][j] + m.rgb[r][2] * value[2][j];
        mapped[j][3] = m.alpha * value[3][j];
    }
    alignas(16) float error[16];
    kernels.metric(mapped, levels, s, index, error);
    float total = 0.0f;
    // Only the subset's own pixels count. The padded lanes repeat the last pixel and would add its
    // error again.
    for (int i = 0; i < s.count; ++i) total += error[i];
    return total;
}

void fit_bc7_subset(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                    const Bc7_Fit_Effort& effort, Bc7_Subset_Fit& out) {
    fit_any(Whole_Fit, f, s, m, effort, effort.polish_passes, nullptr, out);
}

void plan_bc7_subset(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                     const Bc7_Fit_Effort& effort, Bc7_Fit_Plan& plan) {
    // Search needs a fit to refer to, but planning does not write to it.
    Bc7_Subset_Fit unused;
    fit_any(Plan_Only, f, s, m, effort, 0, &plan, unused);
}

void refine_bc7_plan(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                     const Bc7_Fit_Effort& effort, const Bc7_Fit_Plan& plan, Bc7_Subset_Fit& out) {
    // fit_any takes a plan it may write to; the copy keeps the caller's plan unchanged.
    Bc7_Fit_Plan copy = plan;
    fit_any(Refine_Only, f, s, m, effort, effort.polish_passes, &copy, out);
}

void polish_bc7_subset(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                       const Bc7_Fit_Effort& effort, int passes, Bc7_Subset_Fit& fit) {
    // `fit` must hold a result for this same subset, format and metric, because its error is the
    // one the steps have to beat.
    fit_any(Polish_Only, f, s, m, effort, passes, nullptr, fit);
}
