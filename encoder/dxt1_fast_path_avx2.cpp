// AVX2 forms of the endpoint search and index match (slots 12 and 11), eight
// pixels per vector; the same integer results as the portable forms.
#include "dxt1_fast_path.h"
#include "dxt1_fast_path_common.h"
#include "simd_reduce.h"

namespace {

// Fits two 5:6:5 endpoints to a 16-pixel colour block and picks a 2-bit palette index per pixel.
// The endpoint search gathers channel sums, means and covariances, iterates them to a principal
// axis, and takes the pixels with the largest and smallest projection as e0 and e1. It also leaves
// the sums and means in stats for the later refinement and solid-colour steps. The index match
// projects the same pixels on the line between two endpoints and compares them with three
// thresholds. Both load the colour planes with aligned loads, so each plane must sit on a 16-byte
// boundary.
__m128i load_plane(const uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

// Plane bytes as two vectors of 32-bit lanes: pixels 0..7 and 8..15.
struct Lanes8 {
    __m256i h[2];
    // The widening reads only the low eight bytes, so the byte shift by 8 brings pixels 8..15 down
    // for the second vector.
    explicit Lanes8(__m128i plane) : h{_mm256_cvtepu8_epi32(plane), _mm256_cvtepu8_epi32(_mm_srli_si128(plane, 8))} {}
};

// Projects eight pixels of half h on an axis. The products need 32-bit lanes: 255 * 512 is already
// 130560.
__m256i dot3(const Lanes8& r, const Lanes8& g, const Lanes8& b, int h, __m256i ar, __m256i ag, __m256i ab) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(r.h[h], ar), _mm256_mullo_epi32(g.h[h], ag)),
                            _mm256_mullo_epi32(b.h[h], ab));
}

// One bit per pixel, bit i for pixel i. The inputs must be comparison results, since movemask
// reads just the sign bit of each lane.
uint32_t mask_bits(__m256i lo, __m256i hi) {
    return uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(lo))) |
           uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(hi))) << 8;
}

