// Endpoint search for one subset of a BC7 block. Many index assignments are
// drawn from the principal axis (the pixels mapped onto every wide enough
// sub-range of the palette), each is solved by least squares and quantised,
// and the most promising by that estimate are evaluated exactly and refined
// by alternating index assignment and least squares.
#pragma once

#include <cstdint>

#include "bc7_fit_kernels.h"

// How colour differences are weighed. With `unit` set (equal weights on every
// channel, no luma/chroma mixing) the error is the plain sum of squared
// differences, measured exactly in integers; otherwise the pixels and palette
// go through this linear map and the error is a float sum of squares there.
struct Bc7_Metric {
    float rgb[3][3];
    float alpha;
    bool unit;
};

enum Bc7_Pbit_Kind : uint8_t { Pbit_None, Pbit_Shared, Pbit_Unique, Pbit_Forced_One };

// How a mode stores the endpoints of one subset and which channels they carry.
struct Bc7_Endpoint_Format {
    uint8_t first_channel;  // 0, or 3 for the separate alpha of mode 5
    uint8_t channels;       // 3 colour, 4 colour and alpha, 1 alpha
    uint8_t color_bits;
    uint8_t alpha_bits;
    Bc7_Pbit_Kind pbits;
    uint8_t index_bits;
};

struct Bc7_Fit_Effort {
    bool least_squares;     // without it only the axis extremes are tried
    int min_span[3];        // 2, 3, 4-bit indices: narrowest palette sub-range a start may map the pixels onto
    int exact_starts;       // starts evaluated exactly, best estimates first
    int descended_starts;   // of those, how many (best first) are refined by descent
    int descent_passes;     // rounds of index assignment and least squares per start
    int reach;              // how far each stored value may move from the rounded solution
    int polish_passes;      // rounds of single steps on the winner
};

struct Bc7_Subset_Fit {
    uint8_t endpoint[2][4];  // stored values, channels of the format only
    uint8_t pbit[2];
    uint8_t index[16];       // per subset pixel
    float error;             // sum of squares (unit metric) or error-space sum
};

// The starts a fit tries, best estimate first, and the estimate of the
// subset's error that the best gives (from the rounded least-squares form;
// 0 without least squares).
struct Bc7_Fit_Plan {
    int count;
    uint8_t endpoint[8][2][4];
    uint8_t pbit[8][2];
    float estimate;
};

// Error of the given stored endpoints and p-bits, with the best indices.
float evaluate_bc7_endpoints(const Bc7_Endpoint_Format& format, const uint8_t endpoint[2][4],
                             const uint8_t pbit[2], const Bc7_Subset& subset, const Bc7_Metric& metric,
                             uint8_t* index);

// A whole fit: the plan, then its starts refined.
void fit_bc7_subset(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                    const Bc7_Fit_Effort& effort, Bc7_Subset_Fit& out);
// The same in two steps, so that the plans of several candidates can be
// weighed before any is refined.
void plan_bc7_subset(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                     const Bc7_Fit_Effort& effort, Bc7_Fit_Plan& plan);
void refine_bc7_plan(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                     const Bc7_Fit_Effort& effort, const Bc7_Fit_Plan& plan, Bc7_Subset_Fit& out);

// Single steps of every stored value from an existing fit, each followed by
// least squares when it helps, up to `passes` rounds while they improve it.
void polish_bc7_subset(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                       const Bc7_Fit_Effort& effort, int passes, Bc7_Subset_Fit& fit);
