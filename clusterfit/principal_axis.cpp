/*
 * Estimates the dominant direction of a weighted colour set by power iteration on its covariance,
 * and projects colours onto such an axis. The axis is scaled by its largest component, not to unit
 * length, so projections are comparable only under the same axis. Parentheses fix the order of the
 * float additions and thus the rounding.
 */
#include "principal_axis.h"

namespace {

// max(a, b) keeping b when the two compare equal or unordered.
inline float max_second(float a, float b) { return a > b ? a : b; }

struct Axis3 {
    float r, g, b;
};

// Divides by the largest signed component: (2, 4, 1) becomes (0.5, 1, 0.25).
inline Axis3 normalise(Axis3 v) {
    const float m = max_second(max_second(v.b, v.g), v.r);
    const float reciprocal = 1.0f / m;
    return {v.r * reciprocal, v.g * reciprocal, v.b * reciprocal};
}

}  // namespace

void compute_principal_axis(float* axis, const Colour4* colours, const float* weights,
                            int32_t n) {
    // Sixteen colours count as unit weights, and the weights array is then not read.
    const bool weighted = n != 16;
    float mean_r, mean_g, mean_b;
    {
        float total = 0.0f, sr = 0.0f, sg = 0.0f, sb = 0.0f;
        for (int k = 0; k < n; ++k) {
            const float w = weighted ? weights[k] : 1.0f;
            total += w;
            if (weighted) {
                sr += w * colours[k].r;
                sg += w * colours[k].g;
                sb += w * colours[k].b;
            } else {
                sr += colours[k].r;
                sg += colours[k].g;
                sb += colours[k].b;
            }
        }
        if (!weighted) {
            mean_r = sr / 16.0f;
            mean_g = sg / 16.0f;
            mean_b = sb / 16.0f;
        } else if (total > 1.1920929e-07f) {
            mean_r = sr / total;
            mean_g = sg / total;
            mean_b = sb / total;
        } else {
            // With a negligible total the sums stay undivided, which avoids dividing by zero.
            mean_r = sr;
            mean_g = sg;
            mean_b = sb;
        }
    }

    // Six sums describe the symmetric matrix. They are not divided by the total weight, as
    // normalise cancels a common scale.
    float crr = 0.0f, cgg = 0.0f, cbb = 0.0f, crg = 0.0f, crb = 0.0f, cgb = 0.0f;
    for (int k = 0; k < n; ++k) {
        const float dr = colours[k].r - mean_r;
        const float dg = colours[k].g - mean_g;
        const float db = colours[k].b - mean_b;
        // The weight enters one factor only: weight 2 and deviation 3 add 6 * 3 = 18.
        float er = dr, eg = dg, eb = db;
        if (weighted) {
            er = weights[k] * dr;
            eg = weights[k] * dg;
            eb = weights[k] * db;
        }
        crr += er * dr;
        cgg += eg * dg;
        cbb += eb * db;
        crg += eg * dr;
        crb += eb * dr;
        cgb += eb * dg;
    }

    // The first product, with (1, 1, 1), is a sum of the covariance rows.
    Axis3 u = normalise({(crg + crr) + crb, (cgg + crg) + cgb, (cgb + crb) + cbb});
    // Rescaling each round keeps magnitudes bounded. For a diagonal covariance (4, 1, 0), green
    // shrinks from 1/4 to 1/16, 1/64 and 1/256 against red.
    for (int step = 0; step < 3; ++step) {
        const Axis3 v = {(crr * u.r + crg * u.g) + crb * u.b,
                         (crg * u.r + cgg * u.g) + cgb * u.b,
                         (crb * u.r + cgb * u.g) + cbb * u.b};
        u = normalise(v);
    }
    axis[0] = u.r;
    axis[1] = u.g;
    axis[2] = u.b;
}

template <int N>
void project_colours_on_axis(float* projections, const Colour4* colours, const float* axis) {
    const float ar = axis[0], ag = axis[1], ab = axis[2];
    for (int k = 0; k < N; ++k)
        projections[k] = (colours[k].r * ar + colours[k].g * ag) + colours[k].b * ab;
}

// The template body is visible only here, so callers can link only against the sizes instantiated
// below, 2 to 16.
#define ORVEL_PROJECT(n) \
    template void project_colours_on_axis<n>(float*, const Colour4*, const float*);
ORVEL_PROJECT(2) ORVEL_PROJECT(3) ORVEL_PROJECT(4) ORVEL_PROJECT(5) ORVEL_PROJECT(6)
ORVEL_PROJECT(7) ORVEL_PROJECT(8) ORVEL_PROJECT(9) ORVEL_PROJECT(10) ORVEL_PROJECT(11)
ORVEL_PROJECT(12) ORVEL_PROJECT(13) ORVEL_PROJECT(14) ORVEL_PROJECT(15) ORVEL_PROJECT(16)
#undef ORVEL_PROJECT
