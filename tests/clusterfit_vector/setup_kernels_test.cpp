// The vector set-up kernels of the cluster fit: colour collection, principal
// axis, projection, range sums and the block writers. Each family registers
// its differential check with the slot walk; the tests below add the known
// vectors and edge cases of each kernel.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "cluster_fit_setup_vector.h"
#include "cpu_features.h"
#include "dxt1_block_writer.h"
#include "partition_evaluators.h"
#include "partition_evaluators_vector.h"
#include "range_sums.h"
#include "slot_differential.h"

namespace {

// Bit 22, the quiet bit, is clear, so this is a signalling NaN. Arithmetic hands back quiet NaNs
// (this one would come out as 0x7FE5A5A5), so a bit comparison tells an untouched float from a
// computed NaN. The same pattern fills the integer buffers.
constexpr uint32_t sentinel = 0x7FA5A5A5u;  // a NaN no kernel computes
const float sentinel_float = std::bit_cast<float>(sentinel);

// Every bit asked for must be present, not just one of them. Tests that call a vector kernel
// directly go through this first, since its instructions would fault on a processor without them.
bool has(uint32_t features) { return (cpu_features() & features) == features; }

// Equality by value: two NaNs match whatever their payload, and +0.0 matches -0.0. Where the sign
// of zero or the payload matters, the checks compare float_bits instead.
bool same_value(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---------------------------------------------------------------------------
// Colour collection

struct Collected {
    // The outputs of one collector call. n starts at 99, outside the valid 1 to 16, so a collector
    // that fails to store the count is noticed.
    Colour_Set_Colours colours;
    Colour_Set_Map map;
    uint64_t n = 99;
};

// Runs one collector on a 4x4 block with all its outputs pre-filled with the sentinel, so that
// collection_difference can tell which entries the kernel wrote. Only the first plane is supplied;
// a negative stride walks the rows upward in memory from plane0.
Collected collect_with(Collect_Block_Colours_Fn collect, const uint8_t* plane0, int64_t stride) {
    Collected c;
    for (Colour4& x : c.colours.colour) x = {sentinel_float, sentinel_float, sentinel_float, sentinel_float};
    for (uint32_t& x : c.map.map) x = sentinel;
    for (uint32_t& x : c.map.count) x = sentinel;
    collect(c.colours.colour, &c.n, c.map.map, plane0, nullptr, nullptr, stride, 0, 0);
    return c;
}

// What differs between the portable and the vector outputs, or "".
std::string collection_difference(const Collected& p, const Collected& v) {
    // The count is settled first because the loop over colours below uses v.n as the limit for
    // both results.
    if (p.n != v.n) return "n " + std::to_string(p.n) + " vs " + std::to_string(v.n);
    // All sixteen map words are compared whatever n is, as each pixel has an entry; only the
    // colour and count arrays have an unused end.
    for (int x = 0; x < 16; ++x)
        if (p.map.map[x] != v.map.map[x]) return "map word " + std::to_string(x);
    for (uint32_t k = 0; k < 16; ++k) {
        const Colour4& a = p.colours.colour[k];
        const Colour4& b = v.colours.colour[k];
        if (k < v.n) {
            if (p.map.count[k] != v.map.count[k]) return "count " + std::to_string(k);
            if (float_bits(a.r) != float_bits(b.r) || float_bits(a.g) != float_bits(b.g) ||
                float_bits(a.b) != float_bits(b.b))
                return "colour " + std::to_string(k);
            // The fourth float is a demand on the vector form alone and is not compared with the
            // portable one. The test is on bits, so -0.0 fails too.
            if (float_bits(b.w) != 0) return "fourth float of colour " + std::to_string(k) + " not 0.0";
        } else {
            // From n on, the vector form must leave both arrays alone: storing a whole vector
            // across the end of the list would replace sentinels and be reported here.
            if (v.map.count[k] != sentinel) return "count " + std::to_string(k) + " past n written";
            for (float f : {b.r, b.g, b.b, b.w})
                if (float_bits(f) != sentinel) return "colour " + std::to_string(k) + " past n written";
        }
    }
    return "";
}

// Colour collection is one slot for all blocks, so this check walks the colour counts 1 to 16
// itself instead of taking one from pair.n. One portable result serves as the reference for both
// vector runs.
void check_collection(const Slot_Pair& pair) {
    Mismatches bad(pair);
    const auto portable = pair.portable_kernel<Collect_Block_Colours_Fn>();
    const auto vector = pair.vector_kernel<Collect_Block_Colours_Fn>();
    for (uint32_t n = 1; n <= 16; ++n)
        for (const Block_Case& c : block_cases(n)) {
            const Collected p = collect_with(portable, c.pixels.bgra, 16);
            std::string d = collection_difference(p, collect_with(vector, c.pixels.bgra, 16));
            if (!d.empty()) bad.add(c, d);
            // Rows upward in memory, from an odd address.
            alignas(16) uint8_t flipped[65];
            // Row r lands at byte 1 + 16 * (3 - r), so row 0 starts at byte 49 and a stride of -16
            // then reaches 33, 17 and 1. The pixels come in the same order as before, which is why
            // p can be reused. The array is 16-byte aligned and 65 long, so the extra byte puts
            // every row off alignment.
            for (int r = 0; r < 4; ++r) std::memcpy(flipped + 1 + 16 * (3 - r), c.pixels.bgra + 16 * r, 16);
            d = collection_difference(p, collect_with(vector, flipped + 1 + 48, -16));
            if (!d.empty()) bad.add(c, "negative stride: " + d);
        }
}
// One slot serves the whole family, so the same constant is given three times. Families with a
// kernel per colour count pass base + 2, base + 16 and the base here.
ORVEL_SLOT_CHECK(collect_block_colours, CF_SLOT_COLLECT_BLOCK_COLOURS,
                 CF_SLOT_COLLECT_BLOCK_COLOURS, CF_SLOT_COLLECT_BLOCK_COLOURS, check_collection);

// ---------------------------------------------------------------------------
// Principal axis

// A sum over the padded width of n colours in the order of the vector
// layout: pairs of lanes, halves and vectors (x holds 16 values, 0 past n).
float layout_order_sum(int n, const float* x) {
    // Float addition is not associative, so each branch fixes one grouping, and changing a bracket
    // changes last bits. Two and three colours add from left to right, which is also the portable
    // order.
    if (n == 2) return x[0] + x[1];
    if (n == 3) return (x[0] + x[1]) + x[2];
    if (n == 4) return (x[0] + x[1]) + (x[2] + x[3]);
    // With five to seven colours the two halves are folded first: lane 0 meets lane 4. For n = 5
    // the entries 5 to 7 are 0 and the result is ((x0 + x4) + x1) + (x2 + x3). Eight colours do
    // not follow this pattern; they add neighbours first.
    if (n <= 7) return ((x[0] + x[4]) + (x[1] + x[5])) + ((x[2] + x[6]) + (x[3] + x[7]));
    if (n == 8) return ((x[0] + x[1]) + (x[2] + x[3])) + ((x[4] + x[5]) + (x[6] + x[7]));
    // Nine to sixteen colours fold the upper eight onto the lower eight, then add neighbours as
    // for eight. With n = 9 only s[0] = x0 + x8 has two real terms.
    float s[8];
    for (int k = 0; k < 8; ++k) s[k] = x[k] + x[k + 8];
    return ((s[0] + s[1]) + (s[2] + s[3])) + ((s[4] + s[5]) + (s[6] + s[7]));
}

// The vector forms' axis computed one float at a time.
void model_axis(int n, const Colour4* colours, const float* weights, float axis[3]) {
    // The number of lanes processed: n rounded up to 4, 8 or 16. Colours from n to width stay zero
    // from the initialiser.
    const int width = n <= 4 ? 4 : n <= 8 ? 8 : 16;
    float c[3][16] = {}, w[16] = {};
    for (int k = 0; k < n; ++k) {
        c[0][k] = colours[k].r;
        c[1][k] = colours[k].g;
        c[2][k] = colours[k].b;
    }
    // Sixteen colours mean one pixel each, so weights are not read. For two and three colours the
    // padding weights are forced to 0; otherwise they come from the caller's array up to width,
    // which must therefore hold 0 past n, or the padding would enter the total and the covariance.
    for (int k = 0; k < width; ++k) w[k] = n == 16 ? 1.0f : (n <= 3 && k >= n) ? 0.0f : weights[k];
    float term[16], mean[3];
    for (int k = 0; k < 16; ++k) term[k] = w[k];
    // For fifteen and sixteen colours the total is known in advance: 16 pixels of weight 1, or
    // fourteen weights of 1 and one of sqrt 2, about 15.414. The test
    // FifteenColourDivisorIsTheWeightTotal ties the constant to the weight table.
    const float total = n == 16 ? 16.0f : n == 15 ? std::bit_cast<float>(0x4176A09Eu) : layout_order_sum(n, term);
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < 16; ++k) term[k] = n == 16 ? c[a][k] : w[k] * c[a][k];
        mean[a] = layout_order_sum(n, term) / total;
    }
    float d[3][16] = {};
    // Padding lanes get 0 - mean here, not 0. They drop out of the covariance only because their
    // weight is 0.
    for (int a = 0; a < 3; ++a)
        for (int k = 0; k < width; ++k) d[a][k] = c[a][k] - mean[a];
    float cov[3][3];
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) {
            // The weight goes onto the b factor before a is multiplied in. Regrouping the product
            // would round differently and break the bit comparison. Only b >= a is computed; the
            // other half is mirrored.
            for (int k = 0; k < 16; ++k) term[k] = n == 16 ? d[a][k] * d[b][k] : (w[k] * d[b][k]) * d[a][k];
            cov[a][b] = cov[b][a] = layout_order_sum(n, term);
        }
    float v[3];
    // The covariance times (1, 1, 1), that is the sum of each column, is the first vector of the
    // power iteration.
    for (int a = 0; a < 3; ++a) v[a] = (cov[0][a] + cov[1][a]) + cov[2][a];
    // Four normalisations with three matrix products between them: the last pass leaves after
    // scaling, so the returned axis is always a scaled one.
    for (int step = 0; step < 4; ++step) {
        // m is the largest signed component, not the largest magnitude. The operand order matters
        // for NaN: a comparison with NaN is false and keeps the right-hand value. When all
        // components are 0, q is infinite and 0 * infinity makes the axis NaN, a result the tests
        // expect for red against green.
        const float m1 = v[1] > v[0] ? v[1] : v[0];
        const float m = m1 > v[2] ? m1 : v[2];
        const float q = 1.0f / m;
        for (float& x : v) x *= q;
        if (step == 3) break;
        // The product goes into a separate array because each new component needs all three old
        // ones.
        float u[3];
        for (int a = 0; a < 3; ++a) u[a] = (cov[0][a] * v[0] + cov[1][a] * v[1]) + cov[2][a] * v[2];
        std::memcpy(v, u, sizeof v);
    }
    std::memcpy(axis, v, sizeof v);
}

