#include "bc7_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bc7_block_writer.h"
#include "bc7_endpoint_fit.h"
#include "bc7_partition_estimate.h"

namespace {

struct Settings {
    int partitions;
    int uber;
    bool perceptual;
    bool mode5, mode7;
    bool filter;
    Bc7_Fit_Effort effort;
    int keep2, keep3;  // patterns fitted in full after the estimate
    Bc7_Metric metric;
};

Settings settings_from(const Bc7_Block_Params& p) {
    static const int keep2[5] = {1, 2, 3, 4, 6};
    static const int keep3[5] = {1, 1, 2, 2, 3};
    static const int least_squares_passes[5] = {1, 2, 2, 3, 4};
    static const int perturbation_passes[5] = {0, 0, 1, 1, 2};
    Settings s{};
    s.partitions = int(std::min<uint32_t>(p.max_partitions, 64));
    s.uber = int(std::min<uint32_t>(p.uber_level, 4));
    s.perceptual = p.perceptual != 0;
    s.mode5 = p.mode5_for_alpha != 0;
    s.mode7 = p.mode7_for_alpha != 0;
    s.filter = p.partition_filter_bank != 0;
    s.effort.least_squares_passes = p.least_squares ? least_squares_passes[s.uber] : 0;
    s.effort.perturbation_passes = perturbation_passes[s.uber];
    s.keep2 = keep2[s.uber];
    s.keep3 = keep3[s.uber];

    float w[4];
    for (int c = 0; c < 4; ++c) w[c] = std::sqrt(float(std::min<uint32_t>(p.weights[c], 1u << 20)));
    std::memset(&s.metric, 0, sizeof s.metric);
    if (s.perceptual) {
        // Rows: luma, then red and blue difference from luma at half weight.
        static const float y[3] = {0.2126f, 0.7152f, 0.0722f};
        for (int c = 0; c < 3; ++c) {
            s.metric.rgb[0][c] = w[0] * y[c];
            s.metric.rgb[1][c] = w[1] * 0.5f * ((c == 0 ? 1.0f : 0.0f) - y[c]);
            s.metric.rgb[2][c] = w[2] * 0.5f * ((c == 2 ? 1.0f : 0.0f) - y[c]);
        }
    } else {
        for (int c = 0; c < 3; ++c) s.metric.rgb[c][c] = w[c];
    }
    s.metric.alpha = w[3];
    return s;
}

struct Block {
    float raw[4][16];
    float metric[4][16];
};

void to_error_space(Block& b, const Bc7_Metric& m) {
    for (int i = 0; i < 16; ++i) {
        for (int r = 0; r < 3; ++r)
            b.metric[r][i] = m.rgb[r][0] * b.raw[0][i] + m.rgb[r][1] * b.raw[1][i] + m.rgb[r][2] * b.raw[2][i];
        b.metric[3][i] = b.raw[3][i] * m.alpha;
    }
}

void gather(const Block& b, const uint8_t* pixels, int n, Bc7_Subset& s) {
    s.count = (n + 3) & ~3;
    for (int j = 0; j < 16; ++j) {
        const int i = pixels[j < n ? j : n - 1];
        for (int c = 0; c < 4; ++c) s.raw[c][j] = b.raw[c][i], s.metric[c][j] = b.metric[c][i];
    }
    s.count = n;
}

struct Candidate {
    Bc7_Encoded block;
    float error = INFINITY;
};

void store_fit(Bc7_Encoded& e, int subset, const Bc7_Subset_Fit& fit, const uint8_t* pixels, int n) {
    for (int k = 0; k < 2; ++k) {
        for (int c = 0; c < 4; ++c) e.endpoint[subset][k][c] = fit.endpoint[k][c];
        e.pbit[subset][k] = fit.pbit[k];
    }
    for (int j = 0; j < n; ++j) e.index[pixels[j]] = fit.index[j];
}

const uint8_t all_pixels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void try_mode6(const Block& b, bool opaque, const Settings& s, Candidate& best) {
    const Bc7_Endpoint_Format f = opaque ? Bc7_Endpoint_Format{0, 3, 7, 7, Pbit_Forced_One, 4}
                                         : Bc7_Endpoint_Format{0, 4, 7, 7, Pbit_Unique, 4};
    Bc7_Subset subset;
    gather(b, all_pixels, 16, subset);
    Bc7_Subset_Fit fit;
    fit_bc7_subset(f, subset, s.metric, s.effort, fit);
    if (!(fit.error < best.error)) return;
    if (opaque) fit.endpoint[0][3] = fit.endpoint[1][3] = 127;  // 127 with p-bit 1 expands to 255
    best.error = fit.error;
    best.block = Bc7_Encoded{};
    best.block.mode = 6;
    store_fit(best.block, 0, fit, all_pixels, 16);
}

// Modes 0, 1, 2, 3 and 7: estimate the patterns, fit the most promising.
void try_partitioned(int mode, const Block& b, const Bc7_Endpoint_Format& f, int count, int keep,
                     const Settings& s, Candidate& best) {
    const int subsets = bc7_mode_info[mode].subsets;
    uint8_t patterns[8];
    const int found = estimate_bc7_partitions(b.metric, f.channels, subsets, count, 1 << f.index_bits,
                                              s.filter, keep, patterns);
    const Bc7_Derived_Tables& tables = bc7_derived_tables();
    for (int k = 0; k < found; ++k) {
        const Bc7_Partition_Layout& layout = (subsets == 2 ? tables.layout2 : tables.layout3)[patterns[k]];
        Bc7_Subset_Fit fits[3];
        float total = 0.0f;
        int s_done = 0;
        for (; s_done < subsets && total < best.error; ++s_done) {
            Bc7_Subset subset;
            gather(b, layout.pixels[s_done], layout.count[s_done], subset);
            fit_bc7_subset(f, subset, s.metric, s.effort, fits[s_done]);
            total += fits[s_done].error;
        }
        if (s_done < subsets || !(total < best.error)) continue;
        best.error = total;
        best.block = Bc7_Encoded{};
        best.block.mode = uint8_t(mode);
        best.block.partition = patterns[k];
        for (int t = 0; t < subsets; ++t) store_fit(best.block, t, fits[t], layout.pixels[t], layout.count[t]);
    }
}

// Mode 5: colour and alpha fitted apart; a rotation swaps alpha with one
// colour channel so that channel gets the separate indices.
void try_mode5(const Block& b, const Settings& s, Candidate& best) {
    static const Bc7_Endpoint_Format colour = {0, 3, 7, 0, Pbit_None, 2};
    static const Bc7_Endpoint_Format alpha = {3, 1, 0, 8, Pbit_None, 2};
    const int rotations = (s.uber >= 1 && !s.perceptual) ? 4 : 1;
    for (int rotation = 0; rotation < rotations; ++rotation) {
        Block r = b;
        Bc7_Metric m = s.metric;
        if (rotation) {
            const int c = rotation - 1;
            for (int i = 0; i < 16; ++i) std::swap(r.raw[c][i], r.raw[3][i]);
            std::swap(m.rgb[c][c], m.alpha);
            to_error_space(r, m);
        }
        Bc7_Subset subset;
        gather(r, all_pixels, 16, subset);
        Bc7_Subset_Fit colour_fit, alpha_fit;
        fit_bc7_subset(colour, subset, m, s.effort, colour_fit);
        if (!(colour_fit.error < best.error)) continue;
        fit_bc7_subset(alpha, subset, m, s.effort, alpha_fit);
        const float total = colour_fit.error + alpha_fit.error;
        if (!(total < best.error)) continue;
        best.error = total;
        best.block = Bc7_Encoded{};
        best.block.mode = 5;
        best.block.rotation = uint8_t(rotation);
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c) best.block.endpoint[0][k][c] = colour_fit.endpoint[k][c];
            best.block.endpoint[0][k][3] = alpha_fit.endpoint[k][3];
        }
        std::memcpy(best.block.index, colour_fit.index, 16);
        std::memcpy(best.block.index2, alpha_fit.index, 16);
    }
}

}  // namespace

