/*
 * Turns sixteen RGBA pixels into one BC7 block by trying modes in turn and keeping the fit with
 * the lowest error. bc7_compress_block loads the pixels into a Block, both as raw values and in
 * error space, then passes one Candidate through the mode trials. A trial overwrites it only with
 * a strictly lower error, so the running error also decides which later work is skipped. Opaque
 * and translucent blocks part ways after mode 6. The winner is polished, put back from subset
 * order into block order and handed to the block writer.
 */
#include "bc7_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bc7_block_writer.h"
#include "bc7_endpoint_fit.h"
#include "bc7_partition_estimate.h"

namespace {

// What each uber level spends: patterns fitted in full after the estimate,
// least-squares rounds per fit, polishing rounds on the winning candidate,
// and which extra opaque modes are tried.
struct Effort_Level {
    int keep2, keep3;
    int least_squares_passes;
    int polish_passes;
    bool all_pbits;
    bool mode3, mode2, mode0, mode5_rotations;
};

// Rows run from level 0 to level 4. A higher level does not raise every number: level 3 drops
// keep2 from 2 to 1 while adding mode 2, and level 4 adds mode 0 and a second polishing round.
// all_pbits is false in each row, so fits use the nearest p-bit choice.
const Effort_Level effort_levels[5] = {
    {1, 1, 1, 0, false, false, false, false, false},
    {2, 1, 2, 0, false, false, false, false, true},
    {2, 1, 2, 1, false, true, false, false, true},
    {1, 1, 2, 1, false, true, true, false, true},
    {1, 1, 2, 2, false, true, true, true, true},
};

struct Settings {
    int partitions;
    bool perceptual;
    bool mode5, mode7;
    bool filter;
    Effort_Level level;
    Bc7_Fit_Effort effort;
    Bc7_Metric metric;
};

Settings settings_from(const Bc7_Block_Params& p) {
    Settings s{};
    // Zero partitions switches off modes 0, 1, 2, 3 and 7 in bc7_compress_block. The cap matches
    // the 64 patterns BC7 defines for two subsets and for three.
    s.partitions = int(std::min<uint32_t>(p.max_partitions, 64));
    s.level = effort_levels[std::min<uint32_t>(p.uber_level, 4)];
    s.perceptual = p.perceptual != 0;
    s.mode5 = p.mode5_for_alpha != 0;
    s.mode7 = p.mode7_for_alpha != 0;
    s.filter = p.partition_filter_bank != 0;
    // With least squares off the count is 0, so the fit goes straight from the axis line to the
    // per-channel refinement.
    s.effort.least_squares_passes = p.least_squares ? s.level.least_squares_passes : 0;
    s.effort.refinement_passes = 1;
    s.effort.refinement_reach = 1;
    s.effort.perturbation_passes = 0;
    s.effort.all_pbits = s.level.all_pbits;

    float w[4];
    // The root is taken because the error squares the mapped differences: weight 4 gives scale 2,
    // and a difference of 3 then costs 36, which is 4 times 9.
    for (int c = 0; c < 4; ++c) w[c] = std::sqrt(float(std::min<uint32_t>(p.weights[c], 1u << 20)));
    std::memset(&s.metric, 0, sizeof s.metric);
    if (s.perceptual) {
        // Rows: luma, then red and blue difference from luma at half weight.
        static const float y[3] = {0.2126f, 0.7152f, 0.0722f};
        for (int c = 0; c < 3; ++c) {
            s.metric.rgb[0][c] = w[0] * y[c];
            // The luma factors sum to 1, so a grey difference (d, d, d) gives d in the luma row
            // before weighting and, apart from float rounding, 0 in both chroma rows.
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

// Has to run again whenever raw values or the metric change: the axis fit reads raw, while the
// index kernels compare against the metric copy.
void to_error_space(Block& b, const Bc7_Metric& m) {
    for (int i = 0; i < 16; ++i) {
        for (int r = 0; r < 3; ++r)
            b.metric[r][i] = m.rgb[r][0] * b.raw[0][i] + m.rgb[r][1] * b.raw[1][i] + m.rgb[r][2] * b.raw[2][i];
        b.metric[3][i] = b.raw[3][i] * m.alpha;
    }
}

// Mode 5 with a rotation sees alpha and one colour channel swapped.
void rotate(const Block& b, const Bc7_Metric& m, int rotation, Block& out, Bc7_Metric& out_metric) {
    out = b;
    out_metric = m;
    if (rotation == 0) return;
    const int c = rotation - 1;
    for (int i = 0; i < 16; ++i) std::swap(out.raw[c][i], out.raw[3][i]);
    // The weight travels with its channel, so each pixel's error counts as before the swap. Only a
    // diagonal entry is moved, which is correct for a diagonal metric alone; try_mode5 therefore
    // stays at rotation 0 with the perceptual one.
    std::swap(out_metric.rgb[c][c], out_metric.alpha);
    to_error_space(out, out_metric);
}

const uint8_t all_pixels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void gather(const Block& b, const uint8_t* pixels, int n, Bc7_Subset& s) {
    for (int j = 0; j < 16; ++j) {
        // n must be at least 1, since the padding reads pixels[n - 1]. With n = 5, slots 5 to 15
        // repeat the fifth pixel, while count stays 5 so the copies add no error.
        const int i = pixels[j < n ? j : n - 1];
        for (int c = 0; c < 4; ++c) s.raw[c][j] = b.raw[c][i], s.metric[c][j] = b.metric[c][i];
    }
    s.count = n;
}

const Bc7_Partition_Layout& layout_of(int subsets, int partition) {
    static const Bc7_Partition_Layout whole = {{16, 0, 0}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
    if (subsets == 1) return whole;
    const Bc7_Derived_Tables& t = bc7_derived_tables();
    return subsets == 2 ? t.layout2[partition] : t.layout3[partition];
}

// The best encoding found so far: its mode, pattern and one fit per subset
// (for mode 5, the colour fit and the alpha fit).
struct Candidate {
    // Infinity lets the first finite fit win, whatever its error.
    float error = INFINITY;
    int mode = 6;
    int partition = 0;
    int rotation = 0;
    // Mode 5 fills both formats, colour then alpha. The other modes use the first one for all
    // their subsets.
    Bc7_Endpoint_Format format[2] = {};
    Bc7_Subset_Fit fit[3] = {};
};

// Squared error under which a block is not worth the three-subset modes.
const float three_subset_threshold = 400.0f;

// Alpha is left out of this fit. Forcing both p-bits to 1 is what lets to_encoded store an exact
// alpha of 255 afterwards.
const Bc7_Endpoint_Format mode6_opaque = {0, 3, 7, 7, Pbit_Forced_One, 4};
const Bc7_Endpoint_Format mode6_alpha = {0, 4, 7, 7, Pbit_Unique, 4};
const Bc7_Endpoint_Format mode1 = {0, 3, 6, 0, Pbit_Shared, 3};
const Bc7_Endpoint_Format mode3 = {0, 3, 7, 0, Pbit_Unique, 2};
const Bc7_Endpoint_Format mode2 = {0, 3, 5, 0, Pbit_None, 2};
const Bc7_Endpoint_Format mode0 = {0, 3, 4, 0, Pbit_Unique, 3};
const Bc7_Endpoint_Format mode7 = {0, 4, 5, 5, Pbit_Unique, 2};
const Bc7_Endpoint_Format mode5_colour = {0, 3, 7, 0, Pbit_None, 2};
// Starting at channel 3 puts the fitted values in endpoint[k][3], where to_encoded picks them up
// to merge with the colour fit.
const Bc7_Endpoint_Format mode5_alpha = {3, 1, 0, 8, Pbit_None, 2};

void try_mode6(const Block& b, bool opaque, const Settings& s, Candidate& best) {
    const Bc7_Endpoint_Format& f = opaque ? mode6_opaque : mode6_alpha;
    Bc7_Subset subset;
    gather(b, all_pixels, 16, subset);
    Bc7_Subset_Fit fit;
    fit_bc7_subset(f, subset, s.metric, s.effort, fit);
    // A negated less-than leaves the candidate alone on a tie and also on NaN.
    if (!(fit.error < best.error)) return;
    best.error = fit.error;
    best.mode = 6;
    best.partition = best.rotation = 0;
    best.format[0] = f;
    best.fit[0] = fit;
}

// Modes 0, 1, 2, 3 and 7: estimate the patterns, fit the most promising.
void try_partitioned(int mode, const Block& b, const Bc7_Endpoint_Format& f, const Bc7_Partition_Lines& lines,
                     int keep, const Settings& s, Candidate& best) {
    const int subsets = bc7_mode_info[mode].subsets;
    uint8_t patterns[8];
    // The shift gives the palette size, 8 for mode 1 and 4 for mode 3. The patterns array has 8
    // entries, so keep must not exceed that.
    const int found = rank_bc7_partitions(lines, subsets, 1 << f.index_bits, keep, patterns);
    for (int k = 0; k < found; ++k) {
        const Bc7_Partition_Layout& layout = layout_of(subsets, patterns[k]);
        Bc7_Subset_Fit fits[3];
        float total = 0.0f;
        int done = 0;
        // Subset errors only add up, so a pattern is dropped as soon as its partial sum reaches
        // the best: with a best of 100 and a first subset at 120, the second is not fitted.
        for (; done < subsets && total < best.error; ++done) {
            Bc7_Subset subset;
            gather(b, layout.pixels[done], layout.count[done], subset);
            fit_bc7_subset(f, subset, s.metric, s.effort, fits[done]);
            total += fits[done].error;
        }
        // The total is tested again because the last subset can push it past the best after the
        // loop has fitted them all.
        if (done < subsets || !(total < best.error)) continue;
        best.error = total;
        best.mode = mode;
        best.partition = patterns[k];
        best.rotation = 0;
        best.format[0] = f;
        // Fits are copied over only once the whole pattern has won, so an abandoned pattern cannot
        // mix its subsets into the candidate.
        for (int t = 0; t < subsets; ++t) best.fit[t] = fits[t];
    }
}

// Mode 5: colour and alpha fitted apart; a rotation swaps alpha with one
// colour channel so that channel gets the separate indices.
void try_mode5(const Block& b, const Settings& s, Candidate& best) {
    const int rotations = (s.level.mode5_rotations && !s.perceptual) ? 4 : 1;
    for (int rotation = 0; rotation < rotations; ++rotation) {
        Block r;
        Bc7_Metric m;
        rotate(b, s.metric, rotation, r, m);
        Bc7_Subset subset;
        gather(r, all_pixels, 16, subset);
        Bc7_Subset_Fit colour, alpha;
        fit_bc7_subset(mode5_colour, subset, m, s.effort, colour);
        // The alpha error cannot be negative, so a colour error that already reaches the best
        // rules out this rotation without the second fit.
        if (!(colour.error < best.error)) continue;
        fit_bc7_subset(mode5_alpha, subset, m, s.effort, alpha);
        if (!(colour.error + alpha.error < best.error)) continue;
        best.error = colour.error + alpha.error;
        best.mode = 5;
        best.partition = 0;
        best.rotation = rotation;
        best.format[0] = mode5_colour;
        best.format[1] = mode5_alpha;
        best.fit[0] = colour;
        best.fit[1] = alpha;
    }
}

// The local search runs on the winner only: it rarely changes which
// candidate wins, and it is the dearest step.
void polish(const Block& b, const Settings& s, Candidate& best) {
    if (s.level.polish_passes == 0 || best.error == 0.0f) return;
    Block r;
    Bc7_Metric m;
    // The fit of a rotated block is held in swapped channels, so the search needs the same swap.
    // Other modes carry rotation 0, which makes this a plain copy.
    rotate(b, s.metric, best.rotation, r, m);
    if (best.mode == 5) {
        Bc7_Subset subset;
        gather(r, all_pixels, 16, subset);
        polish_bc7_subset(best.format[0], subset, m, s.level.polish_passes, best.fit[0]);
        polish_bc7_subset(best.format[1], subset, m, s.level.polish_passes, best.fit[1]);
        best.error = best.fit[0].error + best.fit[1].error;
        return;
    }
    const int subsets = bc7_mode_info[best.mode].subsets;
    const Bc7_Partition_Layout& layout = layout_of(subsets, best.partition);
    // The total is rebuilt from the polished fits. Since a fit is replaced only by one of lower
    // error, it does not rise.
    best.error = 0.0f;
    for (int t = 0; t < subsets; ++t) {
        Bc7_Subset subset;
        gather(r, layout.pixels[t], layout.count[t], subset);
        polish_bc7_subset(best.format[0], subset, m, s.level.polish_passes, best.fit[t]);
        best.error += best.fit[t].error;
    }
}

Bc7_Encoded to_encoded(const Candidate& best, bool opaque) {
    Bc7_Encoded e;
    e.mode = uint8_t(best.mode);
    e.partition = uint8_t(best.partition);
    e.rotation = uint8_t(best.rotation);
    if (best.mode == 5) {
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c) e.endpoint[0][k][c] = best.fit[0].endpoint[k][c];
            e.endpoint[0][k][3] = best.fit[1].endpoint[k][3];
        }
        std::memcpy(e.index, best.fit[0].index, 16);
        std::memcpy(e.index2, best.fit[1].index, 16);
        return e;
    }
    const int subsets = bc7_mode_info[best.mode].subsets;
    const Bc7_Partition_Layout& layout = layout_of(subsets, best.partition);
    for (int t = 0; t < subsets; ++t) {
        const Bc7_Subset_Fit& fit = best.fit[t];
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 4; ++c) e.endpoint[t][k][c] = fit.endpoint[k][c];
            e.pbit[t][k] = fit.pbit[k];
        }
        // A fit numbers its pixels within the subset; the layout maps them back to block
        // positions. If the second pixel of a subset sits at position 4, fit.index[1] goes to
        // e.index[4].
        for (int j = 0; j < layout.count[t]; ++j) e.index[layout.pixels[t][j]] = fit.index[j];
    }
    // Mode 6 for an opaque block: alpha 127 with p-bit 1 expands to 255.
    if (best.mode == 6 && opaque) e.endpoint[0][0][3] = e.endpoint[0][1][3] = 127;
    return e;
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
    const int keep2 = s.level.keep2, keep3 = s.level.keep3;
    if (opaque) {
        // An error of 0 cannot be improved, so an exact mode 6 block skips the pattern estimates,
        // as do the later trials that test for it.
        if (best.error > 0.0f && s.partitions > 0) {
            Bc7_Partition_Lines lines;
            measure_bc7_partition_lines(b.metric, 3, 2, s.partitions, s.filter, lines);
            try_partitioned(1, b, mode1, lines, keep2, s, best);
            // Modes 1 and 3 share one estimate of the two-subset patterns and differ only in
            // palette size when ranking it.
            if (s.level.mode3 && best.error > 0.0f) try_partitioned(3, b, mode3, lines, keep2, s, best);
            // Three subsets pay off only where two leave a clear error: the
            // dearest estimate is skipped for the blocks already near exact.
            if ((s.level.mode2 || s.level.mode0) && best.error > three_subset_threshold) {
                // This overwrites the two-subset estimate, so modes 1 and 3 must be done by now.
                // Mode 2 in turn has to come before the cut to 16 patterns, as it may use all of
                // them.
                measure_bc7_partition_lines(b.metric, 3, 3, s.partitions, s.filter, lines);
                if (s.level.mode2) try_partitioned(2, b, mode2, lines, keep3, s, best);
                // Mode 0 has 16 patterns only.
                lines.patterns = std::min(lines.patterns, 16);
                if (s.level.mode0 && best.error > 0.0f) try_partitioned(0, b, mode0, lines, keep3, s, best);
            }
        }
    } else {
        if (s.mode5 && best.error > 0.0f) try_mode5(b, s, best);
        if (s.mode7 && s.partitions > 0 && best.error > 0.0f) {
            Bc7_Partition_Lines lines;
            measure_bc7_partition_lines(b.metric, 4, 2, s.partitions, s.filter, lines);
            try_partitioned(7, b, mode7, lines, keep2, s, best);
        }
    }
    polish(b, s, best);
    write_bc7_block(to_encoded(best, opaque), out);
    // The error is in metric units, after weights and any luma mapping, and the caller may pass
    // null to go without it.
    if (error) *error = best.error;
    return best.mode;
}