// True when the covariance times (1, 1, 1), the start of the power iteration,
// is so short against the covariance itself that rounding decides its
// direction (colours on a line across grey, channel permutations): there two
// orders of addition give unrelated axes.
bool start_vector_is_rounding(int n, const Colour4* colours, const float* weights) {
    // Works in double, so that the verdict does not suffer from the float rounding it is meant to
    // detect. The expression (&colours[k].r)[a] reads r, g and b as three consecutive floats.
    double w[16], total = 0, mean[3] = {};
    for (int k = 0; k < n; ++k) {
        w[k] = n == 16 ? 1.0 : weights[k];
        total += w[k];
        for (int a = 0; a < 3; ++a) mean[a] += w[k] * (&colours[k].r)[a];
    }
    for (double& m : mean) m /= total;
    double cov[3][3] = {}, norm = 0, start = 0;
    for (int k = 0; k < n; ++k)
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                cov[a][b] += w[k] * ((&colours[k].r)[a] - mean[a]) * ((&colours[k].r)[b] - mean[b]);
    for (int a = 0; a < 3; ++a) {
        const double s = cov[a][0] + cov[a][1] + cov[a][2];
        start += s * s;
        for (int b = 0; b < 3; ++b) norm += cov[a][b] * cov[a][b];
    }
    // Both sides are squared lengths, so 1e-6 stands for a ratio of 1e-3 between the lengths. For
    // red against green the covariance is s times ((1, -1, 0), (-1, 1, 0), (0, 0, 0)): norm is 4
    // s², start is 0 and the case counts as rounding. An all-zero covariance does too, as the
    // comparison includes equality.
    return start <= 1e-6 * norm;
}

// Largest difference between two axes relative to the largest component.
float axis_distance(const float* a, const float* b) {
    // b sets the scale; if b is all zero the plain difference is returned to avoid a division by
    // zero. std::max keeps its first argument when the second is NaN, so NaN components vanish
    // here and callers must sort them out beforehand.
    float scale = 0.0f, distance = 0.0f;
    for (int x = 0; x < 3; ++x) {
        scale = std::max(scale, std::fabs(b[x]));
        distance = std::max(distance, std::fabs(a[x] - b[x]));
    }
    return scale > 0.0f ? distance / scale : distance;
}

// Compares the vector axis in two ways: exactly with model_axis, which adds in the same order, and
// then with the portable axis, exactly for two and three colours and within a tolerance for more.
// The model catches a changed order of operations; the portable comparison catches an error that
// the model might share.
void check_principal_axis(const Slot_Pair& pair) {
    Mismatches bad(pair);
    const int n = int(pair.n);
    const auto vector = pair.vector_kernel<Principal_Axis_Fn>();
    for (const Block_Case& c : block_cases(pair.n)) {
        const Stage_Inputs s = portable_stages(c.pixels);
        // Four aligned floats give the kernel room to store a whole vector; only the first three
        // are compared.
        alignas(16) float axis[4];
        vector(axis, s.colours.colour, s.weights);
        float model[3];
        model_axis(n, s.colours.colour, s.weights, model);
        for (int x = 0; x < 3; ++x) {
            // Compared by value, so a NaN axis agrees with a NaN from the model regardless of
            // payload. One report per block is enough, hence the break.
            if (!same_value(axis[x], model[x])) {
                bad.add(c, "component " + std::to_string(x) + " " + hex_bits(axis[x]) +
                               ", the vector layout's sums give " + hex_bits(model[x]));
                break;
            }
            // Two and three colours are summed in the portable order.
            if (n <= 3 && !same_value(axis[x], s.axis[x])) {
                bad.add(c, "component " + std::to_string(x) + " " + hex_bits(axis[x]) +
                               " vs portable " + hex_bits(s.axis[x]));
                break;
            }
        }
        // Other orders of addition move the axis in its last bits only.
        if (start_vector_is_rounding(n, s.colours.colour, s.weights)) continue;
        // The exact checks above have already run for every block; only this looser comparison is
        // skipped when the start vector is rounding noise. NaN must appear in both forms or in
        // neither, and it is handled first because axis_distance would lose it.
        const bool nan_vector = std::isnan(axis[0]) || std::isnan(axis[1]) || std::isnan(axis[2]);
        const bool nan_portable = std::isnan(s.axis[0]) || std::isnan(s.axis[1]) || std::isnan(s.axis[2]);
        if (nan_vector != nan_portable)
            bad.add(c, "not-a-number axis in one form only");
        else if (!nan_vector && axis_distance(axis, s.axis) > 1e-4f)
            bad.add(c, "axis far from the portable one: relative distance " +
                           std::to_string(axis_distance(axis, s.axis)));
    }
}
ORVEL_SLOT_CHECK(compute_principal_axis, CF_SLOT_PRINCIPAL_AXIS_BASE + 2,
                 CF_SLOT_PRINCIPAL_AXIS_BASE + 16, CF_SLOT_PRINCIPAL_AXIS_BASE, check_principal_axis);

// ---------------------------------------------------------------------------
// Projection

// Floats each form writes: whole vectors, colour 8 of nine alone.
constexpr int projection_width[17] = {0, 0, 4, 4, 4, 8, 8, 8, 8, 9, 12, 12, 12, 16, 16, 16, 16};

