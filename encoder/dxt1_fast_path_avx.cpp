// AVX forms of the fast DXT1 path (slots 9 to 13). The integer stages give
// exactly the portable results; the refinement takes the green factor as
// f * 63/31.
#include "dxt1_fast_path.h"
#include "dxt1_refine_vector.h"

namespace {

// Runs the fast DXT1 stages on whole 16-byte vectors. The fetches transpose four BGRA rows into R,
// G and B planes, and the later stages load those planes again, widen them and replace the
// per-pixel branches with comparison masks. A mask is packed to one bit per pixel, from which the
// first extreme pixel or the two-bit indices are read. Planes and statistics are accessed with
// aligned loads and stores, so their records must keep 16-byte alignment. The statistics written
// by the endpoint search go on to the refinement.
void fetch_planes(Planar_RGB_Block* block, const uint8_t* plane0, int64_t stride0, __m128i& b,
                  __m128i& g, __m128i& r) {
    __m128i a;
    transpose_bgra_rows(load_row(plane0), load_row(plane0 + stride0), load_row(plane0 + 2 * stride0),
                        load_row(plane0 + 3 * stride0), b, g, r, a);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->r), r);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->g), g);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->b), b);
}

// The pointer must be 16-byte aligned, as an aligned load faults on other addresses; the record's
// planes meet this because each is 16 bytes long.
__m128i load_plane(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Plane bytes as four vectors of 32-bit lanes, pixels 4q .. 4q + 3 in vector q.
struct Lanes {
    __m128i q[4];
    // The widening reads only the low four bytes, so each shift first brings the next four pixels
    // down.
    explicit Lanes(__m128i plane)
        : q{_mm_cvtepu8_epi32(plane), _mm_cvtepu8_epi32(_mm_srli_si128(plane, 4)),
            _mm_cvtepu8_epi32(_mm_srli_si128(plane, 8)), _mm_cvtepu8_epi32(_mm_srli_si128(plane, 12))} {}
};

// Bit i of the result: lane i of the 16 comparison masks.
uint32_t mask_bits(const __m128i m[4]) {
    // Signed saturation keeps the masks intact, as -1 stays -1 and 0 stays 0 through both packs.
    // The packs also keep the lane order: a mask set only in lane 1 of m[2] gives bit 9.
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(_mm_packs_epi32(m[0], m[1]), _mm_packs_epi32(m[2], m[3]))));
}

// Sums the products of two channels' deviations over all 16 pixels. The multiply-add already
// widens to 32 bits: a pair of products reaches at most 2 * 65025 = 130050, so 16-bit deviations
// do not overflow.
int32_t covariance(__m128i d_lo_a, __m128i d_hi_a, __m128i d_lo_b, __m128i d_hi_b) {
    return reduce_add_epi32(_mm_add_epi32(_mm_madd_epi16(d_lo_a, d_lo_b), _mm_madd_epi16(d_hi_a, d_hi_b)));
}

}  // namespace

void fetch_block_planar_rgb_basic_avx(Planar_RGB_Block* block, const uint8_t* plane0, const uint8_t*,
                                      const uint8_t*, int64_t stride0, int64_t, int64_t, uint64_t* solid) {
    // Clears the fourth byte of each pixel, so that pixels differing only there still count as one
    // colour.
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i r0 = _mm_and_si128(load_row(plane0), colour), r1 = _mm_and_si128(load_row(plane0 + stride0), colour);
    const __m128i r2 = _mm_and_si128(load_row(plane0 + 2 * stride0), colour);
    const __m128i r3 = _mm_and_si128(load_row(plane0 + 3 * stride0), colour);
    const __m128i first = _mm_shuffle_epi32(r0, 0);
    // Every pixel is compared with pixel 0 as a whole 32-bit value. Only if all 16 match are all
    // 16 mask bytes set, which gives 0xFFFF below.
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(r0, first), _mm_cmpeq_epi32(r1, first)),
                                       _mm_and_si128(_mm_cmpeq_epi32(r2, first), _mm_cmpeq_epi32(r3, first)));
    *solid = _mm_movemask_epi8(same) == 0xFFFF ? 1 : 0;
    __m128i b, g, r, a;
    // The rows are already masked, so the fourth plane is all zero and is dropped.
    transpose_bgra_rows(r0, r1, r2, r3, b, g, r, a);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->r), r);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->g), g);
    _mm_store_si128(reinterpret_cast<__m128i*>(block->b), b);
}

