// The partition search against a brute-force reference: every cut of the
// ordered colours scored straight from its clusters by the least-squares
// error, in the typed call order (head, a, b, c, tail, cut_order_cases.h),
// the first of equal errors kept. The search must give the same cut, endpoints and error, bit
// for bit.
#include <gtest/gtest.h>

#include "cluster_fit_test_util.h"
#include "colour_set.h"
#include "cut_order_cases.h"
#include "dxt1_block_writer.h"
#include "partition_tables.h"
#include "test_images.h"

namespace {

// One block in the form the search receives it. map takes a pixel to its colour number,
// order.index takes a position along the axis to a colour number, and ordered holds the weighted
// colours by position. With n below 2, ordered is left unfilled.
struct Ordered_Block {
    uint32_t n = 0;
    Colour_Set_Map map;
    Colour_Order order;
    Ordered_Weighted_Colours ordered;
};

// The stages before the search, through the portable kernel slots.
Ordered_Block order_block(const uint8_t* pixels, int64_t stride) {
    const Cluster_Kernel_Entry* k = portable_kernels();
    Ordered_Block b;
    Colour_Set_Colours colours;
    uint64_t n = 0;
    collect_block_colours(colours.colour, &n, b.map.map, pixels, pixels, pixels, stride, stride, stride);
    b.n = uint32_t(n);
    alignas(32) float weights[16] = {};
    // A colour's weight is looked up by its pixel count less one, so a colour seen once reads
    // entry 0. Entries from n on stay 0.
    for (uint32_t c = 0; c < b.n; ++c) weights[c] = Cluster_Fit_Weight_Table[b.map.count[c] - 1];
    for (int x = 0; x < 16; ++x) b.order.index[x] = uint8_t(x);
    // Fewer than two colours leave no cut to search, so the axis, projection and sort are skipped
    // and order stays the identity.
    if (b.n < 2) return b;
    alignas(16) float axis[4];
    alignas(32) float projections[16];
    // Kernel slots are numbered by colour count from a base, so the slot must match n. The three
    // stages feed one another: axis, projections, then the sorted order.
    cluster_kernel<Principal_Axis_Fn>(k, CF_SLOT_PRINCIPAL_AXIS_BASE + b.n)(axis, colours.colour, weights);
    cluster_kernel<Project_On_Axis_Fn>(k, CF_SLOT_PROJECT_BASE + b.n)(projections, colours.colour, axis);
    cluster_kernel<Argsort_Projections_Fn>(k, CF_SLOT_ARGSORT_BASE + b.n)(projections, b.order.index);
    for (uint32_t p = 0; p < b.n; ++p) {
        const Colour4& c = colours.colour[b.order.index[p]];
        // Sixteen colours in sixteen pixels means one pixel each, so the weights are equal and 1.0
        // stands for them. Weight sums then become plain counts, which the n == 16 branches of
        // reference_search rely on.
        const float w = b.n == 16 ? 1.0f : weights[b.order.index[p]];
        // The fourth component carries the weight itself, so summing a cluster gives its weighted
        // colour and its total weight together.
        b.ordered.colour[p] = {w * c.r, w * c.g, w * c.b, w};
    }
    return b;
}

struct Reference_Result {
    float start[3], end[3], error;
    int i, j, k;
};

// Clamps to 0..1 and rounds to the nearest step of 1/grid. With grid 31, 0.4 becomes trunc(12.4 +
// 0.5) = 12, so 12/31. The last step multiplies by the reciprocal; a division could round
// differently and break the bit comparison.
float snap(float x, float grid) {
    x = x > 0.0f ? x : 0.0f;  // also takes a not-a-number to 0
    x = x < 1.0f ? x : 1.0f;
    return std::trunc(x * grid + 0.49999997f) * (1.0f / grid);
}

// Fits two endpoints a and b to a cut whose clusters [0, i), [i, j), [j, k) and [k, n) take a, (2a
// + b)/3, (a + 2b)/3 and b. Float results depend on the order of operations, so the grouping of
// terms below is part of the expected answer.
Reference_Result reference_search(const Ordered_Block& b) {
    const int n = int(b.n);
    const Colour4* x = b.ordered.colour;
    const float grid[3] = {31.0f, 63.0f, 31.0f};
    // The colour lanes are scaled by the endpoint's share, 1/3 or 2/3. The weight lane is scaled
    // by the square of that share, as the least-squares equations need.
    const float scale1[4] = {1.0f / 3, 1.0f / 3, 1.0f / 3, 1.0f / 9};
    const float scale2[4] = {2.0f / 3, 2.0f / 3, 2.0f / 3, 4.0f / 9};
    // Members of the cluster [s, e), summed left to right; an empty one is 0.
    const auto member = [&](int s, int e, const float* scale, float* out) {
        for (int lane = 0; lane < 4; ++lane) out[lane] = 0.0f;
        for (int p = s; p < e; ++p) {
            const float v[4] = {x[p].r, x[p].g, x[p].b, x[p].w};
            for (int lane = 0; lane < 4; ++lane) {
                // Scales a member before adding it; scaling the finished sum could round
                // differently.
                const float t = scale ? v[lane] * scale[lane] : v[lane];
                out[lane] = p == s ? t : out[lane] + t;
            }
        }
    };

    const std::vector<Cut3> cuts = typed_cut_order(n).all();

    // These starting values equal the ones search_matches_reference gives the search, so both
    // sides would still agree if no cut beat the maximum error.
    Reference_Result best{{0, 0, 0}, {0, 0, 0}, std::numeric_limits<float>::max(), 0, 0, 1};
    for (const auto& [i, j, k] : cuts) {
        float a[3], bb[3], e[3];
        float s0[4], s3[4];
        member(0, i, nullptr, s0);
        member(k, n, nullptr, s3);
        // With two colours the cut (1, 1, 1) takes the general branch instead, where the same
        // endpoints come from different arithmetic.
        if (n >= 3 && i == j && j == k) {
            // Two clusters: the endpoints are the cluster means.
            for (int c = 0; c < 3; ++c) {
                a[c] = n == 16 ? s0[c] * (1.0f / float(i)) : s0[c] / s0[3];
                bb[c] = n == 16 ? s3[c] * (1.0f / float(16 - i)) : s3[c] / s3[3];
                a[c] = snap(a[c], grid[c]);
                bb[c] = snap(bb[c], grid[c]);
                // The squared error without the sum of w * x * x, which is the same for every cut
                // and cannot change the winner. The result can therefore be negative.
                const float t = -(a[c] * s0[c]) - s3[c] * bb[c];
                e[c] = (t + t) + ((a[c] * a[c]) * s0[3] + (bb[c] * bb[c]) * s3[3]);
            }
        } else {
            float t1[4], t2[4], u1[4], u2[4], alphax[4], betax[4];
            member(i, j, scale1, t1);
            member(i, j, scale2, t2);
            member(j, k, scale1, u1);
            member(j, k, scale2, u2);
            for (int lane = 0; lane < 4; ++lane) {
                // Lane 3 yields alpha2 and beta2. With four members of weight 1 in each cluster,
                // alpha2 = 4 + 4 * 4/9 + 4 * 1/9 = 56/9.
                alphax[lane] = s0[lane] + (t2[lane] + u1[lane]);
                betax[lane] = s3[lane] + (u2[lane] + t1[lane]);
            }
            float alphabeta = 0.0f;
            for (int p = i; p < k; ++p)
                alphabeta = p == i ? x[p].w * (2.0f / 9) : alphabeta + x[p].w * (2.0f / 9);
            // A middle member adds 1/3 * 2/3 = 2/9 of its weight. With unit weights this is a
            // count, so i = 4 and k = 12 give 16/9 with a single rounding in place of a running
            // sum.
            if (n == 16) alphabeta = float(2 * (k - i)) / 9.0f;
            const float alpha2 = alphax[3], beta2 = betax[3];
            // The inverse determinant of the 2 by 2 system. The determinant would be zero if one
            // cluster held all the colours, so such a cut must not reach this point.
            const float factor = n == 16 ? exact_factor(i, j - i, k - j, 16 - k)
                                         : 1.0f / (alpha2 * beta2 - alphabeta * alphabeta);
            for (int c = 0; c < 3; ++c) {
                // Solves for the endpoints by Cramer's rule, then snaps them. The error is taken
                // from the snapped values, so a cut is judged by what the grid can hold.
                a[c] = snap((alphax[c] * beta2 - betax[c] * alphabeta) * factor, grid[c]);
                bb[c] = snap((betax[c] * alpha2 - alphax[c] * alphabeta) * factor, grid[c]);
                const float t = ((a[c] * bb[c]) * alphabeta - alphax[c] * a[c]) - betax[c] * bb[c];
                e[c] = (t + t) + ((a[c] * a[c]) * alpha2 + (bb[c] * bb[c]) * beta2);
            }
        }
        const float error = (e[0] + e[1]) + e[2];
        // The strict comparison keeps the earlier of equal errors, and a not-a-number error never
        // wins.
        if (best.error > error) best = {{a[0], a[1], a[2]}, {bb[0], bb[1], bb[2]}, error, i, j, k};
    }
    return best;
}

// Turns the run-time n into a template argument: the fold compares n with I + 2, which runs over
// 2..16 for the caller's fifteen indices. Another n calls nothing and leaves best and code
// untouched.
template <size_t... I>
void run_search(uint32_t n, const Colour4* ordered, Cluster_Fit_Best* best, Split_Code* code,
                std::index_sequence<I...>) {
    ((n == I + 2 ? cluster_fit_colours<I + 2>(ordered, best, code, portable_kernels()) : void()), ...);
}

// Compares the search with the reference on one block; returns false on a
// difference (reported).
bool search_matches_reference(const uint8_t* pixels, int64_t stride, const std::string& where) {
    const Ordered_Block b = order_block(pixels, stride);
    if (b.n < 2) return true;
    Cluster_Fit_Best best;
    best.start = best.end = {0, 0, 0, 0};
    best.error = std::numeric_limits<float>::max();
    Split_Code code{0, 0, 1};
    run_search(b.n, b.ordered.colour, &best, &code, std::make_index_sequence<15>());
    const Reference_Result r = reference_search(b);
    // Bit patterns are compared, so 0.0 against -0.0 counts as a difference.
    const bool same = code.i == r.i && code.j == r.j && code.k == r.k &&
                      float_bits(best.error) == float_bits(r.error) &&
                      float_bits(best.start.r) == float_bits(r.start[0]) &&
                      float_bits(best.start.g) == float_bits(r.start[1]) &&
                      float_bits(best.start.b) == float_bits(r.start[2]) &&
                      float_bits(best.end.r) == float_bits(r.end[0]) &&
                      float_bits(best.end.g) == float_bits(r.end[1]) &&
                      float_bits(best.end.b) == float_bits(r.end[2]);
    EXPECT_TRUE(same) << where << ", n = " << b.n << ": search (" << int(code.i) << ", " << int(code.j)
                      << ", " << int(code.k) << ") error " << best.error << ", reference (" << r.i << ", "
                      << r.j << ", " << r.k << ") error " << r.error;
    if (!same) return false;

    // The whole block: the reference cut as indices, through the writer.
    uint8_t colour_index[16] = {};
    // DXT1 index values do not follow the axis: 0 and 1 are the endpoints, 2 and 3 the points one
    // third and two thirds of the way between. For six colours and the cut (2, 3, 5), the
    // positions get 0, 0, 2, 3, 3, 1.
    for (uint32_t p = 0; p < b.n; ++p)
        colour_index[b.order.index[p]] = int(p) < r.i ? 0 : int(p) < r.j ? 2 : int(p) < r.k ? 3 : 1;
    uint8_t pixel_index[16];
    for (int p = 0; p < 16; ++p) pixel_index[p] = colour_index[b.map.map[p]];
    const Colour4 endpoints[2] = {{r.start[0], r.start[1], r.start[2], 0}, {r.end[0], r.end[1], r.end[2], 0}};
    uint8_t expected[8], got[8];
    write_dxt1_block_from_float_endpoints(endpoints, pixel_index, expected);
    // The encoder starts again from the raw pixels, so its own path to the block is compared, not
    // just the search call above.
    cluster_fit_colour_block(got, pixels, pixels, pixels, stride, stride, stride, portable_kernels());
    EXPECT_EQ(std::memcmp(expected, got, 8), 0) << where << ": block bytes";
    return std::memcmp(expected, got, 8) == 0;
}

}  // namespace