// Checks three zones of the output separately: floats below n must match the portable form bit for
// bit, padding up to projection_width[n] must be what a zero colour projects to, and the rest must
// stay untouched. For n = 10 these are 0 to 9, 10 and 11, and 12 to 15.
void check_projection(const Slot_Pair& pair) {
    Mismatches bad(pair);
    const uint32_t n = pair.n;
    const auto portable = pair.portable_kernel<Project_On_Axis_Fn>();
    const auto vector = pair.vector_kernel<Project_On_Axis_Fn>();
    // Seeded with the colour count, so a failing case comes up again on each run.
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> component(-2.0f, 2.0f);
    for (const Block_Case& c : block_cases(n)) {
        const Stage_Inputs s = portable_stages(c.pixels);
        // Only three components belong to the axis. The fourth carries junk, a NaN here and -1e30
        // in the random axis; a NaN let into the dot product would turn the projection into NaN.
        alignas(16) float block_axis[4] = {s.axis[0], s.axis[1], s.axis[2], sentinel_float};
        alignas(16) float random_axis[4] = {component(rng), component(rng), component(rng), -1e30f};
        for (const float* axis : {block_axis, random_axis}) {
            alignas(32) float p[16], v[16];
            for (int x = 0; x < 16; ++x) p[x] = v[x] = sentinel_float;
            portable(p, s.colours.colour, axis);
            vector(v, s.colours.colour, axis);
            // A zero colour projects to 0.0 only on a finite axis, because 0 times infinity or NaN
            // is NaN. Some blocks do have a NaN axis, so the padding is expected to be NaN there.
            const bool finite_axis = std::isfinite(axis[0]) && std::isfinite(axis[1]) && std::isfinite(axis[2]);
            for (int x = 0; x < 16; ++x) {
                std::string d;
                // The bit comparison makes the sign of zero and the NaN payload count for real
                // colours. Padding is judged by value only, so either zero is accepted. With n = 9
                // the width is also 9: there is no padding, and float 9 must already be untouched.
                if (x < int(n) && float_bits(v[x]) != float_bits(p[x]))
                    d = hex_bits(v[x]) + " vs portable " + hex_bits(p[x]);
                else if (x >= int(n) && x < projection_width[n] && !(finite_axis ? v[x] == 0.0f : std::isnan(v[x])))
                    d = "padding float " + hex_bits(v[x]);
                else if (x >= projection_width[n] && float_bits(v[x]) != sentinel)
                    d = "written past the last vector";
                if (!d.empty()) {
                    bad.add(c, "projection " + std::to_string(x) + (axis == random_axis ? " (random axis) " : " ") + d);
                    break;
                }
            }
        }
    }
}
ORVEL_SLOT_CHECK(project_colours_on_axis, CF_SLOT_PROJECT_BASE + 2, CF_SLOT_PROJECT_BASE + 16,
                 CF_SLOT_PROJECT_BASE, check_projection);

// ---------------------------------------------------------------------------
// Range sums

// Ranges [p, q) whose sum (cross weight) is S[p, m) + S[m, q) of two running
// sums rather than the running sum itself.
struct Pairwise_Range {
    // m is the split point, with p < m < q, and the entry applies to blocks of n colours only. {5,
    // 0, 4, 2} says that for five colours [0, 4) is S[0, 2) + S[2, 4).
    int n, p, q, m;
};
// Colour sums and cross weights need separate lists because the builders group them differently:
// for six colours [0, 4) is pairwise in the sums but a running sum in the cross weights. Whole
// ranges such as [0, 5) of five appear only under cross weights, since the table holds no colour
// sum for them.
constexpr Pairwise_Range pairwise_sums[] = {{5, 0, 4, 2}, {5, 1, 5, 3}, {6, 0, 4, 2}};
constexpr Pairwise_Range pairwise_cross[] = {{4, 0, 4, 2}, {5, 0, 4, 2}, {5, 0, 5, 3},
                                             {5, 1, 5, 3}, {6, 0, 6, 3}, {6, 1, 6, 4}};

template <size_t K>
int pairwise_split(const Pairwise_Range (&list)[K], int n, int p, int q) {
    // 0 can stand for "not listed" because a split point is greater than p and so at least 1.
    for (const Pairwise_Range& r : list)
        if (r.n == n && r.p == p && r.q == q) return r.m;
    return 0;
}

// 1/3 for the three colour lanes and 1/9, its square, for the w lane. They are given as bits so
// that the products can be compared exactly with those in the table.
const float third_weights[4] = {std::bit_cast<float>(0x3EAAAAABu), std::bit_cast<float>(0x3EAAAAABu),
                                std::bit_cast<float>(0x3EAAAAABu), std::bit_cast<float>(0x3DE38E39u)};
// 2/3 for the colour lanes and 4/9, again the square, for w.
const float two_thirds_weights[4] = {std::bit_cast<float>(0x3F2AAAABu), std::bit_cast<float>(0x3F2AAAABu),
                                     std::bit_cast<float>(0x3F2AAAABu), std::bit_cast<float>(0x3EE38E39u)};
// The cross factor 1/3 * 2/3, applied to the w lane alone.
const float two_ninths = std::bit_cast<float>(0x3E638E39u);

// The float nearest 2 L / 9, by length L = 1..16.
constexpr uint32_t length_cross_bits[17] = {0,          0x3E638E39, 0x3EE38E39, 0x3F2AAAAB, 0x3F638E39,
                                            0x3F8E38E4, 0x3FAAAAAB, 0x3FC71C72, 0x3FE38E39, 0x40000000,
                                            0x400E38E4, 0x401C71C7, 0x402AAAAB, 0x4038E38E, 0x40471C72,
                                            0x40555555, 0x40638E39};

// The table the AVX builders write, entry by entry.
struct Range_Model {
    // Indexed by the half-open range [p, q), so q runs up to 16 and needs 17 places. Only entries
    // with p < q <= n are filled; the others keep whatever they held and must not be read.
    float s[17][17][4];   // S[p, q)
    float t1[17][17][4];  // one-third term
    float t2[17][17][4];
    float f[17][17];      // cross weight
};

// Computes every range with the same order of additions as the vector builders. For a fixed p, q
// grows by one at a time, so the running case can extend the entry for [p, q - 1) that was just
// stored; reversing the loop would read unset values.
void model_range_sums(int n, const Colour4* ordered, Range_Model& m) {
    const auto lanes = [&](int k, int lane) { return (&ordered[k].r)[lane]; };
    // Adds a stretch from left to right, starting from its first colour instead of 0. It builds
    // the halves of the pairwise ranges.
    const auto plain_sum = [&](int p, int q, int lane) {
        float x = lanes(p, lane);
        for (int k = p + 1; k < q; ++k) x += lanes(k, lane);
        return x;
    };
    const auto plain_cross = [&](int p, int q) {
        float x = ordered[p].w * two_ninths;
        for (int k = p + 1; k < q; ++k) x += ordered[k].w * two_ninths;
        return x;
    };
    for (int p = 0; p < n; ++p)
        for (int q = p + 1; q <= n; ++q) {
            const int ms = pairwise_split(pairwise_sums, n, p, q);
            const int mx = pairwise_split(pairwise_cross, n, p, q);
            for (int lane = 0; lane < 4; ++lane) {
                // Three cases: a single colour is copied, a listed range joins two separately
                // summed halves, and any other adds one colour to the previous range. For five
                // colours [0, 4) becomes (c0 + c1) + (c2 + c3), whereas [0, 3) is (c0 + c1) + c2.
                m.s[p][q][lane] = q == p + 1 ? lanes(p, lane)
                                  : ms      ? plain_sum(p, ms, lane) + plain_sum(ms, q, lane)
                                            : m.s[p][q - 1][lane] + lanes(q - 1, lane);
                // Three colours scale each colour first and then add; the other counts add first
                // and scale the sum. The two round differently, so the branches cannot be merged.
                // For two colours only single-colour ranges are stored, where both ways agree.
                if (n == 3) {
                    m.t1[p][q][lane] = q == p + 1 ? lanes(p, lane) * third_weights[lane]
                                                  : m.t1[p][q - 1][lane] + lanes(q - 1, lane) * third_weights[lane];
                    m.t2[p][q][lane] = q == p + 1 ? lanes(p, lane) * two_thirds_weights[lane]
                                                  : m.t2[p][q - 1][lane] + lanes(q - 1, lane) * two_thirds_weights[lane];
                } else {
                    m.t1[p][q][lane] = m.s[p][q][lane] * third_weights[lane];
                    m.t2[p][q][lane] = m.s[p][q][lane] * two_thirds_weights[lane];
                }
            }
            // With sixteen colours the cross weight depends only on the length of the range and
            // comes from the table of nearest floats. Otherwise each w is multiplied by 2/9 before
            // adding, pairwise where listed and as a running sum elsewhere.
            m.f[p][q] = n == 16        ? std::bit_cast<float>(length_cross_bits[q - p])
                        : q == p + 1   ? ordered[p].w * two_ninths
                        : mx           ? plain_cross(p, mx) + plain_cross(mx, q)
                                       : m.f[p][q - 1] + ordered[q - 1].w * two_ninths;
        }
}

