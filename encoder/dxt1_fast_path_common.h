// Scalar stages of the fast DXT1 path shared by its portable and vector
// forms. Internal to each unit that includes it, so that units built for
// different instruction sets never share a definition.
#pragma once

#include <cstdint>

#include "block_records.h"

namespace {

struct Covariance_Matrix {
    float m[3][3];
};

// The symmetric matrix from its entries rr, rg, rb, gg, gb, bb.
inline Covariance_Matrix covariance_matrix(const float c[6]) {
    return {{{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}}};
}

// Four steps of v <- M v without normalisation, each component summed as
// (R + G) + B in single precision.
inline void power_iterate(const Covariance_Matrix& m, float v[3]) {
    float r = v[0], g = v[1], b = v[2];
    const float rr = m.m[0][0], rg = m.m[0][1], rb = m.m[0][2], gg = m.m[1][1], gb = m.m[1][2], bb = m.m[2][2];
    for (int step = 0; step < 4; ++step) {
        const float nr = (rr * r + rg * g) + rb * b;
        const float ng = (rg * r + gg * g) + gb * b;
        const float nb = (rb * r + gb * g) + bb * b;
        r = nr;
        g = ng;
        b = nb;
    }
    v[0] = r;
    v[1] = g;
    v[2] = b;
}

// The integer axis: v scaled so that its largest component is about 512, or
// the luma weights when the iteration stayed small (flat or degenerate blocks).
inline void principal_axis_from_vector(const float v[3], int32_t axis[3]) {
    const float a0 = v[0] < 0 ? -v[0] : v[0], a1 = v[1] < 0 ? -v[1] : v[1], a2 = v[2] < 0 ? -v[2] : v[2];
    float m = a0 > a1 ? a0 : a1;
    m = a2 > m ? a2 : m;
    if (!(m >= 4.0f)) {
        axis[0] = 299;
        axis[1] = 587;
        axis[2] = 114;
        return;
    }
    const double s = 512.0 / double(m);
    for (int c = 0; c < 3; ++c) axis[c] = int32_t(double(v[c]) * s);
}

// c * 31 / 255 (c * 63 / 255 for green) rounded to nearest, packed 5:6:5.
inline uint64_t pack_565_from_8_bits(uint32_t r, uint32_t g, uint32_t b) {
    const uint32_t tr = r * 31 + 128, tg = g * 63 + 128, tb = b * 31 + 128;
    return uint64_t(((tr + (tr >> 8)) >> 8) << 11 | ((tg + (tg >> 8)) >> 8) << 5 | ((tb + (tb >> 8)) >> 8));
}

struct Index_Thresholds {
    int32_t d[3];  // endpoint axis c0 - c1
    int32_t t20, t32, t13;
};

inline Index_Thresholds index_thresholds(uint64_t e0, uint64_t e1, const uint8_t* expand) {
    const int32_t c0[3] = {expand[(e0 >> 11) & 31], expand[32 + ((e0 >> 5) & 63)], expand[e0 & 31]};
    const int32_t c1[3] = {expand[(e1 >> 11) & 31], expand[32 + ((e1 >> 5) & 63)], expand[e1 & 31]};
    Index_Thresholds t;
    int32_t c2[3], c3[3];
    for (int c = 0; c < 3; ++c) {
        c2[c] = int32_t(uint32_t(2 * c0[c] + c1[c]) * 0xAAABu >> 17);
        c3[c] = int32_t(uint32_t(c0[c] + 2 * c1[c]) * 0xAAABu >> 17);
        t.d[c] = c0[c] - c1[c];
    }
    const auto dot = [&](const int32_t* v) { return v[0] * t.d[0] + v[1] * t.d[1] + v[2] * t.d[2]; };
    const int32_t p0 = dot(c0), p1 = dot(c1), p2 = dot(c2), p3 = dot(c3);
    t.t20 = (p2 + p0) >> 1;
    t.t32 = (p3 + p2) >> 1;
    t.t13 = (p1 + p3) >> 1;
    return t;
}

struct Refine_Sums {
    int32_t first_numerator[3];   // sum(w X) Sbb - sum((3 - w) X) Sab
    int32_t second_numerator[3];  // sum((3 - w) X) Saa - sum(w X) Sab
    int32_t det;                  // Saa Sbb - Sab^2
};

// Least-squares terms of the two endpoints; weights in thirds of the first
// endpoint, the three square sums packed in one word per pixel.
inline Refine_Sums refine_sums(const Planar_RGB_Block* block, uint32_t indices,
                               const Block_Colour_Stats* stats) {
    static constexpr int32_t weight[4] = {3, 0, 2, 1};
    static constexpr uint32_t packed[4] = {9u << 16, 9u << 8, (4u << 16) | (1u << 8) | 2u,
                                           (1u << 16) | (4u << 8) | 2u};
    int32_t wx[3] = {};
    uint32_t p = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t k = (indices >> (2 * i)) & 3;
        wx[0] += weight[k] * block->r[i];
        wx[1] += weight[k] * block->g[i];
        wx[2] += weight[k] * block->b[i];
        p += packed[k];
    }
    const int32_t saa = int32_t(p >> 16), sbb = int32_t((p >> 8) & 255), sab = int32_t(p & 255);
    Refine_Sums s;
    for (int c = 0; c < 3; ++c) {
        const int32_t bx = 3 * int32_t(stats->word[STATS_SUM_R + c]) - wx[c];
        s.first_numerator[c] = wx[c] * sbb - bx * sab;
        s.second_numerator[c] = bx * saa - wx[c] * sab;
    }
    s.det = saa * sbb - sab * sab;
    return s;
}

// Truncation toward zero with a defined result for values no integer holds:
// not-a-number (the solve of a degenerate block) gives 0.
inline int32_t truncate_to_int(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return int32_t(x);
}

inline uint64_t pack_565_clamped(const int32_t c[3]) {
    const auto clamp = [](int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; };
    return uint64_t(clamp(c[0], 31) << 11 | clamp(c[1], 63) << 5 | clamp(c[2], 31));
}

}  // namespace
