// The kernels of the endpoint search: best indices for a palette, the
// ranking of many index assignments of one subset at once, and the line
// measures of many partition patterns at once. Each has a
// portable (SSE4.1) form and an AVX2 form with identical results, chosen
// once per process.
#pragma once

#include <cstdint>

// The pixels of one subset, only the fitted channels filled (the others 0),
// padded to 16 by repeating the last pixel.
struct Bc7_Subset {
    int count = 0;
    alignas(32) int16_t value[4][16];   // R, G, B, A, 0 to 255
    alignas(32) int16_t pairs[2][32];   // (R, G) and (B, A) of each pixel, times 4: the integer kernels' layout
    alignas(32) float metric[4][16];    // error space, filled for metrics that are not unit only
};

// Palette entries (0 to 255; channels the subset does not fit 0) in the
// unit kernels' layout: entry j as (R, G) and (B, A) pairs of 16-bit values
// times 4, low value first.
struct Bc7_Palette {
    alignas(16) int32_t rg[16];
    alignas(16) int32_t ba[16];
};

// Index assignments of one subset drawn from its principal axis: assignment
// k puts pixel i on entry first + round(position[i] * (last - first)), given
// as range_base[k] = first + 0.5 and range_span[k] = last - first.
// Each is solved by least squares per channel and rounded to stored values
// under every p-bit choice, and ranked by the error that the least-squares
// form gives those endpoints with its indices (the interpolation's rounding
// aside; the constant sum of the pixels' squares left out).
struct Bc7_Assignment_Batch {
    enum { max_assignments = 64, max_starts = 4 * max_assignments };
    const Bc7_Subset* subset;
    int first_channel, channels;
    int bits;             // stored bits of every fitted channel
    bool has_pbit;
    int pbit_choices;
    uint8_t pbit[4][2];
    int assignments;
    alignas(32) float position[16];  // 0 to 1 along the axis
    int32_t pixel_sum[4];
    float channel_weight[4];         // 0 off the fitted channels
    alignas(16) uint8_t weights[16]; // the palette weights out of 64
    const float* range_base;  // per assignment: first + 0.5, readable up to a multiple of 8
    const float* range_span;  // last - first
};

// Per p-bit choice p and assignment k: the estimate (infinite from the last
// assignment to the next multiple of 8), and the stored values of both
// endpoints per channel (0 off the fitted channels).
struct Bc7_Start_Estimates {
    alignas(32) float estimate[4][Bc7_Assignment_Batch::max_assignments];
    alignas(32) int32_t endpoint[4][2][4][Bc7_Assignment_Batch::max_assignments];
};

// Per pattern of a multi-subset mode: the squared distance of the pixels off
// their subsets' principal axes, and per subset their squared spread along
// the axis.
struct Bc7_Partition_Lines {
    int patterns = 0;
    float off_axis[64];   // over all subsets; infinite for a pattern left out
    float along[64][3];
};

// The patterns to measure for one block: count of them, with the pixels of
// their subsets 1 and 2 as bit masks (bit i for pixel i).
struct Bc7_Partition_Batch {
    int channels;  // 3 or 4
    int subsets;   // 2 or 3
    int count;
    float value[4][16];  // the block's pixels in error space
    uint8_t patterns[64];
    uint16_t masks[64][2];
};

// Best index of each subset pixel (the first of equal errors) and the
// subset's exact squared error, for the unit metric.
using Bc7_Unit_Kernel = uint32_t (*)(const Bc7_Palette& palette, int levels, const Bc7_Subset& subset,
                                     uint8_t* index);
// The same in error space: palette entries already mapped, errors per pixel.
using Bc7_Metric_Kernel = void (*)(const float (*palette)[4], int levels, const Bc7_Subset& subset, uint8_t* index,
                                   float* error);
using Bc7_Ranking_Kernel = void (*)(const Bc7_Assignment_Batch& batch, Bc7_Start_Estimates& out);
// Fills the lines of the batch's patterns.
using Bc7_Lines_Kernel = void (*)(const Bc7_Partition_Batch& batch, Bc7_Partition_Lines& out);

struct Bc7_Fit_Kernels {
    Bc7_Unit_Kernel unit;
    Bc7_Metric_Kernel metric;
    Bc7_Ranking_Kernel rank;
    Bc7_Lines_Kernel lines;
};

// The kernels chosen once per process from the processor's features.
const Bc7_Fit_Kernels& bc7_fit_kernels();
// The portable kernels, for comparison in tests.
const Bc7_Fit_Kernels& bc7_portable_fit_kernels();