// The first difference between a built table and the model, or "".
std::string range_sums_difference(int n, const Cluster_Range_Sums& built, const Range_Model& m) {
    // The layout helpers return byte offsets while the table is an array of floats, hence the
    // division by 4.
    const auto word = [&](uint64_t offset) { return float_bits(built.f[offset / 4]); };
    // A word must hold the sentinel exactly when it lies at or past the table's size, so one
    // comparison finds both gaps inside the table and writes beyond it. This needs both buffers
    // filled with the sentinel before the builder runs.
    for (uint64_t offset = 0; offset < CLUSTER_RANGE_SUMS_BYTES; offset += 4)
        if ((word(offset) == sentinel) != (offset >= cluster_sums_size(n)))
            return "byte " + std::to_string(offset) + (offset < cluster_sums_size(n) ? " not written" : " written past the table");
    // The first 48 bytes are the triple of the empty range: sum, one-third and two-thirds terms,
    // all +0.0. The cross weights likewise begin with a zero float.
    for (uint64_t offset = 0; offset < 48; offset += 4)
        if (word(offset) != 0) return "zero triple byte " + std::to_string(offset);
    if (word(cross_weight_base(n)) != 0) return "float zero";
    for (int p = 0; p < n; ++p)
        for (int q = p + 1; q <= n; ++q) {
            const std::string range = "[" + std::to_string(p) + ", " + std::to_string(q) + ")";
            if (word(middle_cross_weight_offset(n, p, q)) != float_bits(m.f[p][q]))
                return "cross weight of " + range;
            // The whole block has a cross weight but no triple, so its offset must not be asked
            // for.
            if (p == 0 && q == n) continue;
            // A range's triple takes 48 bytes: its sum at 0, the one-third term at 16 and the
            // two-thirds term at 32, four floats each.
            const uint64_t base = cluster_sum_offset(n, p, q);
            for (int lane = 0; lane < 4; ++lane) {
                if (word(base + 4 * lane) != float_bits(m.s[p][q][lane])) return "sum of " + range;
                if (word(base + 16 + 4 * lane) != float_bits(m.t1[p][q][lane])) return "one-third term of " + range;
                if (word(base + 32 + 4 * lane) != float_bits(m.t2[p][q][lane])) return "two-thirds term of " + range;
            }
        }
    return "";
}

// The vector table is compared with the model of its own addition order, since from four colours
// on it may differ from the portable one in the last bits. Only for two and three colours must the
// two tables be identical.
void check_range_sums(const Slot_Pair& pair) {
    Mismatches bad(pair);
    const int n = int(pair.n);
    const auto portable = pair.portable_kernel<Cluster_Sums_Fn>();
    const auto vector = pair.vector_kernel<Cluster_Sums_Fn>();
    // One model serves all blocks: model_range_sums rewrites every range of n colours each time,
    // so nothing from the previous block is read.
    Range_Model model;
    for (const Block_Case& c : block_cases(pair.n)) {
        const Stage_Inputs s = portable_stages(c.pixels);
        Cluster_Range_Sums p, v;
        for (uint32_t x = 0; x < CLUSTER_RANGE_SUMS_BYTES / 4; ++x) p.f[x] = v.f[x] = sentinel_float;
        portable(s.ordered.colour, &p);
        vector(s.ordered.colour, &v);
        model_range_sums(n, s.ordered.colour, model);
        const std::string d = range_sums_difference(n, v, model);
        // A block already reported is not compared again with the portable table, which would only
        // repeat the same failure.
        if (!d.empty()) {
            bad.add(c, d);
            continue;
        }
        // Two and three colours: the portable table bit for bit.
        if (n <= 3 && std::memcmp(p.f, v.f, cluster_sums_size(n)) != 0) bad.add(c, "differs from the portable table");
    }
}
ORVEL_SLOT_CHECK(precompute_cluster_sums, CF_SLOT_CLUSTER_SUMS_BASE + 2,
                 CF_SLOT_CLUSTER_SUMS_BASE + 16, CF_SLOT_CLUSTER_SUMS_BASE, check_range_sums);

// ---------------------------------------------------------------------------
// Block writer

// A channel value as the evaluators leave it: on the 5:6:5 grid, or any
// value in [0, 1], with the ends exactly.
float random_channel(std::mt19937& rng, float grid) {
    // Ten equally likely kinds: one gives exactly 0, one exactly 1, four a grid value and four an
    // arbitrary one. The exact ends would almost never come out of the uniform distribution. grid
    // is 31 or 63, the top code of a 5-bit or 6-bit channel.
    const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
    if (kind == 0) return 0.0f;
    if (kind == 1) return 1.0f;
    if (kind < 6) return float(std::uniform_int_distribution<int>(0, int(grid))(rng)) * (1.0f / grid);
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
}

// Feeds both writers 200000 random endpoint pairs and requires identical blocks. The fixed seed
// makes the trial number enough to reproduce a case.
void check_float_writer(const Slot_Pair& pair) {
    Mismatches bad(pair);
    const auto portable = pair.portable_kernel<Write_DXT1_Float_Endpoints_Fn>();
    const auto vector = pair.vector_kernel<Write_DXT1_Float_Endpoints_Fn>();
    std::mt19937 rng(15);
    std::uniform_int_distribution<int> index(0, 3);
    for (int trial = 0; trial < 200000; ++trial) {
        Cluster_Fit_Best best{};
        // The fourth float alternates between 0.0 and a NaN from trial to trial, so a writer that
        // lets it influence the block is caught.
        for (Colour4* e : {&best.start, &best.end})
            *e = {random_channel(rng, 31.0f), random_channel(rng, 63.0f), random_channel(rng, 31.0f),
                  trial % 2 ? 0.0f : sentinel_float};
        // Random floats would rarely coincide, so every seventh trial makes the endpoints equal to
        // reach the writers' path for two identical colours.
        if (trial % 7 == 0) best.end = best.start;
        uint8_t indices[16];
        for (uint8_t& x : indices) x = uint8_t(index(rng));
        // A block is 8 bytes; the ninth is a guard. Both buffers start with 0xA5, so a vector form
        // that alone writes one byte too far fails the nine-byte comparison.
        uint8_t p[9], v[9];
        std::memset(p, 0xA5, sizeof p);
        std::memset(v, 0xA5, sizeof v);
        // The writers take a pointer to two colours, so best.end must lie directly after
        // best.start in Cluster_Fit_Best.
        portable(&best.start, indices, p);
        vector(&best.start, indices, v);
        if (std::memcmp(p, v, 9) != 0) {
            char what[160];
            std::snprintf(what, sizeof what, "endpoints (%.9g %.9g %.9g) (%.9g %.9g %.9g)", best.start.r,
                          best.start.g, best.start.b, best.end.r, best.end.g, best.end.b);
            bad.add(what, "blocks differ");
        }
    }
}
ORVEL_SLOT_CHECK(write_dxt1_block_from_float_endpoints, CF_SLOT_WRITE_FLOAT_ENDPOINTS,
                 CF_SLOT_WRITE_FLOAT_ENDPOINTS, CF_SLOT_WRITE_FLOAT_ENDPOINTS, check_float_writer);

// Copies instead of casting, as the block has no alignment guarantee. On a little-endian machine
// the first colour is in bits 0 to 15, the second in 16 to 31, and the index of pixel p starts at
// bit 32 + 2p.
uint64_t block_word(const uint8_t* block) {
    uint64_t w;
    std::memcpy(&w, block, 8);
    return w;
}

}  // namespace

