// Helpers shared by the cluster-fit tests: pixel blocks, random blocks with a
// chosen number of distinct colours, and a kernel record of portable kernels.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "cluster_fit_records.h"
#include "cluster_fit_search.h"

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A 4x4 BGRA block in row order, 16 bytes per row.
struct Pixel_Block {
    alignas(16) uint8_t bgra[64];

    void set(int p, Rgb c, uint8_t alpha = 255) {
        bgra[4 * p] = c.b;
        bgra[4 * p + 1] = c.g;
        bgra[4 * p + 2] = c.r;
        bgra[4 * p + 3] = alpha;
    }
    Rgb get(int p) const { return {bgra[4 * p + 2], bgra[4 * p + 1], bgra[4 * p]}; }
};

inline Pixel_Block block_of(const std::array<Rgb, 16>& pixels) {
    Pixel_Block block{};
    for (int p = 0; p < 16; ++p) block.set(p, pixels[p]);
    return block;
}

// A block of exactly n distinct colours (each used at least once), drawn from
// the given channel range around a random centre.
inline Pixel_Block random_block(std::mt19937& rng, int n, int spread = 255) {
    std::uniform_int_distribution<int> channel(0, 255);
    std::vector<Rgb> colours;
    const int centre[3] = {channel(rng), channel(rng), channel(rng)};
    std::uniform_int_distribution<int> offset(-spread, spread);
    while (int(colours.size()) < n) {
        int v[3];
        for (int c = 0; c < 3; ++c) v[c] = std::clamp(centre[c] + offset(rng), 0, 255);
        const Rgb rgb{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2])};
        if (std::find(colours.begin(), colours.end(), rgb) == colours.end()) colours.push_back(rgb);
    }
    std::array<int, 16> pick{};
    for (int p = 0; p < 16; ++p)
        pick[p] = p < n ? p : std::uniform_int_distribution<int>(0, n - 1)(rng);
    std::shuffle(pick.begin(), pick.end(), rng);
    Pixel_Block block{};
    std::uniform_int_distribution<int> alpha(0, 255);
    for (int p = 0; p < 16; ++p) block.set(p, colours[pick[p]], uint8_t(alpha(rng)));
    return block;
}

// Slots 0..156 with the portable cluster-fit kernels in 14..151.
struct Portable_Kernels {
    Cluster_Kernel_Entry entry[157] = {};
    Portable_Kernels() { install_portable_cluster_fit_kernels(entry); }
};

inline const Cluster_Kernel_Entry* portable_kernels() {
    static const Portable_Kernels kernels;
    return kernels.entry;
}

inline uint32_t float_bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// The clusters a cut (i, j, k) of n colours fills, bit c for cluster c of
// [0, i), [i, j), [j, k), [k, n).
inline int filled_clusters(int n, int i, int j, int k) {
    return (i > 0) | (j > i) << 1 | (k > j) << 2 | (n > k) << 3;
}

// The range-sum layout enumerated range by range (half-open [s, e)), for
// checking offsets without the library's formulas.
struct Layout {
    int n;
    std::map<std::pair<int, int>, uint64_t> triple, cross;  // by half-open [s, e)
    uint64_t zero_cross = 0, size = 0;

    explicit Layout(int colours) : n(colours) {
        uint64_t t = 1;
        for (int s = 0; s < n; ++s)
            for (int e = s + 1; e <= n; ++e)
                if (s != 0 || e != n) triple[{s, e}] = 48 * t++;
        zero_cross = 48 * t;
        uint64_t x = zero_cross + 4;
        for (int s = 0; s < n; ++s)
            for (int e = s + 1; e <= n; ++e) cross[{s, e}] = n == 16 ? zero_cross + 4 * (e - s) : (x += 4) - 4;
        size = n == 16 ? zero_cross + 68 : x;
    }
    uint64_t sum(int s, int e) const { return s == e ? 0 : triple.at({s, e}); }
    uint64_t third(int s, int e) const { return s == e ? 16 : triple.at({s, e}) + 16; }
    uint64_t cross_of(int s, int e) const { return s == e ? zero_cross : cross.at({s, e}); }
};

// Exact factor of a sixteen-colour cut: the float nearest to 81 / D.
inline float exact_factor(int m0, int m1, int m2, int m3) {
    const long long d =
        (long long)(9 * m0 + 4 * m1 + m2) * (9 * m3 + m1 + 4 * m2) - 4LL * (m1 + m2) * (m1 + m2);
    const float guess = float(81.0L / d);
    float best = guess;
    for (float x : {std::nextafter(guess, 0.0f), std::nextafter(guess, 1.0f)})
        if (std::fabs((long double)x * d - 81) < std::fabs((long double)best * d - 81)) best = x;
    return best;
}
