/*
 * Tries the modes that suit a block's alpha and keeps the encoding of lowest error. The pixels are
 * split into channel planes, mode 6 sets the first error to beat, and later trials replace the
 * shared Candidate only when strictly better, so the order of trials decides ties and how much
 * work is cut short. Opaque blocks go on to the partitioned modes without alpha, others to modes 5
 * and 7, as far as the settings allow. The winner alone is polished, then turned into stored
 * fields and packed.
 */
#include "bc7_compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <smmintrin.h>

#include "bc7_block_writer.h"
#include "bc7_endpoint_fit.h"
#include "bc7_partition_estimate.h"

namespace {

// What each uber level spends.
struct Effort_Level {
    int keep2, keep3;      // two- and three-subset patterns fitted in full
    int screen2, screen3;  // patterns whose plans are weighed to pick those (at least as many)
    Bc7_Fit_Effort fit;    // the endpoint search of every fit
    int polish_passes;     // rounds of single steps on the winner
    float polish_above;    // error under which the winner is left as it is
    float split_above;     // one-subset error at or under which no partitioned mode is tried
    bool mode3, mode2, mode0, mode5_rotations;
};

// Fit efforts: least squares, the narrowest palette sub-ranges of 2, 3 and
// 4-bit indices, exact starts, of them descended, descent rounds, reach,
// polish rounds per fit.
const Effort_Level effort_levels[5] = {
    {.keep2 = 1, .keep3 = 1, .screen2 = 2, .screen3 = 1, .fit = {true, {2, 3, 10}, 4, 2, 4, 1, 0},
     .polish_passes = 1, .polish_above = 150.0f, .split_above = 16.0f,
     .mode3 = false, .mode2 = false, .mode0 = false, .mode5_rotations = false},
    {.keep2 = 2, .keep3 = 1, .screen2 = 2, .screen3 = 1, .fit = {true, {2, 3, 11}, 3, 3, 6, 1, 0},
     .polish_passes = 1, .polish_above = 0.0f, .split_above = 0.0f,
     .mode3 = false, .mode2 = false, .mode0 = false, .mode5_rotations = true},
    {.keep2 = 2, .keep3 = 1, .screen2 = 2, .screen3 = 1, .fit = {true, {2, 3, 10}, 3, 3, 6, 1, 0},
     .polish_passes = 1, .polish_above = 0.0f, .split_above = 0.0f,
     .mode3 = true, .mode2 = false, .mode0 = false, .mode5_rotations = true},
    {.keep2 = 2, .keep3 = 1, .screen2 = 3, .screen3 = 2, .fit = {true, {2, 3, 9}, 4, 4, 8, 1, 0},
     .polish_passes = 2, .polish_above = 0.0f, .split_above = 0.0f,
     .mode3 = true, .mode2 = true, .mode0 = false, .mode5_rotations = true},
    {.keep2 = 2, .keep3 = 2, .screen2 = 3, .screen3 = 4, .fit = {true, {2, 2, 8}, 4, 4, 8, 1, 0},
     .polish_passes = 2, .polish_above = 0.0f, .split_above = 0.0f,
     .mode3 = true, .mode2 = true, .mode0 = true, .mode5_rotations = true},
};

// The caller's parameters after clamping, with the effort row and the metric worked out once per
// block.
struct Settings {
    int partitions;
    bool perceptual;
    bool mode5, mode7;
    bool filter;
    Effort_Level level;
    Bc7_Metric metric;
    // Left out of the fits and multiplied in only for the reported error, so the thresholds of the
    // effort levels compare the unweighted error.
    float unit_weight;  // the common weight of a unit metric
};

Settings settings_from(const Bc7_Block_Params& p) {
    Settings s{};
    s.partitions = int(std::min<uint32_t>(p.max_partitions, 64));
    s.level = effort_levels[std::min<uint32_t>(p.uber_level, 4)];
    s.perceptual = p.perceptual != 0;
    s.mode5 = p.mode5_for_alpha != 0;
    s.mode7 = p.mode7_for_alpha != 0;
    s.filter = p.partition_filter_bank != 0;
    // s.level is a copy of the table row, so the caller's switch does not reach the shared table.
    s.level.fit.least_squares = p.least_squares != 0;
    uint32_t weight[4];
    // The cap keeps each weight below 2^24, so its conversion to float is exact.
    for (int c = 0; c < 4; ++c) weight[c] = std::min<uint32_t>(p.weights[c], 1u << 20);
    std::memset(&s.metric, 0, sizeof s.metric);
    // Equal weights scale all candidates alike and cannot change which one wins, so the fits may
    // count plain squared differences. Weights of 3, 3, 3, 3 give a unit metric with unit_weight
    // 3.
    s.metric.unit = !s.perceptual && weight[0] == weight[1] && weight[1] == weight[2] && weight[2] == weight[3];
    s.unit_weight = float(weight[0]);
    float w[4];
    // The metric is applied to values before differences are squared, hence the roots: weight 4
    // becomes the factor 2, and a difference of 3 counts as 6 * 6 = 36, which is 4 * 9.
    for (int c = 0; c < 4; ++c) w[c] = std::sqrt(float(weight[c]));
    if (s.perceptual) {
        // Rows: luma, then red and blue difference from luma at half weight.
        static const float y[3] = {0.2126f, 0.7152f, 0.0722f};
        for (int c = 0; c < 3; ++c) {
            s.metric.rgb[0][c] = w[0] * y[c];
            // The luma factors add up to 1, so this row and the next cancel for a grey pixel, up
            // to rounding, and leave it with luma only.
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
    alignas(16) uint8_t value[4][16];  // R, G, B, A
};

// Mode 5 with a rotation sees alpha and one colour channel swapped.
void rotate(const Block& b, const Bc7_Metric& m, int rotation, Block& out, Bc7_Metric& out_metric) {
    out = b;
    out_metric = m;
    if (rotation == 0) return;
    const int c = rotation - 1;
    for (int i = 0; i < 16; ++i) std::swap(out.value[c][i], out.value[3][i]);
    // Only the diagonal entry moves, which is right while rgb is a diagonal matrix. A perceptual
    // metric is not, and try_mode5 therefore keeps to rotation 0 for it.
    std::swap(out_metric.rgb[c][c], out_metric.alpha);
}

const uint8_t all_pixels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The given pixels of the block (16 indices, padded by repeating the last)
// as a subset fitting channels c0 to c1 - 1.
void gather(const Block& b, const Bc7_Metric& m, const uint8_t* pixels, int n, int c0, int c1, Bc7_Subset& s) {
    s.count = n;
    // All 16 indices are read whatever n is, which is why the lists must be padded.
    const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    __m128i scaled[4][2];
    for (int c = 0; c < 4; ++c) {
        // Channels that are not fitted become zero. The palette in evaluate_bc7_endpoints is zero
        // there too, so they add nothing to the error.
        const __m128i bytes = c >= c0 && c < c1
            ? _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b.value[c])), order)
            : _mm_setzero_si128();
        const __m128i lo = _mm_cvtepu8_epi16(bytes), hi = _mm_cvtepu8_epi16(_mm_srli_si128(bytes, 8));
        _mm_store_si128(reinterpret_cast<__m128i*>(s.value[c]), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(s.value[c] + 8), hi);
        // Values times 4, the scale the unit palette is built on, so 255 becomes 1020 on both
        // sides of a difference.
        scaled[c][0] = _mm_slli_epi16(lo, 2), scaled[c][1] = _mm_slli_epi16(hi, 2);
    }
    for (int k = 0; k < 2; ++k)
        for (int h = 0; h < 2; ++h) {
            __m128i* out = reinterpret_cast<__m128i*>(s.pairs[k] + 16 * h);
            // pairs[0] interleaves channels 0 and 1, pairs[1] channels 2 and 3, matching the rg
            // and ba halves of the unit palette.
            _mm_store_si128(out, _mm_unpacklo_epi16(scaled[2 * k][h], scaled[2 * k + 1][h]));
            _mm_store_si128(out + 1, _mm_unpackhi_epi16(scaled[2 * k][h], scaled[2 * k + 1][h]));
        }
    // With a unit metric s.metric stays unset. A subset must therefore be evaluated with the
    // metric it was gathered with, since the unit flag picks the kernel that reads it.
    if (!m.unit)
        for (int j = 0; j < 16; ++j) {
            for (int r = 0; r < 3; ++r)
                s.metric[r][j] =
                    m.rgb[r][0] * s.value[0][j] + m.rgb[r][1] * s.value[1][j] + m.rgb[r][2] * s.value[2][j];
            s.metric[3][j] = m.alpha * s.value[3][j];
        }
}