// ---------------------------------------------------------------------------
// Installation

namespace {

// The portable, AVX and FMA3 forms of one evaluator slot.
struct Evaluator_Slot {
    // The order of form matches the enum PORTABLE, AVX, FMA3 in the installation test, which uses
    // it as the index.
    uint32_t slot;
    Cluster_Kernel_Entry form[3];
};

template <class Fn>
Cluster_Kernel_Entry as_entry(Fn fn) {
    // Gives kernels of different signatures one pointer type, so that they can be stored and
    // compared as addresses. A call needs the cast back to the real type.
    return reinterpret_cast<Cluster_Kernel_Entry>(fn);
}

// Heads in 131 + n, parts a, b and c in 75 + n, 89 + n and 103 + n, the
// pair tails in 117 + n, the one-cut tail of ten colours in 127 and the five
// sixteen-colour kernels in 147 to 151.
template <class Fn>
void add_forms(std::vector<Evaluator_Slot>& out, uint32_t slot, Fn portable, Fn avx, Fn fma) {
    // Callers name Fn explicitly, so all three forms must convert to the one signature of the
    // slot; a form with other parameters does not compile.
    out.push_back({slot, {as_entry(portable), as_entry(avx), as_entry(fma)}});
}

template <int N>
void add_evaluator_slots(std::vector<Evaluator_Slot>& out) {
    using Eval = Partition_Eval_Fn;
    using Eval_16 = Partition_Eval_16_Fn;
    // Heads start at three colours. Sixteen colours have a slot constant of their own and do not
    // continue the base + N numbering.
    if constexpr (N >= 3)
        add_forms<Two_Cluster_Splits_Fn>(out, N == 16 ? uint32_t(CF_SLOT_HEAD_16) : CF_SLOT_HEAD_BASE + N,
                                         &eval_two_cluster_splits<N>, &eval_two_cluster_splits_avx<N>,
                                         &eval_two_cluster_splits_fma<N>);
    // All sixteen-colour parts and the tail use the separate signature Eval_16, so this branch
    // cannot share the calls below.
    if constexpr (N == 16) {
        add_forms<Eval_16>(out, CF_SLOT_PART_A_16, &eval_cluster_partitions_a<16>,
                           &eval_cluster_partitions_a_avx<16>, &eval_cluster_partitions_a_fma<16>);
        add_forms<Eval_16>(out, CF_SLOT_PART_B_16, &eval_cluster_partitions_b<16>,
                           &eval_cluster_partitions_b_avx<16>, &eval_cluster_partitions_b_fma<16>);
        add_forms<Eval_16>(out, CF_SLOT_PART_C_16, &eval_cluster_partitions_c<16>,
                           &eval_cluster_partitions_c_avx<16>, &eval_cluster_partitions_c_fma<16>);
        add_forms<Eval_16>(out, CF_SLOT_TAIL_16, &eval_cluster_partition_pair<16>,
                           &eval_cluster_partition_pair_avx<16>, &eval_cluster_partition_pair_fma<16>);
    } else {
        // Parts a and b exist from five colours up, part c for every count from two. This is what
        // leaves slots 77 to 79 empty in the table.
        if constexpr (N >= 5) {
            add_forms<Eval>(out, CF_SLOT_PART_A_BASE + N, &eval_cluster_partitions_a<N>,
                            &eval_cluster_partitions_a_avx<N>, &eval_cluster_partitions_a_fma<N>);
            add_forms<Eval>(out, CF_SLOT_PART_B_BASE + N, &eval_cluster_partitions_b<N>,
                            &eval_cluster_partitions_b_avx<N>, &eval_cluster_partitions_b_fma<N>);
        }
        add_forms<Eval>(out, CF_SLOT_PART_C_BASE + N, &eval_cluster_partitions_c<N>,
                        &eval_cluster_partitions_c_avx<N>, &eval_cluster_partitions_c_fma<N>);
        // Only these six counts end in a pair of partitions. Ten colours end in a single one and
        // use a different function in the same run of slots, 117 + 10 = 127.
        if constexpr (N == 2 || N == 3 || N == 7 || N == 8 || N == 11 || N == 15)
            add_forms<Eval>(out, CF_SLOT_TAIL_BASE + N, &eval_cluster_partition_pair<N>,
                            &eval_cluster_partition_pair_avx<N>, &eval_cluster_partition_pair_fma<N>);
        if constexpr (N == 10)
            add_forms<Eval>(out, CF_SLOT_TAIL_BASE + 10, &eval_cluster_partition<10>, &eval_cluster_partition_avx<10>,
                            &eval_cluster_partition_fma<10>);
    }
}

template <int... N>
std::vector<Evaluator_Slot> evaluator_slots(std::integer_sequence<int, N...>) {
    // The sequence counts from 0, so N + 2 turns 0 to 14 into the colour counts 2 to 16. The list
    // is built at run time, but the kernels must be instantiated by these constant values.
    std::vector<Evaluator_Slot> out;
    (add_evaluator_slots<N + 2>(out), ...);
    return out;
}

}  // namespace

// Fills one table with the portable installer and another with the installer under test for each
// mask, then compares addresses. No kernel is called, so the test needs no AVX and covers every
// mask on any processor.
TEST(VectorSlots, SetupKernelsFollowTheMask) {
    enum { PORTABLE, AVX, FMA3 };
    // What a mask should select. The two flags are separate because 0x88 enables the AVX2 block
    // writer while the set-up kernels, which also need 0x20, stay portable.
    struct Case {
        uint32_t mask;
        bool avx, avx2_writer;
        int evaluators;
    };
    // Without the vector bit, or without AVX, every slot stays portable; FMA3
    // evaluators need AVX, FMA3 and the vector bit together.
    const Case cases[] = {{0x00, false, false, PORTABLE}, {0x08, false, false, PORTABLE},
                          {0x20, false, false, PORTABLE}, {0x48, false, false, PORTABLE},
                          {0x60, false, false, PORTABLE}, {0xE0, false, false, PORTABLE},
                          {0x28, true, false, AVX},       {0x68, true, false, FMA3},
                          {0x88, false, true, PORTABLE},  {0xA8, true, true, AVX},
                          {0xE8, true, true, FMA3}};
    const std::vector<Evaluator_Slot> evaluators = evaluator_slots(std::make_integer_sequence<int, 15>());
    // By family: heads for 3 to 15 colours (13), parts a and b for 5 to 15 (11 each), part c for 2
    // to 15 (14), six pair tails, the tail of ten and five kernels for sixteen colours, 61 in all.
    ASSERT_EQ(evaluators.size(), 13u + 11 + 11 + 14 + 6 + 1 + 5);
    for (const Case& c : cases) {
        SCOPED_TRACE("mask " + std::to_string(c.mask));
        // Both tables start as null, so a slot that no installer fills stays null and can be told
        // apart below.
        Cluster_Kernel_Entry portable[157] = {}, slots[157] = {};
        install_portable_cluster_fit_kernels(portable);
        install_cluster_fit_kernels(slots, c.mask);
        EXPECT_EQ(slots[CF_SLOT_COLLECT_BLOCK_COLOURS],
                  c.avx ? as_entry(&collect_block_colours_avx) : portable[CF_SLOT_COLLECT_BLOCK_COLOURS]);
        EXPECT_EQ(slots[CF_SLOT_WRITE_FLOAT_ENDPOINTS],
                  c.avx2_writer ? as_entry(&write_dxt1_block_from_float_endpoints_avx2)
                                : portable[CF_SLOT_WRITE_FLOAT_ENDPOINTS]);
        // This slot keeps the portable writer under every mask. Its AVX2 form is exercised by a
        // direct call in FiveSixFiveWriterMatchesThePortableOne.
        EXPECT_EQ(slots[CF_SLOT_WRITE_565_ENDPOINTS], portable[CF_SLOT_WRITE_565_ENDPOINTS]);
        EXPECT_EQ(slots[CF_SLOT_PRINCIPAL_AXIS_BASE + 7],
                  c.avx ? as_entry(&compute_principal_axis_avx<7>) : portable[CF_SLOT_PRINCIPAL_AXIS_BASE + 7]);
        EXPECT_EQ(slots[CF_SLOT_PROJECT_BASE + 16],
                  c.avx ? as_entry(&project_colours_on_axis_avx<16>) : portable[CF_SLOT_PROJECT_BASE + 16]);
        EXPECT_EQ(slots[CF_SLOT_CLUSTER_SUMS_BASE + 2],
                  c.avx ? as_entry(&precompute_cluster_sums_avx<2>) : portable[CF_SLOT_CLUSTER_SUMS_BASE + 2]);
        for (uint32_t n = 2; n <= 16; ++n) {
            // Comparing the inequality with the flag checks both directions for each count: with
            // AVX the entry must change, without it the entry must not.
            EXPECT_EQ(slots[CF_SLOT_PRINCIPAL_AXIS_BASE + n] != portable[CF_SLOT_PRINCIPAL_AXIS_BASE + n], c.avx);
            EXPECT_EQ(slots[CF_SLOT_PROJECT_BASE + n] != portable[CF_SLOT_PROJECT_BASE + n], c.avx);
            EXPECT_EQ(slots[CF_SLOT_CLUSTER_SUMS_BASE + n] != portable[CF_SLOT_CLUSTER_SUMS_BASE + n], c.avx);
            EXPECT_EQ(slots[CF_SLOT_ARGSORT_BASE + n], portable[CF_SLOT_ARGSORT_BASE + n]) << "no vector ordering";
        }
        // Slots 80 to 151: every evaluator slot holds exactly the form of the
        // mask, and the slots between them stay unfilled.
        std::vector<bool> listed(157, false);
        for (const Evaluator_Slot& e : evaluators) {
            listed[e.slot] = true;
            EXPECT_EQ(portable[e.slot], e.form[PORTABLE]) << "slot " << e.slot;
            EXPECT_EQ(slots[e.slot], e.form[c.evaluators]) << "slot " << e.slot;
        }
        // 77 is 75 + 2, where a part a for two colours would sit; part a begins at five, so 77 to
        // 79 must be null. So must gaps such as 121, the tail place of four colours.
        for (uint32_t slot = 77; slot <= 151; ++slot)
            if (!listed[slot]) {
                EXPECT_EQ(slots[slot], nullptr) << "slot " << slot;
            }
    }
}