int32_t hmax(__m256i v) {
    return reduce_max_epi32(_mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
int32_t hmin(__m256i v) {
    return reduce_min_epi32(_mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
int32_t hsum(__m256i v) {
    return reduce_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

}  // namespace

void optimize_dxt1_endpoints_avx2(const Planar_RGB_Block* block, uint64_t* e0, uint64_t* e1,
                                  Block_Colour_Stats* stats) {
    const __m128i plane[3] = {load_plane(block->r), load_plane(block->g), load_plane(block->b)};
    int32_t sum[3], mean[3], extent[3];
    __m256i d[3];
    // The mean rounds to nearest by adding half of 16: a sum of 104 gives 112 >> 4 = 7, a sum of
    // 100 gives 6.
    for (int c = 0; c < 3; ++c) {
        sum[c] = int32_t(reduce_add_epu8(plane[c]));
        mean[c] = (sum[c] + 8) >> 4;
        extent[c] = int32_t(reduce_max_epu8(plane[c]) - reduce_min_epu8(plane[c]));
        // Deviations lie in -255..255, so they need signed 16-bit lanes, which is also the form
        // the multiply-add below expects.
        d[c] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(plane[c]), _mm256_set1_epi16(int16_t(mean[c])));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(stats->word),
                       _mm256_setr_epi32(sum[0], sum[1], sum[2], 0, mean[0], mean[1], mean[2], 0));
    // madd adds neighbouring products into 32-bit lanes and hsum folds the eight lanes. The
    // largest total, 16 * 255 * 255 = 1040400, fits an int32 and converts to float exactly.
    const auto cov = [&d](int a, int b) { return hsum(_mm256_madd_epi16(d[a], d[b])); };
    float m6[6] = {float(cov(0, 0)) / 255.0f, float(cov(0, 1)) / 255.0f, float(cov(0, 2)) / 255.0f,
                   float(cov(1, 1)) / 255.0f, float(cov(1, 2)) / 255.0f, float(cov(2, 2)) / 255.0f};
    // The iteration starts from the channel ranges. A flat block has zero ranges and zero
    // covariances, so v stays zero and the axis falls back to the luma weights.
    float v[3] = {float(extent[0]), float(extent[1]), float(extent[2])};
    power_iterate(covariance_matrix(m6), v);
    int32_t axis[3];
    principal_axis_from_vector(v, axis);

    const Lanes8 r(plane[0]), g(plane[1]), b(plane[2]);
    const __m256i ar = _mm256_set1_epi32(axis[0]), ag = _mm256_set1_epi32(axis[1]), ab = _mm256_set1_epi32(axis[2]);
    const __m256i dot0 = dot3(r, g, b, 0, ar, ag, ab), dot1 = dot3(r, g, b, 1, ar, ag, ab);
    // The extremes are broadcast so that an equality test can find which pixels reached them.
    const __m256i hi = _mm256_set1_epi32(hmax(_mm256_max_epi32(dot0, dot1)));
    const __m256i lo = _mm256_set1_epi32(hmin(_mm256_min_epi32(dot0, dot1)));
    // At least one lane equals the maximum, so the mask is non-zero as __builtin_ctz requires. On
    // ties the lowest pixel wins: mask 0x0208 picks pixel 3, not 9.
    const int first_hi = __builtin_ctz(mask_bits(_mm256_cmpeq_epi32(dot0, hi), _mm256_cmpeq_epi32(dot1, hi)));
    const int first_lo = __builtin_ctz(mask_bits(_mm256_cmpeq_epi32(dot0, lo), _mm256_cmpeq_epi32(dot1, lo)));
    *e0 = pack_565_from_8_bits(block->r[first_hi], block->g[first_hi], block->b[first_hi]);
    *e1 = pack_565_from_8_bits(block->r[first_lo], block->g[first_lo], block->b[first_lo]);
}

void match_dxt1_block_indices_avx2(const Planar_RGB_Block* block, uint64_t e0, uint64_t e1,
                                   uint64_t* indices, const uint8_t* expand_565) {
    const Index_Thresholds t = index_thresholds(e0, e1, expand_565);
    const Lanes8 r(load_plane(block->r)), g(load_plane(block->g)), b(load_plane(block->b));
    const __m256i dr = _mm256_set1_epi32(t.d[0]), dg = _mm256_set1_epi32(t.d[1]), db = _mm256_set1_epi32(t.d[2]);
    // Code 4 [x < t32] + 2 [x < t13] + [x < t20] picks the index from a table.
    const __m256i table = _mm256_setr_epi32(0, 2, 0, 2, 3, 3, 1, 1);
    // Along the axis c0 - c1 the palette falls in the order 0, 2, 3, 1. With t20 = 500, t32 = 300
    // and t13 = 100, x = 400 has code 1 and index 2, x = 200 has code 5 and index 3, and x = 50
    // has code 7 and index 1. The tests are strict, so x = 500 stays on index 0.
    const __m256i t20 = _mm256_set1_epi32(t.t20), t32 = _mm256_set1_epi32(t.t32), t13 = _mm256_set1_epi32(t.t13);
    // Pixel i lands at bits 2i and 2i + 1 of the index word.
    const __m256i shifts[2] = {_mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14),
                               _mm256_setr_epi32(16, 18, 20, 22, 24, 26, 28, 30)};
    __m256i word = _mm256_setzero_si256();
    for (int h = 0; h < 2; ++h) {
        const __m256i x = dot3(r, g, b, h, dr, dg, db);
        // A true comparison is -1, so the shifted sum is the negated code: x = 200 above gives -4
        // - 1 = -5, and subtracting from zero restores 5.
        const __m256i code = _mm256_sub_epi32(
            _mm256_setzero_si256(),
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(_mm256_cmpgt_epi32(t32, x), 2),
                                              _mm256_slli_epi32(_mm256_cmpgt_epi32(t13, x), 1)),
                             _mm256_cmpgt_epi32(t20, x)));
        word = _mm256_or_si256(word, _mm256_sllv_epi32(_mm256_permutevar8x32_epi32(table, code), shifts[h]));
    }
    // The lanes hold disjoint bit pairs (lane j has pixels j and j + 8), so OR-folding 8 to 4 to 2
    // to 1 lanes merges them without loss.
    __m128i w = _mm_or_si128(_mm256_castsi256_si128(word), _mm256_extracti128_si256(word, 1));
    w = _mm_or_si128(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
    w = _mm_or_si128(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 3, 0, 1)));
    *indices = uint32_t(_mm_cvtsi128_si32(w));
}
