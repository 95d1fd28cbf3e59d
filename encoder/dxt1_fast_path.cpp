// The fast DXT1 colour path, portable forms.
#include "dxt1_fast_path.h"

#include <initializer_list>

#include "dxt1_fast_path_common.h"

namespace {

// Works on a block split into separate R, G and B planes, in stages that feed each other. The
// fetch fills the planes and reports either a solid flag or the largest channel range. The
// optimizer picks the two pixels farthest apart along the principal axis as 565 endpoints, the
// matcher gives each pixel a two-bit index between them, and the refinement computes new endpoints
// from those indices. The refinement also takes the channel statistics that the optimizer writes,
// so the optimizer has to run first on the same block.
template <bool Solid_Flag>
void fetch_planar(Planar_RGB_Block* block, const uint8_t* plane0, int64_t stride0, uint64_t* result) {
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = plane0 + r * stride0;
        for (int c = 0; c < 4; ++c) {
            // Source pixels are stored B, G, R; the fourth byte is not read, so it affects neither
            // the solid flag nor the range.
            block->b[4 * r + c] = row[4 * c + 0];
            block->g[4 * r + c] = row[4 * c + 1];
            block->r[4 * r + c] = row[4 * c + 2];
        }
    }
    if constexpr (Solid_Flag) {
        uint64_t solid = 1;
        for (int i = 1; i < 16; ++i)
            if (block->r[i] != block->r[0] || block->g[i] != block->g[0] || block->b[i] != block->b[0]) {
                solid = 0;
                break;
            }
        *result = solid;
    } else {
        // The result is the widest single channel, not a sum: spans of 3, 14 and 9 give 14.
        uint32_t range = 0;
        for (const uint8_t* ch : {block->r, block->g, block->b}) {
            uint32_t lo = 255, hi = 0;
            for (int i = 0; i < 16; ++i) {
                lo = ch[i] < lo ? ch[i] : lo;
                hi = ch[i] > hi ? ch[i] : hi;
            }
            range = hi - lo > range ? hi - lo : range;
        }
        *result = range;
    }
}

}  // namespace

// Six-bit entries start at offset 32. Copying the top bits into the low ones makes the ends exact:
// E5(31) is 248 | 7 = 255, and E5(16) is 128 | 4 = 132.
const uint8_t Expand_565_Table[96] = {
#define E5(v) uint8_t(((v) << 3) | ((v) >> 2))
#define E6(v) uint8_t(((v) << 2) | ((v) >> 4))
    E5(0), E5(1), E5(2), E5(3), E5(4), E5(5), E5(6), E5(7), E5(8), E5(9), E5(10), E5(11), E5(12),
    E5(13), E5(14), E5(15), E5(16), E5(17), E5(18), E5(19), E5(20), E5(21), E5(22), E5(23), E5(24),
    E5(25), E5(26), E5(27), E5(28), E5(29), E5(30), E5(31),
    E6(0), E6(1), E6(2), E6(3), E6(4), E6(5), E6(6), E6(7), E6(8), E6(9), E6(10), E6(11), E6(12),
    E6(13), E6(14), E6(15), E6(16), E6(17), E6(18), E6(19), E6(20), E6(21), E6(22), E6(23), E6(24),
    E6(25), E6(26), E6(27), E6(28), E6(29), E6(30), E6(31), E6(32), E6(33), E6(34), E6(35), E6(36),
    E6(37), E6(38), E6(39), E6(40), E6(41), E6(42), E6(43), E6(44), E6(45), E6(46), E6(47), E6(48),
    E6(49), E6(50), E6(51), E6(52), E6(53), E6(54), E6(55), E6(56), E6(57), E6(58), E6(59), E6(60),
    E6(61), E6(62), E6(63),
#undef E5
#undef E6
};

void fetch_block_planar_rgb_basic(Planar_RGB_Block* block, const uint8_t* plane0, const uint8_t*,
                                  const uint8_t*, int64_t stride0, int64_t, int64_t, uint64_t* solid) {
    fetch_planar<true>(block, plane0, stride0, solid);
}

void fetch_block_planar_rgb(Planar_RGB_Block* block, const uint8_t* plane0, const uint8_t*,
                            const uint8_t*, int64_t stride0, int64_t, int64_t, uint64_t* range) {
    fetch_planar<false>(block, plane0, stride0, range);
}