TEST(PartitionSearch, RandomBlocksOfEveryColourCount) {
    std::mt19937 rng(2024);
    for (int n = 1; n <= 16; ++n) {
        for (int trial = 0; trial < 150; ++trial) {
            // Wide, narrow and tight colour ranges; tight ones give near ties.
            const int spread = trial % 3 == 0 ? 255 : trial % 3 == 1 ? 24 : 4;
            // The spread is raised to at least n: a tight range of 4 becomes 16 for sixteen
            // colours.
            const Pixel_Block block = random_block(rng, n, std::max(spread, n));
            ASSERT_TRUE(search_matches_reference(block.bgra, 16, "random block " + std::to_string(trial)));
        }
    }
}

TEST(PartitionSearch, StructuredBlocks) {
    // Greys, pure primaries, two-level and symmetric blocks: exact ties and
    // the not-a-number axis of pure red and green.
    std::vector<std::array<Rgb, 16>> blocks;
    std::array<Rgb, 16> p{};
    for (int x = 0; x < 16; ++x) p[x] = {uint8_t(17 * x), uint8_t(17 * x), uint8_t(17 * x)};
    blocks.push_back(p);
    for (int x = 0; x < 16; ++x) p[x] = x % 2 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    blocks.push_back(p);
    for (int x = 0; x < 16; ++x) p[x] = x < 5 ? Rgb{255, 0, 0} : Rgb{0, 255, 0};
    blocks.push_back(p);
    for (int x = 0; x < 16; ++x) p[x] = x % 4 == 0 ? Rgb{0, 0, 0} : Rgb{255, 255, 255};
    blocks.push_back(p);
    // Red jumps from 56 to 199 between the eighth and ninth pixel while blue climbs evenly, giving
    // two separated groups.
    for (int x = 0; x < 16; ++x) p[x] = {uint8_t(x < 8 ? 8 * x : 255 - 8 * (15 - x)), 0, uint8_t(16 * x)};
    blocks.push_back(p);
    // The low three bits of x pick a corner of a cube, so eight colours appear twice each.
    for (int x = 0; x < 16; ++x) p[x] = {uint8_t(x & 1 ? 200 : 10), uint8_t(x & 2 ? 200 : 10), uint8_t(x & 4 ? 200 : 10)};
    blocks.push_back(p);
    // Neighbouring greys one level apart for each colour count. The weights are uneven where n
    // does not divide 16: n = 3 uses level 0 six times and levels 1 and 2 five times.
    for (int n = 2; n <= 16; ++n) {
        for (int x = 0; x < 16; ++x) p[x] = {uint8_t(x % n), uint8_t(x % n), uint8_t(x % n)};
        blocks.push_back(p);
    }
    for (size_t x = 0; x < blocks.size(); ++x) {
        const Pixel_Block block = block_of(blocks[x]);
        EXPECT_TRUE(search_matches_reference(block.bgra, 16, "structured block " + std::to_string(x)));
    }
}

TEST(PartitionSearch, TestImageBlocks) {
    for (const Test_Image& image : test_images()) {
        const int64_t stride = int64_t(image.width) * 4;
        // Stops after three failing blocks in an image, so one broken kernel does not flood the
        // log; the next image starts a new count.
        int failures = 0;
        // Every third block of every third block row.
        for (uint32_t y = 0; y + 4 <= image.height && failures < 3; y += 12)
            for (uint32_t x = 0; x + 4 <= image.width && failures < 3; x += 12)
                if (!search_matches_reference(image.bgra.data() + y * stride + 4 * x, stride,
                                              image.name + " block at " + std::to_string(x) + ", " +
                                                  std::to_string(y)))
                    ++failures;
    }
}