// ---------------------------------------------------------------------------
// Colour collection

TEST(CollectBlockColoursAvx, KnownBlocks) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    const Rgb a{10, 20, 30}, b{200, 100, 50}, white{255, 255, 255};
    // counts and map are in the order in which colours first appear, going through the pixels from
    // 0 to 15; map gives the colour number of each pixel.
    struct Case {
        const char* what;
        std::array<Rgb, 16> pixels;
        uint64_t n;
        std::vector<uint32_t> counts;
        std::array<uint32_t, 16> map;
    };
    std::array<Rgb, 16> distinct, diagonal, last_alone, with_white;
    std::array<uint32_t, 16> identity, diagonal_map, last_map, white_map;
    for (int p = 0; p < 16; ++p) {
        distinct[p] = {uint8_t(p * 16), uint8_t(255 - p), uint8_t(p)};
        identity[p] = uint32_t(p);
        // Every fifth pixel is the diagonal of the 4x4 block: 0, 5, 10 and 15. Pixel 0 is one of
        // them, so a becomes colour 0 with count 4 and b colour 1 with count 12.
        const bool on_diagonal = p % 5 == 0;
        diagonal[p] = on_diagonal ? a : b;
        diagonal_map[p] = on_diagonal ? 0 : 1;
        last_alone[p] = p == 15 ? b : a;
        last_map[p] = p == 15 ? 1 : 0;
        with_white[p] = p % 2 ? white : a;
        white_map[p] = p % 2;
    }
    const Case cases[] = {
        {"one colour", std::array<Rgb, 16>{a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a}, 1, {16}, {}},
        {"sixteen colours", distinct, 16, std::vector<uint32_t>(16, 1), identity},
        {"pixels 0, 5, 10, 15 apart", diagonal, 2, {4, 12}, diagonal_map},
        {"a colour only at pixel 15", last_alone, 2, {15, 1}, last_map},
        {"white with alpha 255 beside another colour", with_white, 2, {8, 8}, white_map},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pixel_Block block = block_of(c.pixels);
        // Pixel p gets alpha 17 * p, so equal colours differ in their fourth byte. Pixel 15 gets
        // 255, which makes a white pixel there 0xFFFFFFFF; it must still join the whites with a
        // lower alpha.
        for (int p = 0; p < 16; ++p) block.bgra[4 * p + 3] = uint8_t(p * 17);  // alpha plays no part
        const Collected got = collect_with(&collect_block_colours_avx, block.bgra, 16);
        ASSERT_EQ(got.n, c.n);
        for (uint64_t k = 0; k < c.n; ++k) EXPECT_EQ(got.map.count[k], c.counts[k]) << "count " << k;
        for (uint64_t k = c.n; k < 16; ++k) {
            EXPECT_EQ(got.map.count[k], sentinel) << "count " << k << " untouched";
            EXPECT_EQ(float_bits(got.colours.colour[k].r), sentinel) << "colour " << k << " untouched";
        }
        for (int p = 0; p < 16; ++p) EXPECT_EQ(got.map.map[p], c.map[p]) << "pixel " << p;
        for (uint64_t k = 0; k < c.n; ++k) {
            // Looks up the first pixel mapped to colour k. The search succeeds because each
            // expected map contains every number below n.
            const Rgb x = c.pixels[std::find(c.map.begin(), c.map.end(), uint32_t(k)) - c.map.begin()];
            // Exact equality: the kernel must give the same float as the division by 255. A
            // multiplication by a rounded 1/255 could miss it by a last bit.
            EXPECT_EQ(got.colours.colour[k].r, float(x.r) / 255.0f);
            EXPECT_EQ(got.colours.colour[k].g, float(x.g) / 255.0f);
            EXPECT_EQ(got.colours.colour[k].b, float(x.b) / 255.0f);
            EXPECT_EQ(float_bits(got.colours.colour[k].w), 0u);
        }
    }
    // 255 gives exactly 1.0, 0 gives 0.0.
    const Collected w = collect_with(&collect_block_colours_avx, block_of(with_white).bgra, 16);
    // Pixel 0 is not white, so white is colour 1 here.
    EXPECT_EQ(w.colours.colour[1].r, 1.0f);
    const Collected z = collect_with(&collect_block_colours_avx, block_of(std::array<Rgb, 16>{}).bgra, 16);
    EXPECT_EQ(float_bits(z.colours.colour[0].g), 0u);
}

// ---------------------------------------------------------------------------
// Principal axis

namespace {

// axis is aligned and four floats long because the vector kernel writes into it directly.
struct Axis_Result {
    alignas(16) float axis[4];
    uint32_t n;
};

// Slots 0..156 with the AVX set-up kernels.
const Cluster_Kernel_Entry* avx_kernels() {
    // Built once, at the first call, from a fixed mask instead of the processor's features. The
    // tests must therefore check for AVX before they call one of these entries.
    static const struct Table {
        Cluster_Kernel_Entry entry[157] = {};
        Table() { install_cluster_fit_kernels(entry, 0x28); }
    } table;
    return table.entry;
}

// Lays the runs out in pixel order, lets the portable stages collect and weight the colours, and
// calls the AVX kernel for the count they find. The run lengths must not exceed 16 in total; any
// pixels left over are black.
Axis_Result vector_axis_of(std::initializer_list<std::pair<Rgb, int>> runs) {
    std::array<Rgb, 16> pixels{};
    int p = 0;
    for (const auto& [colour, count] : runs)
        for (int x = 0; x < count; ++x) pixels[p++] = colour;
    const Stage_Inputs s = portable_stages(block_of(pixels));
    Axis_Result r{{}, s.n};
    cluster_kernel<Principal_Axis_Fn>(avx_kernels(), CF_SLOT_PRINCIPAL_AXIS_BASE + s.n)(r.axis, s.colours.colour,
                                                                                   s.weights);
    return r;
}

}  // namespace

