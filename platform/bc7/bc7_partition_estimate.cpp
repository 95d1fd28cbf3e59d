#include "bc7_partition_estimate.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "bc7_tables.h"

namespace {

// Mean and principal axis of the listed pixels; the axis is zero when they
// are all one colour.
void line_of(const float metric[4][16], int channels, const uint8_t* pixels, int n, float mean[4], float axis[4]) {
    for (int c = 0; c < 4; ++c) mean[c] = axis[c] = 0.0f;
    for (int c = 0; c < channels; ++c) {
        float sum = 0.0f;
        for (int i = 0; i < n; ++i) sum += metric[c][pixels[i]];
        mean[c] = sum / float(n);
    }
    float cov[4][4] = {};
    for (int i = 0; i < n; ++i) {
        float d[4];
        for (int c = 0; c < channels; ++c) d[c] = metric[c][pixels[i]] - mean[c];
        for (int a = 0; a < channels; ++a)
            for (int b = a; b < channels; ++b) cov[a][b] += d[a] * d[b];
    }
    for (int a = 0; a < channels; ++a)
        for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
    int widest = 0;
    for (int c = 1; c < channels; ++c)
        if (cov[c][c] > cov[widest][widest]) widest = c;
    if (cov[widest][widest] < 1e-3f) return;
    float v[4] = {};
    for (int c = 0; c < channels; ++c) v[c] = cov[widest][c];
    for (int iteration = 0; iteration < 4; ++iteration) {
        float w[4] = {};
        for (int a = 0; a < channels; ++a)
            for (int b = 0; b < channels; ++b) w[a] += cov[a][b] * v[b];
        float largest = 0.0f;
        for (int c = 0; c < channels; ++c) largest = std::fmax(largest, std::fabs(w[c]));
        if (largest == 0.0f) return;
        for (int c = 0; c < channels; ++c) v[c] = w[c] / largest;
    }
    float length = 0.0f;
    for (int c = 0; c < channels; ++c) length += v[c] * v[c];
    length = 1.0f / std::sqrt(length);
    for (int c = 0; c < channels; ++c) axis[c] = v[c] * length;
}

// Error of the listed pixels against `levels` evenly spaced points on their
// principal axis between the extreme projections.
float subset_estimate(const float metric[4][16], int channels, const uint8_t* pixels, int n, int levels) {
    if (n <= 1) return 0.0f;
    float mean[4], axis[4];
    line_of(metric, channels, pixels, n, mean, axis);
    float t[16], lo = INFINITY, hi = -INFINITY, spread = 0.0f;
    for (int i = 0; i < n; ++i) {
        float along = 0.0f;
        for (int c = 0; c < channels; ++c) {
            const float d = metric[c][pixels[i]] - mean[c];
            along += d * axis[c];
            spread += d * d;
        }
        t[i] = along;
        lo = std::fmin(lo, along), hi = std::fmax(hi, along);
    }
    float error = 0.0f;
    const float step = (hi - lo) / float(levels - 1);
    const float inverse = step > 0.0f ? 1.0f / step : 0.0f;
    for (int i = 0; i < n; ++i) {
        const float q = lo + std::nearbyint((t[i] - lo) * inverse) * step;
        error += (t[i] - q) * (t[i] - q) - t[i] * t[i];
    }
    error += spread;  // spread - sum of t^2 is the distance off the axis
    return error < 0.0f ? 0.0f : error;
}

// How the block's own principal axis splits its pixels, as a two-subset mask.
uint16_t principal_split(const float metric[4][16], int channels) {
    static const uint8_t all[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    float mean[4], axis[4];
    line_of(metric, channels, all, 16, mean, axis);
    uint16_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        float t = 0.0f;
        for (int c = 0; c < channels; ++c) t += (metric[c][i] - mean[c]) * axis[c];
        if (t > 0.0f) mask |= uint16_t(1u << i);
    }
    return mask;
}

}  // namespace

int estimate_bc7_partitions(const float metric[4][16], int channels, int subsets, int count, int levels,
                            bool filter, int keep, uint8_t* best) {
    const Bc7_Derived_Tables& tables = bc7_derived_tables();
    const Bc7_Partition_Layout* layouts = subsets == 2 ? tables.layout2 : tables.layout3;

    // The filter bank: a pattern more than a few pixels away from the
    // principal split (either way round) rarely wins; the closest few always
    // pass so that a small count keeps its best candidates.
    int limit = 16;
    uint16_t split = 0;
    if (filter && subsets == 2 && count > keep) {
        split = principal_split(metric, channels);
        int closest = 16;
        for (int p = 0; p < count; ++p) {
            const int d = std::popcount(uint16_t(split ^ bc7_partition2_mask[p]));
            closest = std::min(closest, std::min(d, 16 - d));
        }
        limit = closest + 3;
    }

    float estimate[8];
    int kept = 0;
    for (int p = 0; p < count; ++p) {
        if (limit < 16) {
            const int d = std::popcount(uint16_t(split ^ bc7_partition2_mask[p]));
            if (std::min(d, 16 - d) > limit) continue;
        }
        const Bc7_Partition_Layout& layout = layouts[p];
        float error = 0.0f;
        for (int s = 0; s < subsets; ++s)
            error += subset_estimate(metric, channels, layout.pixels[s], layout.count[s], levels);
        // Insert into the sorted list of the best `keep`.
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
