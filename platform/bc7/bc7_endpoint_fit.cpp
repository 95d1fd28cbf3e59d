/*
 * Finds endpoints, p-bits and indices for one subset of a BC7 block. fit_bc7_subset lays a line
 * along the pixels' principal axis, quantises its ends, then improves them by least squares and by
 * small moves of the stored values. Each trial goes through Fit_State::offer, which scores it with
 * evaluate_bc7_endpoints and replaces the current fit only if the error drops. Later steps read
 * the indices and endpoints of that fit, so each builds on the last accepted one.
 * polish_bc7_subset resumes the same search from a finished fit.
 */
#include "bc7_endpoint_fit.h"

#include <cmath>
#include <algorithm>
#include <cstring>

#include "bc7_tables.h"

namespace {

struct Pbit_Choices {
    int count;
    // One row per choice, holding the p-bit of endpoint 0 and of endpoint 1; -1 means the format
    // has none.
    int8_t pbit[4][2];
};

const Pbit_Choices& pbit_choices(Bc7_Pbit_Kind kind) {
    static const Pbit_Choices none = {1, {{-1, -1}}};
    static const Pbit_Choices shared = {2, {{0, 0}, {1, 1}}};
    // The order matters: offer_unquantised finds a row as 2 * p0 + p1.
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

// Fits store 0 when there is no p-bit, so the format has to be consulted to recover the -1 that
// expansion and quantising expect.
inline int stored_pbit(const Bc7_Endpoint_Format& f, uint8_t p) { return f.pbits == Pbit_None ? -1 : p; }

inline int quantise(float value, int bits, int pbit) {
    // Least squares can land outside 0 to 255, and the rounded value is a table index, so it is
    // clamped first. After the clamp, 255 + 0.5 still truncates to 255.
    const float v = value < 0.0f ? 0.0f : value > 255.0f ? 255.0f : value;
    // The tables start at 4 bits, so 8-bit alpha uses row 4, and a p-bit of -1 uses slot 0.
    return bc7_derived_tables().quantiser[bits - 4][pbit + 1][int(v + 0.5f)];
}

// Principal axis of the subset's colours by power iteration on their
// covariance; false when the pixels are (nearly) all one colour.
bool principal_axis(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, float mean[4], float axis[4]) {
    const int c0 = f.first_channel, nc = f.channels, n = s.count;
    // Channels outside the format stay 0 in both results, so the caller can loop over all four
    // without bringing in unused ones.
    for (int c = 0; c < 4; ++c) mean[c] = axis[c] = 0.0f;
    for (int c = c0; c < c0 + nc; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) sum += s.raw[c][i];
        mean[c] = sum / float(n);
    }
    // A single channel needs no iteration: the axis is the channel itself, and only a flat subset
    // returns false.
    if (nc == 1) {
        axis[c0] = 1.0f;
        float lo = s.raw[c0][0], hi = lo;
        for (int i = 1; i < n; ++i) lo = std::min(lo, s.raw[c0][i]), hi = std::max(hi, s.raw[c0][i]);
        return hi > lo;
    }
    float cov[4][4] = {};
    for (int i = 0; i < n; ++i) {
        float d[4];
        for (int c = 0; c < nc; ++c) d[c] = s.raw[c0 + c][i] - mean[c0 + c];
        for (int a = 0; a < nc; ++a)
            for (int b = a; b < nc; ++b) cov[a][b] += d[a] * d[b];
    }
    for (int a = 0; a < nc; ++a)
        for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
    // Start from the covariance row of the widest channel: never orthogonal to
    // the dominant axis unless that channel is flat.
    int widest = 0;
    for (int c = 1; c < nc; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    // These are sums of squared deviations. With whole-number pixels a single step of 1 already
    // gives at least 0.5, so only flat subsets fall below the limit.
    if (cov[widest][widest] < 1e-3f) return false;
    float v[4] = {};
    for (int c = 0; c < nc; ++c) v[c] = cov[widest][c];
    for (int iteration = 0; iteration < 6; ++iteration) {
        float w[4] = {};
        for (int a = 0; a < nc; ++a)
            for (int b = 0; b < nc; ++b) w[a] += cov[a][b] * v[b];
        float largest = 0.0f;
        for (int c = 0; c < nc; ++c) largest = std::max(largest, std::fabs(w[c]));
        if (largest == 0.0f) return false;
        // Dividing by the largest component keeps repeated products from growing out of float
        // range; only the direction matters until the end.
        for (int c = 0; c < nc; ++c) v[c] = w[c] / largest;
    }
    float length = 0.0f;
    for (int c = 0; c < nc; ++c) length += v[c] * v[c];
    length = std::sqrt(length);
    // The axis must have unit length, because the caller multiplies projections onto it by the
    // axis again to get endpoints.
    for (int c = 0; c < nc; ++c) axis[c0 + c] = v[c] / length;
    return true;
}

// Holds references only, so all four objects must outlive it. best is both input and result: its
// error is the bar to beat, and its indices and endpoints feed the next step.
struct Fit_State {
    const Bc7_Endpoint_Format& f;
    const Bc7_Subset& s;
    const Bc7_Metric& m;
    Bc7_Subset_Fit& best;

    // Tries stored endpoints with the given p-bits; keeps them if better.
    bool offer(const uint8_t endpoint[2][4], const uint8_t pbit[2]) {
        uint8_t index[16];
        const float error = evaluate_bc7_endpoints(f, endpoint, pbit, s, m, index);
        // Strictly lower is required, which stops the improvement loops from circling among equal
        // fits.
        if (!(error < best.error)) return false;
        best.error = error;
        std::memcpy(best.endpoint, endpoint, sizeof best.endpoint);
        best.pbit[0] = pbit[0], best.pbit[1] = pbit[1];
        std::memcpy(best.index, index, sizeof best.index);
        return true;
    }

    // Quantises two unquantised endpoints under the allowed p-bit choices:
    // every choice with `all_pbits`, else the one whose stored endpoints lie
    // nearest the unquantised ones (p-bits of one endpoint each are chosen
    // apart, a shared p-bit for both).
    bool offer_unquantised(const float e0[4], const float e1[4], bool all_pbits) {
        const Pbit_Choices& choices = pbit_choices(f.pbits);
        uint8_t candidate[4][2][4] = {};
        float distance[4][2] = {};
        for (int k = 0; k < choices.count; ++k)
            for (int c = f.first_channel; c < f.first_channel + f.channels; ++c) {
                const int bits = channel_bits(f, c);
                for (int e = 0; e < 2; ++e) {
                    const float x = e == 0 ? e0[c] : e1[c];
                    const int q = quantise(x, bits, choices.pbit[k][e]);
                    candidate[k][e][c] = uint8_t(q);
                    const float d = float(bc7_expand(q, bits, choices.pbit[k][e])) - x;
                    // Distance is kept per endpoint, in raw channel units, so unique p-bits can be
                    // picked independently without scoring all four pairs.
                    distance[k][e] += d * d;
                }
            }
        int first = 0, last = choices.count;
        if (!all_pbits && choices.count > 1) {
            int chosen = 0;
            if (f.pbits == Pbit_Unique) {
                // Row 2 is (1, 0) and row 0 is (0, 0), so they differ in p0 alone; rows 1 and 0 do
                // the same for p1. For a 7-bit format and an endpoint (100, 100, 101), p-bit 0
                // misses by 1 in total and p-bit 1 by 2, so 0 is chosen.
                const int p0 = distance[2][0] < distance[0][0] ? 1 : 0;  // choices are ordered (p0, p1)
                const int p1 = distance[1][1] < distance[0][1] ? 1 : 0;
                chosen = 2 * p0 + p1;
            } else {
                chosen = distance[1][0] + distance[1][1] < distance[0][0] + distance[0][1] ? 1 : 0;
            }
            first = chosen, last = chosen + 1;
        }
        bool improved = false;
        for (int k = first; k < last; ++k) {
            const uint8_t pbit[2] = {uint8_t(choices.pbit[k][0] < 0 ? 0 : choices.pbit[k][0]),
                                     uint8_t(choices.pbit[k][1] < 0 ? 0 : choices.pbit[k][1])};
            improved |= offer(candidate[k], pbit);
        }
        return improved;
    }

    // Endpoints that minimise the squared error for the current indices.
    bool least_squares(float e0[4], float e1[4]) const {
        // Solves aa * e0 + ab * e1 = x and ab * e0 + bb * e1 = y for each channel, with u and w
        // the shares of the two endpoints in a pixel. Two pixels of 10 and 20 at weights 0 and 64
        // give aa = bb = 1, ab = 0, so e0 = 10 and e1 = 20. Raw values suffice: the shares are the
        // same in each channel, so the solution is also optimal after a linear metric.
        const uint8_t* weights = bc7_weights(f.index_bits);
        float aa = 0, ab = 0, bb = 0, x[4] = {}, y[4] = {};
        for (int i = 0; i < s.count; ++i) {
            const float w = float(weights[best.index[i]]) * (1.0f / 64.0f);
            const float u = 1.0f - w;
            aa += u * u, ab += u * w, bb += w * w;
            for (int c = f.first_channel; c < f.first_channel + f.channels; ++c)
                x[c] += u * s.raw[c][i], y[c] += w * s.raw[c][i];
        }
        const float det = aa * bb - ab * ab;
        // When all pixels share one index, the two equations are multiples of each other and no
        // unique pair exists; the caller then stops.
        if (det < 1e-4f) return false;
        const float inv = 1.0f / det;
        for (int c = f.first_channel; c < f.first_channel + f.channels; ++c) {
            e0[c] = (bb * x[c] - ab * y[c]) * inv;
            e1[c] = (aa * y[c] - ab * x[c]) * inv;
        }
        return true;
    }

    // With the indices held, a diagonal metric makes the error a sum over
    // channels: search each channel's pair of stored values near the current
    // ones on its own (ranked by the least-squares form, which leaves out the
    // interpolation's rounding), then let the indices follow.
    bool refine_channels(int reach) {
        // Colour rows that mix channels rule out a separate search. An alpha-only format ignores
        // the colour rows, so it is exempt.
        if (f.first_channel == 0 && (m.rgb[0][1] != 0.0f || m.rgb[0][2] != 0.0f || m.rgb[1][0] != 0.0f ||
                                     m.rgb[1][2] != 0.0f || m.rgb[2][0] != 0.0f || m.rgb[2][1] != 0.0f))
            return false;
        const uint8_t* weights = bc7_weights(f.index_bits);
        float aa = 0, ab = 0, bb = 0, x[4] = {}, y[4] = {};
        for (int i = 0; i < s.count; ++i) {
            const float w = float(weights[best.index[i]]) * (1.0f / 64.0f);
            const float u = 1.0f - w;
            aa += u * u, ab += u * w, bb += w * w;
            for (int c = f.first_channel; c < f.first_channel + f.channels; ++c)
                x[c] += u * s.raw[c][i], y[c] += w * s.raw[c][i];
        }
        uint8_t endpoint[2][4];
        std::memcpy(endpoint, best.endpoint, sizeof endpoint);
        bool changed = false;
        // P-bits stay fixed here, because each one affects all channels of its endpoint and would
        // tie their searches together.
        const int p0 = stored_pbit(f, best.pbit[0]), p1 = stored_pbit(f, best.pbit[1]);
        for (int c = f.first_channel; c < f.first_channel + f.channels; ++c) {
            const int bits = channel_bits(f, c), top = (1 << bits) - 1;
            int best_q0 = endpoint[0][c], best_q1 = endpoint[1][c];
            float best_error = INFINITY;
            // With a reach of 1 this tries up to 9 pairs, fewer at the ends of the stored range.
            // The window is centred on best.endpoint, which does not change until offer runs after
            // the loop.
            for (int q0 = std::max(0, best.endpoint[0][c] - reach); q0 <= std::min(top, best.endpoint[0][c] + reach); ++q0) {
                const float e0 = float(bc7_expand(q0, bits, p0));
                for (int q1 = std::max(0, best.endpoint[1][c] - reach); q1 <= std::min(top, best.endpoint[1][c] + reach); ++q1) {
                    const float e1 = float(bc7_expand(q1, bits, p1));
                    // The squared error multiplied out, without the constant sum of squared
                    // pixels, so it may be negative and serves only for ranking. With aa = bb = 1,
                    // ab = 0, x = 10 and y = 20, the pair (10, 20) scores -500 and (11, 20) scores
                    // -499. The channel's weight is left out, as it scales each pair alike.
                    const float error = aa * e0 * e0 + 2.0f * ab * e0 * e1 + bb * e1 * e1 - 2.0f * (x[c] * e0 + y[c] * e1);
                    if (error < best_error) best_error = error, best_q0 = q0, best_q1 = q1;
                }
            }
            changed |= best_q0 != endpoint[0][c] || best_q1 != endpoint[1][c];
            endpoint[0][c] = uint8_t(best_q0), endpoint[1][c] = uint8_t(best_q1);
        }
        if (!changed) return false;
        const uint8_t pbit[2] = {best.pbit[0], best.pbit[1]};
        // offer scores with rounded interpolation and fresh indices, so it can still reject a pair
        // the formula preferred.
        return offer(endpoint, pbit);
    }

    // One pass of single steps on every stored endpoint value.
    bool perturb() {
        bool improved = false;
        for (int e = 0; e < 2; ++e)
            for (int c = f.first_channel; c < f.first_channel + f.channels; ++c) {
                const int top = (1 << channel_bits(f, c)) - 1;
                for (int delta = -1; delta <= 1; delta += 2) {
                    // Read from best each time, so an accepted step is the base of the next. If 40
                    // moves to 39, the +1 step tries 40 again and fails, since its error is known
                    // to be higher.
                    const int v = best.endpoint[e][c] + delta;
                    if (v < 0 || v > top) continue;
                    uint8_t endpoint[2][4];
                    std::memcpy(endpoint, best.endpoint, sizeof endpoint);
                    endpoint[e][c] = uint8_t(v);
                    const uint8_t pbit[2] = {best.pbit[0], best.pbit[1]};
                    improved |= offer(endpoint, pbit);
                }
            }
        return improved;
    }
};

}  // namespace

float evaluate_bc7_endpoints(const Bc7_Endpoint_Format& f, const uint8_t endpoint[2][4], const uint8_t pbit[2],
                             const Bc7_Subset& s, const Bc7_Metric& m, uint8_t* index) {
    const int c0 = f.first_channel, c1 = f.first_channel + f.channels;
    int e[2][4] = {};
    for (int k = 0; k < 2; ++k)
        for (int c = c0; c < c1; ++c) e[k][c] = bc7_expand(endpoint[k][c], channel_bits(f, c), stored_pbit(f, pbit[k]));
    const uint8_t* weights = bc7_weights(f.index_bits);
    const int size = 1 << f.index_bits;
    alignas(16) float palette[16][4];
    for (int k = 0; k < size; ++k) {
        float v[4] = {};
        // Interpolating expanded integers includes the format's rounding in the error; the palette
        // is then mapped once instead of mapping each pixel difference.
        for (int c = c0; c < c1; ++c) v[c] = float(bc7_interpolate(e[0][c], e[1][c], weights[k]));
        if (c0 == 0)
            for (int r = 0; r < 3; ++r)
                palette[k][r] = m.rgb[r][0] * v[0] + m.rgb[r][1] * v[1] + m.rgb[r][2] * v[2];
        else
            palette[k][0] = palette[k][1] = palette[k][2] = 0.0f;
        palette[k][3] = v[3] * m.alpha;
    }
    const Bc7_Index_Kernels& kernels = bc7_index_kernels();
    const Bc7_Index_Kernel kernel = f.channels == 4 ? kernels.rgba : f.channels == 3 ? kernels.rgb : kernels.alpha;
    // Kernels work in whole groups and write past count, so both this array and the caller's index
    // need 16 entries. Only the first count errors are summed.
    alignas(16) float error[16];
    kernel(palette, size, s, index, error);
    float total = 0.0f;
    for (int i = 0; i < s.count; ++i) total += error[i];
    return total;
}

void fit_bc7_subset(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m,
                    const Bc7_Fit_Effort& effort, Bc7_Subset_Fit& out) {
    out = {};
    // Infinity makes the first finite trial succeed, so the later steps have indices to work from.
    out.error = INFINITY;
    Fit_State state{f, s, m, out};

    float mean[4], axis[4];
    float e0[4] = {}, e1[4] = {};
    if (principal_axis(f, s, mean, axis)) {
        float lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i < s.count; ++i) {
            float t = 0.0f;
            for (int c = f.first_channel; c < f.first_channel + f.channels; ++c) t += (s.raw[c][i] - mean[c]) * axis[c];
            lo = std::min(lo, t), hi = std::max(hi, t);
        }
        // The line is cut at the outermost projections: in one channel, a mean of 100 with lo =
        // -20 and hi = 30 gives endpoints 80 and 130.
        for (int c = 0; c < 4; ++c) e0[c] = mean[c] + lo * axis[c], e1[c] = mean[c] + hi * axis[c];
    } else {
        for (int c = 0; c < 4; ++c) e0[c] = e1[c] = mean[c];
    }
    state.offer_unquantised(e0, e1, effort.all_pbits);