// For red and green the covariance rows cancel, the start vector is 0 and scaling by 1/0 gives
// NaN; the three primaries cancel the same way. Black and blue vary in one channel only, which
// gives (0, 0, 1), and two greys have equal entries throughout, which gives (1, 1, 1).
TEST(ComputePrincipalAxisAvx, KnownAxes) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    const Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, black{0, 0, 0};
    struct Case {
        const char* what;
        Axis_Result result;
        float x, y, z;  // NaN: not a number expected
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"red and green, eight pixels each", vector_axis_of({{red, 8}, {green, 8}}), nan, nan, nan},
        {"red, green and blue, 6, 5 and 5 pixels", vector_axis_of({{red, 6}, {green, 5}, {blue, 5}}), nan, nan, nan},
        {"fifteen black pixels and one blue", vector_axis_of({{black, 15}, {blue, 1}}), 0.0f, 0.0f, 1.0f},
        {"one (10, 10, 10) and fifteen (11, 11, 11)", vector_axis_of({{{10, 10, 10}, 1}, {{11, 11, 11}, 15}}), 1.0f,
         1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(same_value(c.result.axis[0], c.x)) << c.result.axis[0];
        EXPECT_TRUE(same_value(c.result.axis[1], c.y)) << c.result.axis[1];
        EXPECT_TRUE(same_value(c.result.axis[2], c.z)) << c.result.axis[2];
    }
}

// The axis is scaled by a rounded reciprocal, so the largest component is m * (1/m), which rounds
// either to 1.0 or to the float just below. Code that divides by this component cannot count on
// exactly 1.
TEST(ComputePrincipalAxisAvx, LargestComponentIsOneOrJustBelow) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    const float below_one = std::nextafter(1.0f, 0.0f);
    uint64_t checked = 0;
    for (uint32_t n = 2; n <= 16; ++n)
        for (const Block_Case& c : block_cases(n)) {
            // rfind from position 0 tests for a prefix: only blocks whose source starts with
            // "random" are used.
            if (c.source.rfind("random", 0) != 0) continue;
            const Stage_Inputs s = portable_stages(c.pixels);
            alignas(16) float axis[4];
            cluster_kernel<Principal_Axis_Fn>(avx_kernels(), CF_SLOT_PRINCIPAL_AXIS_BASE + n)(axis, s.colours.colour,
                                                                                       s.weights);
            const Axis_Result r{{axis[0], axis[1], axis[2], axis[3]}, n};
            if (std::isnan(r.axis[0])) continue;
            const float largest = std::max({r.axis[0], r.axis[1], r.axis[2]});
            EXPECT_TRUE(largest == 1.0f || largest == below_one) << describe(c) << ": " << largest;
            ++checked;
        }
    // Guards against a test that passes because nearly every block was skipped.
    EXPECT_GT(checked, 1000u);
}

TEST(ComputePrincipalAxisAvx, FifteenColourDivisorIsTheWeightTotal) {
    // Fourteen colours of one pixel and one of two, summed in any order.
    const float root_two = Cluster_Fit_Weight_Table[1];
    const float divisor = std::bit_cast<float>(0x4176A09Eu);
    for (int position = 0; position < 15; ++position) {
        // Adds from left to right with sqrt 2 in each of the fifteen places. If one place rounded
        // differently, model_axis and the kernel could not use a constant divisor.
        float total = 0.0f;
        for (int k = 0; k < 15; ++k) total += k == position ? root_two : 1.0f;
        EXPECT_EQ(total, divisor) << "sqrt 2 at position " << position;
    }
    float pairwise[16] = {};
    // The same total in the order of the vector layout: entry 9 is folded onto entry 1 first, and
    // entry 15 is the zero padding.
    for (int k = 0; k < 15; ++k) pairwise[k] = k == 9 ? root_two : 1.0f;
    EXPECT_EQ(layout_order_sum(15, pairwise), divisor);
}

// ---------------------------------------------------------------------------
// Projection

TEST(ProjectColoursOnAxisAvx, NotANumberAxisGivesNotANumberEverywhereWritten) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    const Cluster_Kernel_Entry* slots = avx_kernels();
    Colour_Set_Colours colours{};
    for (int k = 0; k < 16; ++k) colours.colour[k] = {k / 16.0f, 0.5f, 1.0f - k / 16.0f, 0.0f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    alignas(16) const float axis[4] = {nan, nan, nan, nan};
    for (uint32_t n = 2; n <= 16; ++n) {
        alignas(32) float p[16];
        for (float& x : p) x = sentinel_float;
        cluster_kernel<Project_On_Axis_Fn>(slots, CF_SLOT_PROJECT_BASE + n)(p, colours.colour, axis);
        // The sentinel is a NaN itself, so isnan alone would accept a float that was never
        // written; the bit comparison rules that out.
        for (int x = 0; x < 16; ++x)
            if (x < projection_width[n])
                EXPECT_TRUE(std::isnan(p[x]) && float_bits(p[x]) != sentinel) << "n = " << n << ", float " << x;
            else
                EXPECT_EQ(float_bits(p[x]), sentinel) << "n = " << n << ", float " << x;
    }
}

// ---------------------------------------------------------------------------
// Range sums

TEST(PrecomputeClusterSumsAvx, TwoColourTable) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    // The channels are sums of powers of two and the w lanes 1 and 2, so every expected value can
    // be written out and compared by bits.
    alignas(32) const Colour4 ordered[2] = {{0.5f, 0.25f, 0.125f, 1.0f}, {1.0f, 0.5f, 0.75f, 2.0f}};
    Cluster_Range_Sums sums;
    for (float& x : sums.f) x = sentinel_float;
    precompute_cluster_sums_avx<2>(ordered, &sums);
    const float f0 = 1.0f * two_ninths, f1 = 2.0f * two_ninths;
    // The layout for two colours: the zero triple at 0, [0, 1) at 48, [1, 2) at 96 and the cross
    // weights at 144, in the order empty, [0, 1), [0, 2), [1, 2). This makes 3 * 48 + 4 * 4 = 160
    // bytes, where the untouched part begins.
    const struct {
        uint32_t byte;
        float value;
    } expected[] = {{0, 0.0f},     {44, 0.0f},        {48, 0.5f},  {60, 1.0f},
                    {64, 0.5f * third_weights[0]},    {76, 1.0f * third_weights[3]},
                    {80, 0.5f * two_thirds_weights[0]}, {92, 1.0f * two_thirds_weights[3]},
                    {96, 1.0f},    {108, 2.0f},       {112, 1.0f * third_weights[0]},
                    {128, 1.0f * two_thirds_weights[0]}, {144, 0.0f}, {148, f0},
                    {152, f0 + f1}, {156, f1}};
    for (const auto& e : expected) EXPECT_EQ(float_bits(sums.f[e.byte / 4]), float_bits(e.value)) << "byte " << e.byte;
    for (uint32_t byte = 160; byte < CLUSTER_RANGE_SUMS_BYTES; byte += 4)
        ASSERT_EQ(float_bits(sums.f[byte / 4]), sentinel) << "byte " << byte;
}

TEST(PrecomputeClusterSumsAvx, FiveColourSumsArePairwise) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    // Values whose pairwise and left-to-right sums round apart.
    alignas(32) Colour4 ordered[5] = {{1.0f, 0.1f, 0.7f, 1.0f},
                                      {std::ldexp(1.0f, -24), 0.2f, 0.3f, 1.4142135f},
                                      {std::ldexp(1.0f, -24), 0.3f, 0.9f, 1.0f},
                                      {std::ldexp(1.0f, -24), 0.6f, 0.11f, 1.7320508f},
                                      {0.25f, 0.4f, 0.33f, 2.0f}};
    Cluster_Range_Sums sums;
    precompute_cluster_sums_avx<5>(ordered, &sums);
    const float tiny = std::ldexp(1.0f, -24);  // half an ulp of 1.0
    // 1 + 2^-24 lies halfway between two floats and rounds to the even one, 1.0. The running sum
    // therefore stays at 1.0, while the pairwise one adds 2^-24 + 2^-24 = 2^-23 in one step and
    // reaches the next float above 1.
    const float pairwise = (1.0f + tiny) + (tiny + tiny);
    const float running = ((1.0f + tiny) + tiny) + tiny;
    ASSERT_NE(pairwise, running);
    // Reads the red lane of range [0, 4) and, four floats further on, the red lane of its
    // one-third term.
    EXPECT_EQ(sums.f[cluster_sum_offset(5, 0, 4) / 4], pairwise);
    EXPECT_EQ(sums.f[cluster_sum_offset(5, 0, 4) / 4 + 4], pairwise * third_weights[0])
        << "one-third term: the sum times 1/3";
}