void gather(const Block& b, const Bc7_Metric& m, const uint8_t* pixels, int n, const Bc7_Endpoint_Format& f,
            Bc7_Subset& s) {
    gather(b, m, pixels, n, f.first_channel, f.first_channel + f.channels, s);
}

// Gives the pixel list and count of each subset. A single subset ignores the partition and takes
// all pixels in order, so mode 6 can run through the same loops as the partitioned modes.
const Bc7_Partition_Layout& layout_of(int subsets, int partition) {
    static const Bc7_Partition_Layout whole = {{16, 0, 0}, {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
    if (subsets == 1) return whole;
    const Bc7_Derived_Tables& t = bc7_derived_tables();
    return subsets == 2 ? t.layout2[partition] : t.layout3[partition];
}

// The best encoding found so far: its mode, pattern and one fit per subset
// (for mode 5, the colour fit and the alpha fit).
struct Candidate {
    // Infinity lets the first finite fit win without a special case.
    float error = INFINITY;
    int mode = 6;
    int partition = 0;
    int rotation = 0;
    Bc7_Endpoint_Format format[2] = {};
    Bc7_Subset_Fit fit[3] = {};
};

// Squared error under which a block is not worth the three-subset modes.
const float three_subset_threshold = 400.0f;

// The p-bit is shared by all channels of an endpoint. Forcing it to 1 lets the alpha that is left
// out of this fit still reach 255, as 2 * 127 + 1; to_encoded fills that alpha in.
const Bc7_Endpoint_Format mode6_opaque = {0, 3, 7, 7, Pbit_Forced_One, 4};
const Bc7_Endpoint_Format mode6_alpha = {0, 4, 7, 7, Pbit_Unique, 4};
const Bc7_Endpoint_Format mode1 = {0, 3, 6, 0, Pbit_Shared, 3};
const Bc7_Endpoint_Format mode3 = {0, 3, 7, 0, Pbit_Unique, 2};
const Bc7_Endpoint_Format mode2 = {0, 3, 5, 0, Pbit_None, 2};
const Bc7_Endpoint_Format mode0 = {0, 3, 4, 0, Pbit_Unique, 3};
const Bc7_Endpoint_Format mode7 = {0, 4, 5, 5, Pbit_Unique, 2};
const Bc7_Endpoint_Format mode5_colour = {0, 3, 7, 0, Pbit_None, 2};
// Alpha has 8 stored bits and no p-bit here, so each value from 0 to 255 can be an endpoint
// exactly.
const Bc7_Endpoint_Format mode5_alpha = {3, 1, 0, 8, Pbit_None, 2};

void try_mode6(const Block& b, bool opaque, const Settings& s, Candidate& best) {
    const Bc7_Endpoint_Format& f = opaque ? mode6_opaque : mode6_alpha;
    Bc7_Subset subset;
    gather(b, s.metric, all_pixels, 16, f, subset);
    Bc7_Subset_Fit fit;
    fit_bc7_subset(f, subset, s.metric, s.level.fit, fit);
    // Written as a negated less-than, so that a NaN error is rejected as well as a tie.
    if (!(fit.error < best.error)) return;
    best.error = fit.error;
    best.mode = 6;
    best.partition = best.rotation = 0;
    best.format[0] = f;
    best.fit[0] = fit;
}

// Modes 0, 1, 2, 3 and 7: the partition estimate picks `screen` patterns;
// with more screened than kept, the plans of their subsets pick the `keep`
// to fit in full.
void try_partitioned(int mode, const Block& b, const Bc7_Endpoint_Format& f, const Bc7_Partition_Lines& lines,
                     int keep, int screen, const Settings& s, Candidate& best) {
    const int subsets = bc7_mode_info[mode].subsets;
    const Bc7_Fit_Effort& effort = s.level.fit;
    // Without least squares a plan's estimate stays 0 and cannot rank patterns, so no more are
    // screened than will be fitted.
    if (!effort.least_squares) screen = keep;
    // The arrays below hold 8 patterns, and the clamp needs keep to be no larger than that.
    screen = std::clamp(screen, keep, 8);
    uint8_t patterns[8];
    const int found = rank_bc7_partitions(lines, subsets, 1 << f.index_bits, screen, patterns);
    Bc7_Subset subset[8][3];
    Bc7_Fit_Plan plan[8][3];
    float estimate[8];
    int order[8];
    for (int k = 0; k < found; ++k) {
        const Bc7_Partition_Layout& layout = layout_of(subsets, patterns[k]);
        estimate[k] = 0.0f;
        for (int t = 0; t < subsets; ++t) {
            gather(b, s.metric, layout.pixels[t], layout.count[t], f, subset[k][t]);
            plan_bc7_subset(f, subset[k][t], s.metric, effort, plan[k][t]);
            estimate[k] += plan[k][t].estimate;
        }
        // Insertion by estimate, lowest first; equal estimates keep the order of the partition
        // ranking. When nothing will be dropped, that order is left as it is.
        int at = k;
        if (found > keep)
            for (; at > 0 && estimate[k] < estimate[order[at - 1]]; --at) order[at] = order[at - 1];
        order[at] = k;
    }
    for (int j = 0; j < std::min(found, keep); ++j) {
        const int k = order[j];
        Bc7_Subset_Fit fits[3];
        float total = 0.0f;
        int done = 0;
        // Errors only add up, so the fits stop once the sum reaches the best error. With 100 to
        // beat and subsets of 60 and 45, the sum of 105 ends the loop and a third subset is never
        // refined.
        for (; done < subsets && total < best.error; ++done) {
            refine_bc7_plan(f, subset[k][done], s.metric, effort, plan[k][done], fits[done]);
            total += fits[done].error;
        }
        // Covers both a loop that stopped early and a last subset that took the sum too high. Only
        // a full, better set of fits reaches the candidate.
        if (done < subsets || !(total < best.error)) continue;
        best.error = total;
        best.mode = mode;
        best.partition = patterns[k];
        best.rotation = 0;
        best.format[0] = f;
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
        Bc7_Subset colour_subset, alpha_subset;
        gather(r, m, all_pixels, 16, mode5_colour, colour_subset);
        Bc7_Subset_Fit colour, alpha;
        fit_bc7_subset(mode5_colour, colour_subset, m, s.level.fit, colour);
        // Alpha can only add error, so its fit is skipped when colour alone already fails to beat
        // the best.
        if (!(colour.error < best.error)) continue;
        gather(r, m, all_pixels, 16, mode5_alpha, alpha_subset);
        fit_bc7_subset(mode5_alpha, alpha_subset, m, s.level.fit, alpha);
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
    // An exact winner has nothing to gain. With polish_above at 150, an error of 120 is left alone
    // and one of 150 is polished.
    if (s.level.polish_passes == 0 || best.error == 0.0f || best.error < s.level.polish_above) return;
    Block r;
    Bc7_Metric m;
    // The winning fits were made on rotated channels, so pixels and metric have to be rotated the
    // same way again. Modes without rotation get plain copies.
    rotate(b, s.metric, best.rotation, r, m);
    if (best.mode == 5) {
        for (int k = 0; k < 2; ++k) {
            Bc7_Subset subset;
            gather(r, m, all_pixels, 16, best.format[k], subset);
            polish_bc7_subset(best.format[k], subset, m, s.level.fit, s.level.polish_passes, best.fit[k]);
        }
        // Each polish updates the error inside its own fit, so the block's total has to be summed
        // anew.
        best.error = best.fit[0].error + best.fit[1].error;
        return;
    }
    const int subsets = bc7_mode_info[best.mode].subsets;
    const Bc7_Partition_Layout& layout = layout_of(subsets, best.partition);
    best.error = 0.0f;
    for (int t = 0; t < subsets; ++t) {
        Bc7_Subset subset;
        gather(r, m, layout.pixels[t], layout.count[t], best.format[0], subset);
        polish_bc7_subset(best.format[0], subset, m, s.level.fit, s.level.polish_passes, best.fit[t]);
        best.error += best.fit[t].error;
    }
}

// Moves the fits from subset order to the block's pixel order. Fields that the mode does not use
// keep their zero defaults.
Bc7_Encoded to_encoded(const Candidate& best, bool opaque) {
    Bc7_Encoded e;
    e.mode = uint8_t(best.mode);
    e.partition = uint8_t(best.partition);
    e.rotation = uint8_t(best.rotation);
    if (best.mode == 5) {
        for (int k = 0; k < 2; ++k) {
            for (int c = 0; c < 3; ++c) e.endpoint[0][k][c] = best.fit[0].endpoint[k][c];
            // The alpha fit works on channel 3 alone, and its endpoints stand there rather than at
            // channel 0.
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
        // Index j of a fit belongs to the j-th pixel of the subset's list; entries from the count
        // on are padding and would overwrite the last pixel's slot to no purpose.
        for (int j = 0; j < layout.count[t]; ++j) e.index[layout.pixels[t][j]] = fit.index[j];
    }
    // Mode 6 for an opaque block: alpha 127 with p-bit 1 expands to 255.
    if (best.mode == 6 && opaque) e.endpoint[0][0][3] = e.endpoint[0][1][3] = 127;
    return e;
}

}  // namespace

int bc7_compress_block(uint8_t out[16], const uint8_t pixels[64], const Bc7_Block_Params& params, float* error) {
    // Comes first because the fits and the partition layouts read these tables.
    bc7_init_tables();
    const Settings s = settings_from(params);

    // Pixels to channel planes: each 16 bytes of 4 pixels to 4 bytes per channel.
    Block b;
    // Turns RGBARGBARGBARGBA into RRRRGGGGBBBBAAAA. The unpacks below then transpose the 32-bit
    // groups of the four rows, which leaves one plane of 16 bytes per channel.
    const __m128i planar = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    __m128i quad[4];
    for (int q = 0; q < 4; ++q)
        quad[q] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 16 * q)), planar);
    const __m128i rg01 = _mm_unpacklo_epi32(quad[0], quad[1]), ba01 = _mm_unpackhi_epi32(quad[0], quad[1]);
    const __m128i rg23 = _mm_unpacklo_epi32(quad[2], quad[3]), ba23 = _mm_unpackhi_epi32(quad[2], quad[3]);
    _mm_store_si128(reinterpret_cast<__m128i*>(b.value[0]), _mm_unpacklo_epi64(rg01, rg23));
    _mm_store_si128(reinterpret_cast<__m128i*>(b.value[1]), _mm_unpackhi_epi64(rg01, rg23));
    _mm_store_si128(reinterpret_cast<__m128i*>(b.value[2]), _mm_unpacklo_epi64(ba01, ba23));
    _mm_store_si128(reinterpret_cast<__m128i*>(b.value[3]), _mm_unpackhi_epi64(ba01, ba23));
    // True only if all 16 alphas are 255; a single 254 sends the block down the alpha branch.
    const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(b.value[3])),
                                                         _mm_set1_epi8(-1))) == 0xFFFF;
    // The partition estimate works in error space.
    float space[4][16];
    // Called only when a partitioned mode is about to be tried, so blocks settled by mode 6 or 5
    // do not pay for it.
    auto to_space = [&] {
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 16; ++i) space[c][i] = float(b.value[c][i]);
        if (s.metric.unit) return;
        for (int i = 0; i < 16; ++i) {
            // The three values are copied out first because the loop below overwrites them.
            const float r = space[0][i], g = space[1][i], bl = space[2][i];
            for (int k = 0; k < 3; ++k)
                space[k][i] = s.metric.rgb[k][0] * r + s.metric.rgb[k][1] * g + s.metric.rgb[k][2] * bl;
            space[3][i] *= s.metric.alpha;
        }
    };

    Candidate best;
    // Mode 6 runs unconditionally, so a block has an encoding even when the settings rule out all
    // other modes.
    try_mode6(b, opaque, s, best);
    const int keep2 = s.level.keep2, keep3 = s.level.keep3;
    if (opaque) {
        if (best.error > s.level.split_above && s.partitions > 0) {
            Bc7_Partition_Lines lines;
            to_space();
            measure_bc7_partition_lines(space, 3, 2, s.partitions, s.filter, lines);
            try_partitioned(1, b, mode1, lines, keep2, s.level.screen2, s, best);
            // Modes 1 and 3 both split in two, so one measurement of the lines serves both.
            if (s.level.mode3 && best.error > 0.0f)
                try_partitioned(3, b, mode3, lines, keep2, s.level.screen2, s, best);
            // Three subsets pay off only where two leave a clear error: the
            // dearest estimate is skipped for the blocks already near exact.
            if ((s.level.mode2 || s.level.mode0) && best.error > three_subset_threshold) {
                // Overwrites the two-subset lines, so the two-subset modes have to be finished by
                // now.
                measure_bc7_partition_lines(space, 3, 3, s.partitions, s.filter, lines);
                if (s.level.mode2) try_partitioned(2, b, mode2, lines, keep3, s.level.screen3, s, best);
                // Mode 0 has 16 patterns only.
                lines.patterns = std::min(lines.patterns, 16);
                if (s.level.mode0 && best.error > 0.0f)
                    try_partitioned(0, b, mode0, lines, keep3, s.level.screen3, s, best);
            }
        }
    } else {
        if (s.mode5 && best.error > 0.0f) try_mode5(b, s, best);
        if (s.mode7 && s.partitions > 0 && best.error > 0.0f) {
            Bc7_Partition_Lines lines;
            to_space();
            // Four channels here, since mode 7 partitions alpha along with colour.
            measure_bc7_partition_lines(space, 4, 2, s.partitions, s.filter, lines);
            try_partitioned(7, b, mode7, lines, keep2, s.level.screen2, s, best);
        }
    }
    polish(b, s, best);
    write_bc7_block(to_encoded(best, opaque), out);
    // Puts the common weight back: a squared sum of 50 under weights of 2 is reported as 100.
    if (error) *error = s.metric.unit ? best.error * s.unit_weight : best.error;
    return best.mode;
}