int bc7_compress_block(uint8_t out[16], const uint8_t pixels[64], const Bc7_Block_Params& params, float* error) {
    bc7_init_tables();
    const Settings s = settings_from(params);

    Block b;
    bool opaque = true;
    for (int i = 0; i < 16; ++i) {
        for (int c = 0; c < 4; ++c) b.raw[c][i] = float(pixels[4 * i + c]);
        opaque &= pixels[4 * i + 3] == 255;
    }
    to_error_space(b, s.metric);

    Candidate best;
    try_mode6(b, opaque, s, best);
    if (opaque) {
        static const Bc7_Endpoint_Format mode1 = {0, 3, 6, 0, Pbit_Shared, 3};
        static const Bc7_Endpoint_Format mode3 = {0, 3, 7, 0, Pbit_Unique, 2};
        static const Bc7_Endpoint_Format mode2 = {0, 3, 5, 0, Pbit_None, 2};
        static const Bc7_Endpoint_Format mode0 = {0, 3, 4, 0, Pbit_Unique, 3};
        if (best.error > 0.0f && s.partitions > 0) {
            try_partitioned(1, b, mode1, s.partitions, s.keep2, s, best);
            if (s.uber >= 2 && best.error > 0.0f) try_partitioned(3, b, mode3, s.partitions, s.keep2, s, best);
            if (s.uber >= 3 && best.error > 0.0f) try_partitioned(2, b, mode2, s.partitions, s.keep3, s, best);
            if (s.uber >= 4 && best.error > 0.0f)
                try_partitioned(0, b, mode0, std::min(s.partitions, 16), s.keep3, s, best);
        }
    } else {
        static const Bc7_Endpoint_Format mode7 = {0, 4, 5, 5, Pbit_Unique, 2};
        if (s.mode5 && best.error > 0.0f) try_mode5(b, s, best);
        if (s.mode7 && s.partitions > 0 && best.error > 0.0f)
            try_partitioned(7, b, mode7, s.partitions, s.keep2, s, best);
    }
    write_bc7_block(best.block, out);
    if (error) *error = best.error;
    return best.block.mode;
}