TEST(PrecomputeClusterSumsAvx, SixteenColourCrossWeightsByLength) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    alignas(32) Colour4 ordered[16];
    for (int k = 0; k < 16; ++k) ordered[k] = {k / 15.0f, 1.0f - k / 15.0f, 0.5f, 1.0f};
    Cluster_Range_Sums sums;
    for (float& x : sums.f) x = sentinel_float;
    precompute_cluster_sums_avx<16>(ordered, &sums);
    // cross_weight_offset takes the last colour, not the end of a half-open range: 3 to 13
    // inclusive is eleven colours, so the expected float is the nearest to 22/9.
    EXPECT_EQ(float_bits(sums.f[cross_weight_offset(16, 3, 13) / 4]), 0x401C71C7u) << "eleven colours";
    float running = 0.0f;
    // Adding 2/9 eleven times rounds to another float. This shows that the comparison above can
    // tell a running sum from a value looked up by length.
    for (int k = 0; k < 11; ++k) running += two_ninths;
    EXPECT_NE(float_bits(running), 0x401C71C7u) << "not a running sum";
    // One float per length after the leading zero, 17 in all. Together with 136 triples of 48
    // bytes, the zero one and all ranges but the whole, this gives 6528 + 68 = 6596 bytes.
    for (uint32_t length = 1; length <= 16; ++length)
        EXPECT_EQ(float_bits(sums.f[(cross_weight_base(16) + 4 * length) / 4]), length_cross_bits[length]);
    EXPECT_EQ(cluster_sums_size(16), 6596u);
    for (uint32_t byte = 6596; byte < CLUSTER_RANGE_SUMS_BYTES; byte += 4)
        EXPECT_EQ(float_bits(sums.f[byte / 4]), sentinel) << "byte " << byte;
}

// Starts from two buffers that differ in every byte. Equal tables afterwards show that the builder
// writes each byte up to the table's size and takes nothing from the old contents.
TEST(PrecomputeClusterSumsAvx, SameInputSameBytesWhateverTheBufferHeld) {
    if (!has(CPU_FEATURE_AVX)) GTEST_SKIP() << "no AVX";
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    alignas(32) Colour4 ordered[16];
    for (Colour4& c : ordered) c = {channel(rng), channel(rng), channel(rng), 1.0f + channel(rng)};
    Cluster_Range_Sums a, b;
    std::memset(a.f, 0, sizeof a.f);
    std::memset(b.f, 0xFF, sizeof b.f);
    precompute_cluster_sums_avx<15>(ordered, &a);
    precompute_cluster_sums_avx<15>(ordered, &b);
    EXPECT_EQ(std::memcmp(a.f, b.f, cluster_sums_size(15)), 0);
    // 120 triples of 48 bytes and 121 cross weights: 5760 + 484. Below sixteen colours each range
    // has its own cross weight, not one per length.
    EXPECT_EQ(cluster_sums_size(15), 6244u);
}

// ---------------------------------------------------------------------------
// Block writers

TEST(WriteDxt1BlockAvx2, KnownBlocks) {
    if (!has(CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    // Indices go into the word two bits per pixel, lowest bits first, so the row 0, 1, 2, 3
    // becomes 11 10 01 00 in binary, the byte 0xE4.
    const uint8_t ramp[16] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3};
    uint8_t threes[16], one_at_5[16] = {};
    std::memset(threes, 3, 16);
    one_at_5[5] = 1;
    struct Case {
        const char* what;
        Colour4 start, end;
        const uint8_t* indices;
        uint64_t block;
    };
    const uint64_t ramp_bits = 0xE4E4E4E4ull, swapped_ramp_bits = 0xB1B1B1B1ull;  // 0,1,2,3 -> 1,0,3,2
    // The writer puts the larger 5:6:5 value first; when that exchanges the endpoints, each index
    // changes its lowest bit. Endpoints that meet in one value leave the second colour and all
    // indices 0: 0.5 and 0.51 both round to 16 of 31, and 0.5 and 0.505 to 32 of 63.
    const Case cases[] = {
        {"both black", {0, 0, 0, 0}, {0, 0, 0, 0}, ramp, 0},
        {"white to black", {1, 1, 1, 0}, {0, 0, 0, 0}, ramp, 0xFFFFull | ramp_bits << 32},
        {"black to white: exchanged", {0, 0, 0, 0}, {1, 1, 1, 0}, ramp, 0xFFFFull | swapped_ramp_bits << 32},
        {"different floats, one 5:6:5 value", {0.5f, 0.5f, 0.5f, 0}, {0.51f, 0.505f, 0.51f, 0}, ramp,
         uint64_t(16 << 11 | 32 << 5 | 16)},
        {"all indices 3", {1, 1, 1, 0}, {0, 0, 0, 0}, threes, 0xFFFFull | 0xFFFFFFFFull << 32},
        {"index 1 at pixel 5 alone", {1, 1, 1, 0}, {0, 0, 0, 0}, one_at_5, 0xFFFFull | 1ull << (32 + 10)},
    };
    // Both forms are held to the written-out block, so an error common to the two would not pass
    // as agreement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Colour4 endpoints[2] = {c.start, c.end};
        uint8_t vector[8], portable[8];
        write_dxt1_block_from_float_endpoints_avx2(endpoints, c.indices, vector);
        write_dxt1_block_from_float_endpoints(endpoints, c.indices, portable);
        EXPECT_EQ(block_word(vector), c.block) << std::hex << block_word(vector);
        EXPECT_EQ(block_word(portable), c.block) << std::hex << block_word(portable);
    }
}

TEST(WriteDxt1BlockAvx2, NegativeChannelsCountAsZero) {
    if (!has(CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    // The start becomes (0, 63, 0), or 63 << 5 = 2016, and the end (0, 0, 16), as 0.5 * 31 = 15.5
    // rounds to 16. 2016 is the larger, so the endpoints are not exchanged and the two words can
    // be checked in place.
    const Colour4 endpoints[2] = {{-0.25f, 1.0f, -3.0f, 0}, {0.0f, -0.0f, 0.5f, 0}};
    const uint8_t indices[16] = {};
    uint8_t vector[8];
    write_dxt1_block_from_float_endpoints_avx2(endpoints, indices, vector);
    EXPECT_EQ(block_word(vector) & 0xFFFF, 63u << 5);
    EXPECT_EQ(block_word(vector) >> 16 & 0xFFFF, 16u);
}

TEST(WriteDxt1BlockAvx2, FiveSixFiveWriterMatchesThePortableOne) {
    if (!has(CPU_FEATURE_AVX2)) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(16);
    std::uniform_int_distribution<int> five(0, 31), six(0, 63), index(0, 3), junk(0, 255);
    for (int trial = 0; trial < 100000; ++trial) {
        // Each endpoint is red, green, blue and a fourth byte of junk, which must not reach the
        // block. Braces evaluate their elements from left to right, so the fixed seed gives the
        // same trials each time.
        uint8_t endpoints[8] = {uint8_t(five(rng)), uint8_t(six(rng)), uint8_t(five(rng)), uint8_t(junk(rng)),
                                uint8_t(five(rng)), uint8_t(six(rng)), uint8_t(five(rng)), uint8_t(junk(rng))};
        // Every fifth trial repeats the three channels to reach the case of equal endpoints. The
        // junk byte is left out of the copy, so a writer that compares all four bytes would see a
        // difference.
        if (trial % 5 == 0) std::memcpy(endpoints + 4, endpoints, 3);
        uint8_t indices[16];
        for (uint8_t& x : indices) x = uint8_t(index(rng));
        uint8_t vector[8], portable[8];
        write_dxt1_block_from_565_endpoints_avx2(endpoints, indices, vector);
        write_dxt1_block_from_565_endpoints(endpoints, indices, portable);
        ASSERT_EQ(block_word(vector), block_word(portable)) << "trial " << trial;
    }
}
