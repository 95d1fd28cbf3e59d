#include "bc7_partition_estimate.h"

#include <algorithm>
#include <cmath>

#include "bc7_tables.h"

namespace {

// Set bits of a 16-bit mask (the baseline has no population count).
int bit_count(uint16_t v) {
    static const uint8_t nibble[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
    return nibble[v & 15] + nibble[(v >> 4) & 15] + nibble[(v >> 8) & 15] + nibble[v >> 12];
}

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

// Principal axis of a subset from its sums (zero axis when flat); returns
// the squared distance of its pixels off that axis.
float line_from_sums(const Sums& s, int channels, float axis[4], float& along) {
    along = 0.0f;
    for (int c = 0; c < 4; ++c) axis[c] = 0.0f;
    if (s.n < 2.0f) return 0.0f;
    const float inv = 1.0f / s.n;
    float cov[4][4] = {};
    int k = 0;
    for (int a = 0; a < channels; ++a)
        for (int b = a; b < channels; ++b, ++k) cov[a][b] = cov[b][a] = s.p[k] - s.v[a] * s.v[b] * inv;
    float trace = 0.0f;
    int widest = 0;
    for (int c = 0; c < channels; ++c) {
        trace += cov[c][c];
        if (cov[c][c] > cov[widest][widest]) widest = c;
    }
    if (cov[widest][widest] < 1e-2f) return trace < 0.0f ? 0.0f : trace;
    float v[4];
    for (int c = 0; c < channels; ++c) v[c] = cov[widest][c];
    for (int iteration = 0; iteration < 3; ++iteration) {
        float w[4] = {};
        for (int a = 0; a < channels; ++a)
            for (int b = 0; b < channels; ++b) w[a] += cov[a][b] * v[b];
        float largest = 0.0f;
        for (int c = 0; c < channels; ++c) largest = std::max(largest, std::fabs(w[c]));
        if (largest == 0.0f) return trace;
        for (int c = 0; c < channels; ++c) v[c] = w[c] / largest;
    }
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
    lines.patterns = patterns;

    // The filter bank: a pattern more than a few pixels away from the split
    // by the block's principal axis (either way round) rarely wins; the
    // closest always pass. The patterns are measured in batches of up to 8,
    // so filtering fewer saves nothing.
    int limit = 16;
    uint16_t split = 0;
    if (filter && subsets == 2 && patterns > 8) {
        Moments m;
        moments_of(metric, channels, m);
        Sums whole;
        sum_over(m, all, 16, whole);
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
            const int d = bit_count(uint16_t(split ^ bc7_partition2_mask[p]));
            closest = std::min(closest, std::min(d, 16 - d));
        }
        limit = closest + 3;
    }

    Bc7_Partition_Batch batch;
    batch.channels = channels;
    batch.subsets = subsets;
    batch.count = 0;
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 16; ++i) batch.value[c][i] = metric[c][i];
    for (int p = 0; p < patterns; ++p) {
        const uint16_t* masks = tables.masks[subsets - 2][p];
        if (limit < 16) {
            const int d = bit_count(uint16_t(split ^ bc7_partition2_mask[p]));
            if (std::min(d, 16 - d) > limit) {
                lines.off_axis[p] = INFINITY;
                continue;
            }
        }
        batch.patterns[batch.count] = uint8_t(p);
        batch.masks[batch.count][0] = masks[0], batch.masks[batch.count][1] = masks[1];
        ++batch.count;
    }
    if (batch.count > 0) bc7_fit_kernels().lines(batch, lines);
}

int rank_bc7_partitions(const Bc7_Partition_Lines& lines, int subsets, int levels, int keep, uint8_t* best,
                        float* estimates) {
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
        int at = kept;
        while (at > 0 && error < estimate[at - 1]) --at;
        if (at >= keep) continue;
        for (int j = std::min(kept, keep - 1); j > at; --j) estimate[j] = estimate[j - 1], best[j] = best[j - 1];
        estimate[at] = error;
        best[at] = uint8_t(p);
        if (kept < keep) ++kept;
    }
    if (estimates)
        for (int k = 0; k < kept; ++k) estimates[k] = estimate[k];
    return kept;
}
