/*
 * Ranks the two- or three-subset patterns for a block of 16 pixels by how well one line per subset
 * fits them. Measuring comes first: for each pattern it stores the squared distance of the pixels
 * off their subsets' axes and the spread along each axis. Ranking then weighs the spread by the
 * number of palette levels and keeps the patterns with the smallest totals. Products of the
 * channels are computed once per block, so that a subset costs only additions before its axis is
 * found.
 */
#include "bc7_partition_estimate.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "bc7_tables.h"

namespace {

// Moments of the block's pixels: the channels and their pairwise products,
// from which each subset's covariance follows by sums alone.
struct Moments {
    int channels;
    int products;      // channels * (channels + 1) / 2
    float v[4][16];
    float p[10][16];   // upper triangle, row by row
};

void moments_of(const float metric[4][16], int channels, Moments& m) {
    m.channels = channels;
    int k = 0;
    // k numbers the channel pairs in the order line_from_sums() reads them back; the two loops
    // must stay alike.
    for (int a = 0; a < channels; ++a)
        for (int b = a; b < channels; ++b, ++k)
            for (int i = 0; i < 16; ++i) m.p[k][i] = metric[a][i] * metric[b][i];
    m.products = k;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < 16; ++i) m.v[c][i] = metric[c][i];
}

struct Sums {
    float n;
    float v[4];
    float p[10];
};

// Fills only the entries for the channels and products in use; the rest of s stays uninitialised.
void sum_over(const Moments& m, const uint8_t* pixels, int n, Sums& s) {
    s.n = float(n);
    for (int c = 0; c < m.channels; ++c) {
        float t = 0.0f;
        for (int j = 0; j < n; ++j) t += m.v[c][pixels[j]];
        s.v[c] = t;
    }
    for (int k = 0; k < m.products; ++k) {
        float t = 0.0f;
        for (int j = 0; j < n; ++j) t += m.p[k][pixels[j]];
        s.p[k] = t;
    }
}

// out may be the same object as a, as the caller's running remainder is: each entry is read before
// it is overwritten.
void subtract(const Sums& a, const Sums& b, int channels, int products, Sums& out) {
    out.n = a.n - b.n;
    for (int c = 0; c < channels; ++c) out.v[c] = a.v[c] - b.v[c];
    for (int k = 0; k < products; ++k) out.p[k] = a.p[k] - b.p[k];
}

// Principal axis of a subset from its sums (zero axis when flat); returns
// the squared distance of its pixels off that axis.
float line_from_sums(const Sums& s, int channels, float axis[4], float& along) {
    along = 0.0f;
    for (int c = 0; c < 4; ++c) axis[c] = 0.0f;
    // One pixel lies on its own line, and an empty subset must not reach the division by n.
    if (s.n < 2.0f) return 0.0f;
    const float inv = 1.0f / s.n;
    float cov[4][4] = {};
    int k = 0;
    // Sums of products about the mean, not divided by n. Values 1 and 3 in one channel give 10 - 4
    // * 4 / 2 = 2, which is (-1)^2 + 1^2.
    for (int a = 0; a < channels; ++a)
        for (int b = a; b < channels; ++b, ++k) cov[a][b] = cov[b][a] = s.p[k] - s.v[a] * s.v[b] * inv;
    float trace = 0.0f;
    int widest = 0;
    for (int c = 0; c < channels; ++c) {
        trace += cov[c][c];
        if (cov[c][c] > cov[widest][widest]) widest = c;
    }
    // Too flat for a stable axis: the whole spread counts as off-axis. Rounding in the subtraction
    // can leave the trace slightly negative, hence the clamp.
    if (cov[widest][widest] < 1e-2f) return trace < 0.0f ? 0.0f : trace;
    float v[4];
    // Power iteration starts from the widest channel's row, which cannot be zero because its
    // diagonal entry passed the test above.
    for (int c = 0; c < channels; ++c) v[c] = cov[widest][c];
    for (int iteration = 0; iteration < 3; ++iteration) {
        float w[4] = {};
        for (int a = 0; a < channels; ++a)
            for (int b = 0; b < channels; ++b) w[a] += cov[a][b] * v[b];
        // Rescaling by the largest entry keeps the vector's size bounded between steps; a zero
        // vector cannot be rescaled.
        float largest = 0.0f;
        for (int c = 0; c < channels; ++c) largest = std::max(largest, std::fabs(w[c]));
        if (largest == 0.0f) return trace;
        for (int c = 0; c < channels; ++c) v[c] = w[c] / largest;
    }
    // v is not of unit length here, so v'Cv is divided by v'v to give the spread along the axis.
    // The trace is the total spread, and what remains of it lies off the axis.
    float vv = 0.0f, vcv = 0.0f;
    for (int a = 0; a < channels; ++a) {
        vv += v[a] * v[a];
        for (int b = 0; b < channels; ++b) vcv += v[a] * cov[a][b] * v[b];
    }
    const float scale = 1.0f / std::sqrt(vv);
    for (int c = 0; c < channels; ++c) axis[c] = v[c] * scale;
    along = vcv / vv;
    const float off = trace - along;
    return off < 0.0f ? 0.0f : off;
}

}  // namespace