    // Each pass solves for the indices the previous one left. Once a pass brings no gain, the fit
    // is unchanged and repeating it would give the same result, so the loop ends.
    for (int pass = 0; pass < effort.least_squares_passes && out.error > 0.0f; ++pass) {
        if (!state.least_squares(e0, e1)) break;
        if (!state.offer_unquantised(e0, e1, effort.all_pbits)) break;
    }
    for (int pass = 0; pass < effort.refinement_passes && out.error > 0.0f; ++pass)
        if (!state.refine_channels(effort.refinement_reach)) break;
    for (int pass = 0; pass < effort.perturbation_passes && out.error > 0.0f; ++pass)
        if (!state.perturb()) break;
}

void polish_bc7_subset(const Bc7_Endpoint_Format& f, const Bc7_Subset& s, const Bc7_Metric& m, int passes,
                       Bc7_Subset_Fit& fit) {
    // fit must already hold an error and indices for this same subset and metric, as they set the
    // bar and feed refine_channels.
    Fit_State state{f, s, m, fit};
    for (int pass = 0; pass < passes && fit.error > 0.0f; ++pass) {
        const bool stepped = state.perturb();
        // Run even if perturb found nothing, because moving both ends of a channel together can
        // succeed where single steps fail.
        const bool refined = state.refine_channels(1);
        if (!stepped && !refined) break;
    }
}