void fetch_block_planar_rgb_avx(Planar_RGB_Block* block, const uint8_t* plane0, const uint8_t*,
                                const uint8_t*, int64_t stride0, int64_t, int64_t, uint64_t* range) {
    __m128i b, g, r;
    fetch_planes(block, plane0, stride0, b, g, r);
    // Minimum and maximum are taken from the registers the fetch returned, so the planes just
    // stored need not be loaded again.
    const uint32_t rr = reduce_max_epu8(r) - reduce_min_epu8(r);
    const uint32_t rg = reduce_max_epu8(g) - reduce_min_epu8(g);
    const uint32_t rb = reduce_max_epu8(b) - reduce_min_epu8(b);
    uint32_t m = rr > rg ? rr : rg;
    *range = rb > m ? rb : m;
}

void optimize_dxt1_endpoints_avx(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                                 Block_Colour_Stats* stats) {
    const __m128i plane[3] = {load_plane(block->r), load_plane(block->g), load_plane(block->b)};
    int32_t sum[3], mean[3], extent[3];
    __m128i d_lo[3], d_hi[3];
    for (int c = 0; c < 3; ++c) {
        sum[c] = int32_t(reduce_add_epu8(plane[c]));
        // The rounding must equal that of the portable form, since every deviation and so the
        // chosen axis depends on this mean.
        mean[c] = (sum[c] + 8) >> 4;
        extent[c] = int32_t(reduce_max_epu8(plane[c]) - reduce_min_epu8(plane[c]));
        const __m128i m = _mm_set1_epi16(int16_t(mean[c]));
        // Bytes are widened to 16 bits before the subtraction because deviations can be negative;
        // d_lo holds pixels 0 to 7 and d_hi pixels 8 to 15.
        d_lo[c] = _mm_sub_epi16(_mm_cvtepu8_epi16(plane[c]), m);
        d_hi[c] = _mm_sub_epi16(_mm_cvtepu8_epi16(_mm_srli_si128(plane[c], 8)), m);
    }
    // Each store covers four words, so words 3 and 7 are written as zero.
    _mm_store_si128(reinterpret_cast<__m128i*>(stats->word), _mm_setr_epi32(sum[0], sum[1], sum[2], 0));
    _mm_store_si128(reinterpret_cast<__m128i*>(stats->word + 4), _mm_setr_epi32(mean[0], mean[1], mean[2], 0));

    // The order is rr, rg, rb, gg, gb, bb, as in the portable form, because covariance_matrix
    // takes the entries by position.
    const int32_t cov[6] = {
        covariance(d_lo[0], d_hi[0], d_lo[0], d_hi[0]), covariance(d_lo[0], d_hi[0], d_lo[1], d_hi[1]),
        covariance(d_lo[0], d_hi[0], d_lo[2], d_hi[2]), covariance(d_lo[1], d_hi[1], d_lo[1], d_hi[1]),
        covariance(d_lo[1], d_hi[1], d_lo[2], d_hi[2]), covariance(d_lo[2], d_hi[2], d_lo[2], d_hi[2]),
    };
    float m6[6];
    for (int k = 0; k < 6; ++k) m6[k] = float(cov[k]) / 255.0f;
    float v[3] = {float(extent[0]), float(extent[1]), float(extent[2])};
    power_iterate(covariance_matrix(m6), v);
    int32_t axis[3];
    principal_axis_from_vector(v, axis);

    const Lanes r(plane[0]), g(plane[1]), b(plane[2]);
    const __m128i ar = _mm_set1_epi32(axis[0]), ag = _mm_set1_epi32(axis[1]), ab = _mm_set1_epi32(axis[2]);
    __m128i dot[4];
    for (int q = 0; q < 4; ++q)
        dot[q] = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r.q[q], ar), _mm_mullo_epi32(g.q[q], ag)),
                               _mm_mullo_epi32(b.q[q], ab));
    // The extreme is reduced to one number and spread over all lanes again, so the comparison
    // below marks every pixel that reaches it.
    const __m128i hi = _mm_set1_epi32(reduce_max_epi32(_mm_max_epi32(_mm_max_epi32(dot[0], dot[1]), _mm_max_epi32(dot[2], dot[3]))));
    const __m128i lo = _mm_set1_epi32(reduce_min_epi32(_mm_min_epi32(_mm_min_epi32(dot[0], dot[1]), _mm_min_epi32(dot[2], dot[3]))));
    __m128i at_hi[4], at_lo[4];
    for (int q = 0; q < 4; ++q) {
        at_hi[q] = _mm_cmpeq_epi32(dot[q], hi);
        at_lo[q] = _mm_cmpeq_epi32(dot[q], lo);
    }
    // The lowest set bit is the first pixel in block order, which matches the strict comparisons
    // of the portable loop: a mask of 0x0120 gives pixel 5. The masks cannot be zero, for which
    // the count would be undefined, because both extremes were taken from these same dot products.
    const int first_hi = __builtin_ctz(mask_bits(at_hi)), first_lo = __builtin_ctz(mask_bits(at_lo));
    *e0 = pack_565_from_8_bits(block->r[first_hi], block->g[first_hi], block->b[first_hi]);
    *e1 = pack_565_from_8_bits(block->r[first_lo], block->g[first_lo], block->b[first_lo]);
}

