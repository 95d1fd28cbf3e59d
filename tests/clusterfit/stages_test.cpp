// The stages before and after the partition search: colour set, principal
// axis, projection, ordering, the one-colour fit and the block writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "cluster_fit_test_util.h"
#include "colour_set.h"
#include "dxt1_block_writer.h"
#include "one_colour_fit.h"
#include "principal_axis.h"
#include "projection_order.h"

namespace {

// Runs the stages around the partition search on small inputs and compares their output with known
// values, brute force or std::stable_sort. collect turns a block into distinct colours, a pixel
// map and weights; axis_and_projections takes these on to the axis kernel and then to the
// projection, which needs that axis. Ordering, the one-colour tables and the block writers are fed
// directly. Some buffers are filled with recognisable values first, so that writes beyond the
// colour count show.
struct Collected {
    Colour_Set_Colours colours;
    Colour_Set_Map map;
    uint64_t n = 0;
    alignas(32) float weights[16] = {};
};

Collected collect(const Pixel_Block& block) {
    Collected c;
    for (Colour4& x : c.colours.colour) x = {-1.0f, -1.0f, -1.0f, -1.0f};
    for (uint32_t& x : c.map.count) x = 99;
    // Only map.map is passed, yet the counts are read back from map.count: the function reaches
    // them from the map pointer, so the two arrays have to keep their places in Colour_Set_Map.
    collect_block_colours(c.colours.colour, &c.n, c.map.map, block.bgra, nullptr, nullptr, 16, 0, 0);
    // The table starts at a count of one, hence the - 1; weights from n on stay 0.
    for (uint64_t k = 0; k < c.n; ++k) c.weights[k] = Cluster_Fit_Weight_Table[c.map.count[k] - 1];
    return c;
}

std::array<Rgb, 16> counted(std::initializer_list<std::pair<Rgb, int>> runs) {
    // The runs are laid down one after another, so their counts may add up to 16 at most; pixels
    // they do not reach keep a value-initialised Rgb.
    std::array<Rgb, 16> pixels{};
    int p = 0;
    for (const auto& [colour, count] : runs)
        for (int x = 0; x < count; ++x) pixels[p++] = colour;
    return pixels;
}

uint64_t block_word(const uint8_t* block) {
    // On a little-endian machine the word has the first endpoint in bits 0 to 15, the second in 16
    // to 31 and pixel p's index in the two bits from 32 + 2p.
    uint64_t w;
    std::memcpy(&w, block, 8);
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colour set

TEST(ColourSet, AlphaPlaysNoPart) {
    Pixel_Block block{};
    for (int p = 0; p < 16; ++p) block.set(p, {10, 20, 30}, uint8_t(p * 16));
    const Collected c = collect(block);
    ASSERT_EQ(c.n, 1u);
    EXPECT_EQ(c.map.count[0], 16u);
    for (int p = 0; p < 16; ++p) EXPECT_EQ(c.map.map[p], 0u);
    EXPECT_EQ(c.colours.colour[0].r, 10.0f / 255.0f);
    EXPECT_EQ(c.colours.colour[0].g, 20.0f / 255.0f);
    EXPECT_EQ(c.colours.colour[0].b, 30.0f / 255.0f);
    EXPECT_EQ(c.colours.colour[1].r, -1.0f) << "entries from n on stay as they were";
    EXPECT_EQ(c.map.count[1], 99u);
}

TEST(ColourSet, NumberedByFirstAppearance) {
    const Rgb a{255, 0, 0}, b{0, 255, 0}, c{0, 0, 255};
    std::array<Rgb, 16> pixels;
    pixels.fill(c);
    // The second a must find entry 0 again instead of opening a new one, and c gets number 2
    // although it fills most of the block.
    pixels[0] = a, pixels[1] = b, pixels[2] = a;
    const Collected s = collect(block_of(pixels));
    ASSERT_EQ(s.n, 3u);
    EXPECT_EQ(s.colours.colour[0].r, 1.0f);
    EXPECT_EQ(s.colours.colour[1].g, 1.0f);
    EXPECT_EQ(s.colours.colour[2].b, 1.0f);
    EXPECT_EQ(s.colours.colour[2].r, 0.0f);
    const uint32_t map[16] = {0, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    for (int p = 0; p < 16; ++p) EXPECT_EQ(s.map.map[p], map[p]);
    EXPECT_EQ(s.map.count[0], 2u);
    EXPECT_EQ(s.map.count[1], 1u);
    EXPECT_EQ(s.map.count[2], 13u);
}

TEST(ColourSet, SixteenColoursAndRowStrides) {
    // Rows 64 bytes apart, read bottom-up through a negative stride.
    uint8_t frame[4 * 64] = {};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            // Row 0 lies at the highest row address, 192, where the call starts; a step of -64
            // then moves on by one row. Bytes are blue, green, red, alpha, so blue holds the row
            // and green the column, which makes all sixteen colours distinct.
            uint8_t* px = frame + (3 - row) * 64 + 4 * column;
            px[0] = uint8_t(row), px[1] = uint8_t(column), px[2] = 7;
        }
    Colour_Set_Colours colours;
    Colour_Set_Map map;
    uint64_t n = 0;
    collect_block_colours(colours.colour, &n, map.map, frame + 3 * 64, nullptr, nullptr, -64, 0, 0);
    ASSERT_EQ(n, 16u);
    for (int p = 0; p < 16; ++p) {
        EXPECT_EQ(map.map[p], uint32_t(p));
        EXPECT_EQ(map.count[p], 1u);
        EXPECT_EQ(colours.colour[p].b, float(p / 4) / 255.0f);
        EXPECT_EQ(colours.colour[p].g, float(p % 4) / 255.0f);
    }
}

// ---------------------------------------------------------------------------
// Principal axis and projection

namespace {

struct Axis_Case {
    const char* name;
    std::array<Rgb, 16> pixels;
    float axis[3];
    std::vector<float> projections;  // per colour, in order of first appearance
};

void axis_and_projections(const Collected& c, float axis[4], float projections[16]) {
    using Axis_Fn = void (*)(float*, const Colour4*, const float*);
    using Project_Fn = void (*)(float*, const Colour4*, const float*);
    const auto* kernels = portable_kernels();
    // The kernels are chosen by colour count, and the projection reads the axis the first call
    // wrote, so the order is fixed. Weights go into the axis only; the projection sees plain
    // colours.
    cluster_kernel<Axis_Fn>(kernels, CF_SLOT_PRINCIPAL_AXIS_BASE + uint32_t(c.n))(axis, c.colours.colour,
                                                                                 c.weights);
    cluster_kernel<Project_Fn>(kernels, CF_SLOT_PROJECT_BASE + uint32_t(c.n))(projections,
                                                                             c.colours.colour, axis);
}

}  // namespace

TEST(PrincipalAxis, KnownBlocks) {
    const Rgb black{0, 0, 0}, white{255, 255, 255};
    // The axis is scaled to a largest component of about 1, not to unit length, so white projects
    // to 1 + 1 + 1 = 3 and grey 200 to 3 x 200 / 255 = 2.3529. The comparison is exact, which is
    // why blue has 0.99999994, the float just below 1.
    const Axis_Case cases[] = {
        {"greys", counted({{{200, 200, 200}, 5}, {{10, 10, 10}, 6}, {{100, 100, 100}, 5}}),
         {1, 1, 1}, {2.3529413f, 0.11764707f, 1.1764706f}},
        {"black and white", counted({{black, 8}, {white, 8}}), {1, 1, 1}, {0.0f, 3.0f}},
        {"blue and black", counted({{{0, 0, 255}, 8}, {black, 8}}), {0, 0, 0.99999994f},
         {0.99999994f, 0.0f}},
        {"red green blue white",
         counted({{{255, 0, 0}, 4}, {{0, 255, 0}, 4}, {{0, 0, 255}, 4}, {white, 4}}), {1, 1, 1},
         {1, 1, 1, 3}},
    };
    for (const Axis_Case& test : cases) {
        const Collected c = collect(block_of(test.pixels));
        ASSERT_EQ(c.n, test.projections.size()) << test.name;
        alignas(16) float axis[4];
        alignas(32) float projections[16];
        axis_and_projections(c, axis, projections);
        for (int x = 0; x < 3; ++x) EXPECT_EQ(axis[x], test.axis[x]) << test.name << " axis " << x;
        for (size_t k = 0; k < test.projections.size(); ++k)
            EXPECT_EQ(projections[k], test.projections[k]) << test.name << " colour " << k;
    }
}

TEST(PrincipalAxis, RedRampLeansOnRed) {
    // Green rises by 10 for every 50 of red and blue stays 0, so the colours lie on a line of
    // direction (1, 0.2, 0).
    const Collected c = collect(block_of(counted(
        {{{50, 0, 0}, 4}, {{100, 10, 0}, 4}, {{150, 20, 0}, 4}, {{200, 30, 0}, 4}})));
    alignas(16) float axis[4];
    alignas(32) float projections[16];
    axis_and_projections(c, axis, projections);
    EXPECT_EQ(axis[0], 1.0f);
    EXPECT_NEAR(axis[1], 0.2f, 1e-6f);
    EXPECT_EQ(axis[2], 0.0f);
    for (int k = 1; k < 4; ++k) EXPECT_GT(projections[k], projections[k - 1]);
}

TEST(PrincipalAxis, PureRedAndGreenGiveNotANumber) {
    // The two colours differ along (1, -1, 0) whatever their counts and order, and the axis must
    // be NaN each time. The NaN passes on into the projections, an input the ordering tests cover
    // as well.
    for (int reds : {1, 5, 8, 15}) {
        for (bool red_first : {true, false}) {
            const Rgb red{255, 0, 0}, green{0, 255, 0};
            const Collected c = collect(block_of(red_first ? counted({{red, reds}, {green, 16 - reds}})
                                                           : counted({{green, 16 - reds}, {red, reds}})));
            alignas(16) float axis[4];
            alignas(32) float projections[16];
            axis_and_projections(c, axis, projections);
            for (int x = 0; x < 3; ++x) EXPECT_TRUE(std::isnan(axis[x])) << reds;
            EXPECT_TRUE(std::isnan(projections[0]) && std::isnan(projections[1]));
        }
    }
}

TEST(PrincipalAxis, SixteenColoursIgnoreWeights) {
    std::mt19937 rng(7);
    Collected c = collect(random_block(rng, 16));
    ASSERT_EQ(c.n, 16u);
    alignas(16) float first[4], second[4];
    compute_principal_axis<16>(first, c.colours.colour, c.weights);
    // Sixteen distinct colours cover one pixel each, so the kernel for 16 needs no weights;
    // replacing them all must leave the axis the same to the last bit.
    for (float& w : c.weights) w = 123.0f;
    compute_principal_axis<16>(second, c.colours.colour, c.weights);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(float_bits(first[x]), float_bits(second[x]));
}

// ---------------------------------------------------------------------------
// Ordering

namespace {

std::vector<int> ordered(const std::vector<float>& projections) {
    using Argsort_Fn = void (*)(const float*, uint8_t*);
    alignas(16) uint8_t order[16];
    // Filled with the identity so that bytes the kernel leaves alone can be told: from n on,
    // order[x] must still be x.
    std::iota(order, order + 16, 0);
    alignas(32) float p[16] = {};
    std::copy(projections.begin(), projections.end(), p);
    cluster_kernel<Argsort_Fn>(portable_kernels(), CF_SLOT_ARGSORT_BASE + uint32_t(projections.size()))(p, order);
    for (size_t x = projections.size(); x < 16; ++x) EXPECT_EQ(order[x], x) << "bytes from n on";
    return std::vector<int>(order, order + projections.size());
}

}  // namespace

TEST(ProjectionOrder, KnownOrders) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The result lists colour indices by rising projection. {3, 1, 2, 1} gives 1, 3, 2, 0: the two
    // ones keep their index order. Zeros of either sign compare equal, and no ordering comparison
    // with NaN is true, so those cases stay as they were.
    const struct {
        std::vector<float> projections;
        std::vector<int> order;
    } cases[] = {
        {{0.5f, 0.2f}, {1, 0}},
        {{0.2f, 0.5f}, {0, 1}},
        {{0.5f, 0.5f}, {0, 1}},
        {{3, 1, 2, 1}, {1, 3, 2, 0}},
        {{1, 1, 1, 3}, {0, 1, 2, 3}},
        {{2, -1}, {1, 0}},
        {{-0.0f, 0.0f, -0.0f}, {0, 1, 2}},
        {{nan, nan, nan, nan, nan}, {0, 1, 2, 3, 4}},
    };
    for (const auto& test : cases) EXPECT_EQ(ordered(test.projections), test.order);
}

TEST(ProjectionOrder, StableSortOfEveryCount) {
    std::mt19937 rng(11);
    for (int n = 2; n <= 16; ++n) {
        EXPECT_EQ(ordered(std::vector<float>(n, 0.25f)), [&] {
            std::vector<int> v(n);
            std::iota(v.begin(), v.end(), 0);
            return v;
        }());
        EXPECT_EQ(ordered(std::vector<float>(n, std::numeric_limits<float>::quiet_NaN())).size(), size_t(n));
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<float> p(n);
            // Few distinct values, so that ties are common.
            for (float& x : p) x = float(std::uniform_int_distribution<int>(-3, 3)(rng)) * 0.5f;
            std::vector<int> expected(n);
            std::iota(expected.begin(), expected.end(), 0);
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return p[a] < p[b]; });
            ASSERT_EQ(ordered(p), expected) << "n = " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// One-colour fit

TEST(OneColourFit, TableExamples) {
    // An entry holds start, end and error for index 0, then for index 2. For 128 in 5 bits, 16
    // expands to 132, an error of 4; index 2 mixes 10 and 27, that is 82 and 222, to (2 x 82 +
    // 222) / 3 = 128 without error.
    const struct {
        const One_Colour_Fit_Table* table;
        int v;
        One_Colour_Fit_Entry expected;
    } cases[] = {
        {&One_Colour_Fit_Table_5, 128, {16, 0, 4, 10, 27, 0}},
        {&One_Colour_Fit_Table_6, 128, {32, 0, 2, 16, 63, 0}},
        {&One_Colour_Fit_Table_5, 255, {31, 0, 0, 31, 31, 0}},
        {&One_Colour_Fit_Table_6, 255, {63, 0, 0, 63, 63, 0}},
        {&One_Colour_Fit_Table_5, 0, {0, 0, 0, 0, 0, 0}},
        {&One_Colour_Fit_Table_6, 0, {0, 0, 0, 0, 0, 0}},
        // No pair hits 1 or 9 on index 2: the relaxation looks at t + 1
        // before t - 1, so 1 takes the pair of 2, (0, 1), not that of 0, and 9
        // the pair of 10, (1, 2), not (0, 3) of 8.
        {&One_Colour_Fit_Table_5, 1, {0, 0, 1, 0, 1, 1}},
        {&One_Colour_Fit_Table_5, 9, {1, 0, 1, 1, 2, 1}},
    };
    for (const auto& test : cases) {
        const One_Colour_Fit_Entry& e = test.table->entry[test.v];
        const uint8_t got[6] = {e.start0, e.end0, e.error0, e.start2, e.end2, e.error2};
        const uint8_t want[6] = {test.expected.start0, test.expected.end0, test.expected.error0,
                                 test.expected.start2, test.expected.end2, test.expected.error2};
        for (int x = 0; x < 6; ++x) EXPECT_EQ(got[x], want[x]) << "v = " << test.v << " byte " << x;
    }
}

TEST(OneColourFit, EveryEntryIsANearestPair) {
    for (int bits : {5, 6}) {
        const int top = (1 << bits) - 1;
        const auto expand = [bits](int q) { return bits == 5 ? (q << 3 | q >> 2) : (q << 2 | q >> 4); };
        const One_Colour_Fit_Table& table = bits == 5 ? One_Colour_Fit_Table_5 : One_Colour_Fit_Table_6;
        for (int palette : {0, 2}) {
            const auto entry_of = [&](int s, int e) {
                // Index 0 is the start colour alone, so the end has no influence and the first
                // exact pair has end 0; index 2 is two thirds start and one third end, rounded
                // down.
                return palette == 0 ? expand(s) : (2 * expand(s) + expand(e)) / 3;
            };
            for (int v = 0; v < 256; ++v) {
                int nearest = 255;
                for (int s = 0; s <= top; ++s)
                    for (int e = 0; e <= top; ++e) nearest = std::min(nearest, std::abs(entry_of(s, e) - v));
                const One_Colour_Fit_Entry& x = table.entry[v];
                const int start = palette == 0 ? x.start0 : x.start2, end = palette == 0 ? x.end0 : x.end2;
                const int error = palette == 0 ? x.error0 : x.error2;
                ASSERT_EQ(error, nearest) << bits << " bits, index " << palette << ", v = " << v;
                ASSERT_EQ(std::abs(entry_of(start, end) - v), nearest);
                // Only exact values have their pair fixed; with an error above 0 some nearest pair
                // is enough here.
                if (nearest == 0) {
                    // The first exact pair in start-major order.
                    for (int s = 0; s <= top; ++s)
                        for (int e = 0; e <= top; ++e)
                            if (entry_of(s, e) == v) {
                                ASSERT_EQ(start, s);
                                ASSERT_EQ(end, e);
                                // Leaves both search loops at the first exact pair; later ones are
                                // not looked at.
                                goto next;
                            }
                }
            next:;
            }
        }
    }
}

TEST(OneColourFit, Blocks) {
    // 128 takes index 2, whose error is 0 in all three channels, over index 0 with 4, 2 and 4.
    // Black and white are exact with both and keep index 0. The fourth byte of an endpoint is 0.
    const struct {
        Rgb colour;
        uint8_t index;
        uint8_t endpoints[8];
    } cases[] = {
        {{128, 128, 128}, 2, {10, 16, 10, 0, 27, 63, 27, 0}},
        {{0, 0, 0}, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{255, 255, 255}, 0, {31, 63, 31, 0, 0, 0, 0, 0}},
    };
    for (const auto& test : cases) {
        uint8_t endpoints[8], index = 9;
        fit_one_colour(test.colour.r, test.colour.g, test.colour.b, endpoints, &index);
        EXPECT_EQ(index, test.index);
        for (int x = 0; x < 8; ++x) EXPECT_EQ(endpoints[x], test.endpoints[x]) << x;
    }
    // Through the search: grey 128 takes index 2 of (10, 16, 10)-(27, 63, 27),
    // written with the endpoints exchanged and every index 3.
    Pixel_Block block{};
    for (int p = 0; p < 16; ++p) block.set(p, {128, 128, 128}, uint8_t(p));
    uint8_t out[8];
    cluster_fit_colour_block(out, block.bgra, block.bgra, block.bgra, 16, 16, 16, portable_kernels());
    // DXT1 uses its four-colour palette when the first endpoint is the larger number, so the
    // bigger one goes first; start then is the second endpoint, and its two-thirds mix is index 3
    // instead of 2.
    const uint64_t c0 = 27 << 11 | 63 << 5 | 27, c1 = 10 << 11 | 16 << 5 | 10;
    EXPECT_EQ(block_word(out), c0 | c1 << 16 | 0xFFFFFFFFull << 32);
}

TEST(OneColourFit, WeightTableHoldsSquareRoots) {
    for (int k = 1; k <= 16; ++k) EXPECT_EQ(Cluster_Fit_Weight_Table[k - 1], std::sqrt(float(k)));
}

// ---------------------------------------------------------------------------
// Block writers

TEST(BlockWriters, FloatEndpoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto c565 = [](uint64_t r, uint64_t g, uint64_t b) { return r << 11 | g << 5 | b; };
    const uint8_t ramp[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    uint64_t ramp_bits = 0, flipped_bits = 0;
    for (int p = 0; p < 16; ++p) {
        ramp_bits |= uint64_t(ramp[p]) << (2 * p);
        // Exchanging the endpoints swaps 0 with 1 and 2 with 3, which is flipping the low bit.
        flipped_bits |= uint64_t(ramp[p] ^ 1) << (2 * p);
    }
    // Quantising rounds to nearest: 0.5 x 31 = 15.5 becomes 16 and 0.5 x 63 = 31.5 becomes 32.
    // 0.501 also gives 16, and equal endpoints are written as the first one with a second of 0 and
    // all indices 0. NaN and -1 end at 0, 2 at 31.
    const struct {
        const char* name;
        Colour4 start, end;
        uint64_t word;
    } cases[] = {
        {"ordered", {1, 1, 1, 0}, {0.5f, 0, 0, 0}, c565(31, 63, 31) | c565(16, 0, 0) << 16 | ramp_bits << 32},
        {"exchanged", {0, 0, 0, 0}, {1, 1, 1, 0}, c565(31, 63, 31) | flipped_bits << 32},
        {"equal after quantising", {0.5f, 0.5f, 0.5f, 0}, {0.501f, 0.5f, 0.5f, 0}, c565(16, 32, 16)},
        {"both zero", {0, 0, 0, 0}, {0.001f, 0, 0, 0}, 0},
        {"outside the unit range saturates", {2.0f, -1.0f, nan, 0}, {0, 0.5f, 0, 0},
         c565(31, 0, 0) | c565(0, 32, 0) << 16 | ramp_bits << 32},
    };
    for (const auto& test : cases) {
        const Colour4 endpoints[2] = {test.start, test.end};
        uint8_t out[8];
        write_dxt1_block_from_float_endpoints(endpoints, ramp, out);
        EXPECT_EQ(block_word(out), test.word) << test.name;
    }
}

TEST(BlockWriters, QuantisedEndpoints) {
    const uint8_t indices[16] = {0, 2, 3, 1, 0, 2, 3, 1, 0, 2, 3, 1, 0, 2, 3, 1};
    uint64_t bits = 0, flipped = 0;
    for (int p = 0; p < 16; ++p) {
        bits |= uint64_t(indices[p]) << (2 * p);
        flipped |= uint64_t(indices[p] ^ 1) << (2 * p);
    }
    // Four bytes per endpoint, red, green, blue and one that is ignored: the 9s and the 7 leave no
    // trace in the word. Equal endpoints again give a second endpoint of 0 and indices 0, whatever
    // indices are passed in.
    const struct {
        uint8_t endpoints[8];
        uint64_t word;
    } cases[] = {
        {{31, 63, 31, 9, 0, 0, 1, 9}, 0xFFFFull | 1ull << 16 | bits << 32},
        {{0, 0, 1, 0, 31, 63, 31, 0}, 0xFFFFull | 1ull << 16 | flipped << 32},
        {{3, 4, 5, 0, 3, 4, 5, 7}, 3ull << 11 | 4 << 5 | 5},
        {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const auto& test : cases) {
        uint8_t out[8];
        write_dxt1_block_from_565_endpoints(test.endpoints, indices, out);
        EXPECT_EQ(block_word(out), test.word);
    }
}