void measure_bc7_partition_lines(const float metric[4][16], int channels, int subsets, int patterns, bool filter,
                                 Bc7_Partition_Lines& lines) {
    static const uint8_t all[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Bc7_Derived_Tables& tables = bc7_derived_tables();
    const Bc7_Partition_Layout* layouts = subsets == 2 ? tables.layout2 : tables.layout3;
    Moments m;
    moments_of(metric, channels, m);
    Sums whole;
    sum_over(m, all, 16, whole);
    lines.patterns = patterns;

    // The filter bank: a pattern more than a few pixels away from the split
    // by the block's principal axis (either way round) rarely wins; the
    // closest always pass.
    int limit = 16;
    uint16_t split = 0;
    if (filter && subsets == 2) {
        float axis[4];
        float along;
        line_from_sums(whole, channels, axis, along);
        float centre = 0.0f;
        for (int c = 0; c < channels; ++c) centre += whole.v[c] * axis[c];
        centre /= 16.0f;
        for (int i = 0; i < 16; ++i) {
            float t = 0.0f;
            for (int c = 0; c < channels; ++c) t += m.v[c][i] * axis[c];
            if (t > centre) split |= uint16_t(1u << i);
        }
        int closest = 16;
        for (int p = 0; p < patterns; ++p) {
            // A pattern and its complement split the pixels alike: split 0x000F against mask
            // 0xFFF0 differs in 16 bits, which counts as distance 0.
            const int d = std::popcount(uint16_t(split ^ bc7_partition2_mask[p]));
            closest = std::min(closest, std::min(d, 16 - d));
        }
        limit = closest + 3;
    }

    for (int p = 0; p < patterns; ++p) {
        const Bc7_Partition_Layout& layout = layouts[p];
        // The smaller distance is at most 8, so the initial limit of 16 means that no pattern is
        // filtered.
        if (limit < 16) {
            const int d = std::popcount(uint16_t(split ^ bc7_partition2_mask[p]));
            if (std::min(d, 16 - d) > limit) {
                // Marks the pattern as skipped. Its along entries are not written, so a reader
                // must test off_axis first, as the ranking does.
                lines.off_axis[p] = INFINITY;
                continue;
            }
        }
        // Subset 0 holds pixel 0 and is usually the largest: its sums are the
        // block's less the others'.
        Sums sums[3], rest = whole;
        for (int s = 1; s < subsets; ++s) {
            sum_over(m, layout.pixels[s], layout.count[s], sums[s]);
            subtract(rest, sums[s], channels, m.products, rest);
        }
        sums[0] = rest;
        float off = 0.0f;
        for (int s = 0; s < subsets; ++s) {
            float axis[4];
            float along = 0.0f;
            off += line_from_sums(sums[s], channels, axis, along);
            lines.along[p][s] = along;
        }
        lines.off_axis[p] = off;
    }
}

// levels must be at least 2, and best needs room for the smaller of keep and 8 entries. With 4
// levels, 1/9 of the spread along the axis is added to the error; with 8 levels, 1/49.
int rank_bc7_partitions(const Bc7_Partition_Lines& lines, int subsets, int levels, int keep, uint8_t* best) {
    // Pixels spread evenly along their axis, snapped to `levels` points
    // spanning them, keep about 1 / (levels - 1)^2 of their spread along it.
    const float along = 1.0f / (float(levels - 1) * float(levels - 1));
    float estimate[8];
    int kept = 0;
    keep = std::min(keep, 8);
    for (int p = 0; p < lines.patterns; ++p) {
        if (lines.off_axis[p] == INFINITY) continue;
        float error = lines.off_axis[p];
        for (int s = 0; s < subsets; ++s) error += lines.along[p][s] * along;
        // Insertion into a sorted list. With estimates 3 and 5, keep 2 and a new error of 4, the
        // slot found is 1 and the 5 drops out. The strict comparison leaves an earlier pattern
        // ahead of an equal one.
        int at = kept;
        while (at > 0 && error < estimate[at - 1]) --at;
        if (at >= keep) continue;
        for (int j = std::min(kept, keep - 1); j > at; --j) estimate[j] = estimate[j - 1], best[j] = best[j - 1];
        estimate[at] = error;
        best[at] = uint8_t(p);
        if (kept < keep) ++kept;
    }
    return kept;
}