// Builds the two index bits separately instead of choosing an index per pixel. The low bit is set
// below t32, which covers indices 3 and 1; the high bit is set below t20 but not below t13, which
// covers 2 and 3.
void match_dxt1_block_indices_avx(const Planar_RGB_Block* block, uint64_t e0, uint64_t e1,
                                  uint64_t* indices, const uint8_t* expand_565) {
    const Index_Thresholds t = index_thresholds(e0, e1, expand_565);
    const Lanes r(load_plane(block->r)), g(load_plane(block->g)), b(load_plane(block->b));
    const __m128i dr = _mm_set1_epi32(t.d[0]), dg = _mm_set1_epi32(t.d[1]), db = _mm_set1_epi32(t.d[2]);
    const __m128i t20 = _mm_set1_epi32(t.t20), t32 = _mm_set1_epi32(t.t32), t13 = _mm_set1_epi32(t.t13);
    __m128i below20[4], below32[4], below13[4];
    for (int q = 0; q < 4; ++q) {
        const __m128i x = _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r.q[q], dr), _mm_mullo_epi32(g.q[q], dg)),
                                        _mm_mullo_epi32(b.q[q], db));
        // The comparison is strict with the threshold on the left, so a pixel exactly on a
        // threshold is not below it, just as with >= in the portable form.
        below20[q] = _mm_cmpgt_epi32(t20, x);
        below32[q] = _mm_cmpgt_epi32(t32, x);
        below13[q] = _mm_cmpgt_epi32(t13, x);
    }
    // Index 0 above t20, 2 between t32 and t20, 3 between t13 and t32, 1 below t13.
    const uint32_t m20 = mask_bits(below20), m32 = mask_bits(below32), m13 = mask_bits(below13);
    *indices = spread_bits(m32) | spread_bits(m20 & ~m13) << 1;
}

// The indices and statistics must belong to this same block, as left by the match and the endpoint
// search.
void refine_dxt1_endpoints_avx(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                               uint64_t indices, const Block_Colour_Stats* stats) {
    refine_dxt1_endpoints_vector<false>(block, e0, e1, indices, stats);
}