// Finds the dominant colour direction by power iteration on the covariance matrix, then projects
// the pixels on it. The endpoints are actual pixels of the block, reduced to 565.
void optimize_dxt1_endpoints(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                             Block_Colour_Stats* stats) {
    const uint8_t* ch[3] = {block->r, block->g, block->b};
    int32_t sum[3], mean[3], lo[3], hi[3];
    for (int c = 0; c < 3; ++c) {
        sum[c] = 0;
        lo[c] = 255;
        hi[c] = 0;
        for (int i = 0; i < 16; ++i) {
            const int32_t v = ch[c][i];
            sum[c] += v;
            lo[c] = v < lo[c] ? v : lo[c];
            hi[c] = v > hi[c] ? v : hi[c];
        }
        // Rounds to nearest: a sum of 104 (6.5 per pixel) gives 112 >> 4 = 7.
        mean[c] = (sum[c] + 8) >> 4;
        stats->word[STATS_SUM_R + c] = uint32_t(sum[c]);
        stats->word[STATS_MEAN_R + c] = uint32_t(mean[c]);
    }
    // Covariance, in the order rr, rg, rb, gg, gb, bb.
    int32_t cov[6] = {};
    // Each deviation lies within -255..255, so an entry stays within 16 * 65025 = 1040400, which
    // fits 32 bits and converts to float exactly.
    for (int i = 0; i < 16; ++i) {
        const int32_t dr = block->r[i] - mean[0], dg = block->g[i] - mean[1], db = block->b[i] - mean[2];
        cov[0] += dr * dr;
        cov[1] += dr * dg;
        cov[2] += dr * db;
        cov[3] += dg * dg;
        cov[4] += dg * db;
        cov[5] += db * db;
    }
    float m6[6];
    for (int k = 0; k < 6; ++k) m6[k] = float(cov[k]) / 255.0f;
    const Covariance_Matrix m = covariance_matrix(m6);
    // The channel extents are the starting vector. They carry no sign, so opposing channels are
    // told apart only through the covariance.
    float v[3] = {float(hi[0] - lo[0]), float(hi[1] - lo[1]), float(hi[2] - lo[2])};
    power_iterate(m, v);
    int32_t axis[3];
    principal_axis_from_vector(v, axis);

    // The first pixel of the greatest and of the least dot product.
    int best_hi = 0, best_lo = 0;
    // Both searches start at pixel 0 and compare strictly, so a tie keeps the earlier pixel. If
    // all dot products are equal, both endpoints come from pixel 0.
    int32_t dot_hi = block->r[0] * axis[0] + block->g[0] * axis[1] + block->b[0] * axis[2];
    int32_t dot_lo = dot_hi;
    for (int i = 1; i < 16; ++i) {
        const int32_t dot = block->r[i] * axis[0] + block->g[i] * axis[1] + block->b[i] * axis[2];
        if (dot > dot_hi) dot_hi = dot, best_hi = i;
        if (dot < dot_lo) dot_lo = dot, best_lo = i;
    }
    *e0 = pack_565_from_8_bits(block->r[best_hi], block->g[best_hi], block->b[best_hi]);
    *e1 = pack_565_from_8_bits(block->r[best_lo], block->g[best_lo], block->b[best_lo]);
}

void match_dxt1_block_indices(const Planar_RGB_Block* block, uint64_t e0, uint64_t e1,
                              uint64_t* indices, const uint8_t* expand) {
    const Index_Thresholds t = index_thresholds(e0, e1, expand);
    uint32_t word = 0;
    for (int i = 0; i < 16; ++i) {
        const int32_t x = block->r[i] * t.d[0] + block->g[i] * t.d[1] + block->b[i] * t.d[2];
        // The tests run from the e0 end to the e1 end, giving 0, 2, 3, 1, because DXT1 numbers the
        // endpoints 0 and 1 and the two blends 2 and 3. A value equal to a threshold goes to the
        // e0 side.
        const uint32_t index = x >= t.t20 ? 0 : x >= t.t32 ? 2 : x >= t.t13 ? 3 : 1;
        // Pixel 0 takes the lowest two bits; index 3 at pixel 5 sets bits 10 and 11.
        word |= index << (2 * i);
    }
    *indices = word;
}

void refine_dxt1_endpoints(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                           uint64_t indices, const Block_Colour_Stats* stats) {
    const Refine_Sums s = refine_sums(block, uint32_t(indices), stats);
    const float f = 0.3647059f / float(s.det);
    // Green has six bits, so its scale runs to 63 instead of 31. Multiplying before dividing can
    // differ in the last bit from a precomputed 63/31.
    const float f_green = (63.0f * f) / 31.0f;
    const float factor[3] = {f, f_green, f};
    int32_t first[3], second[3];
    for (int c = 0; c < 3; ++c) {
        // Adding 0.5 before truncation rounds positive values to nearest, so 12.6 becomes 13.
        // Results outside the component range are left to the clamping pack below.
        first[c] = truncate_to_int(float(s.first_numerator[c]) * factor[c] + 0.5f);
        second[c] = truncate_to_int(float(s.second_numerator[c]) * factor[c] + 0.5f);
    }
    *e0 = pack_565_clamped(first);
    *e1 = pack_565_clamped(second);
}
