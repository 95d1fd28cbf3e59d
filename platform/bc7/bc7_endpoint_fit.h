// Endpoint search for one subset of a BC7 block: a principal-axis line fit,
// quantisation under each p-bit choice, optimal indices, least-squares
// refinement and a local search over the quantised endpoints.
#pragma once

#include <cstdint>

// Error space: colour differences are measured after this linear map, so that
// a plain sum of squares is the weighted (or luma/chroma) error.
struct Bc7_Metric {
    float rgb[3][3];
    float alpha;
};

// The pixels of one subset as structure of arrays, padded to a multiple of 4
// by repeating the last pixel.
struct Bc7_Subset {
    int count = 0;
    alignas(16) float raw[4][16];     // R, G, B, A, 0 to 255
    alignas(16) float metric[4][16];  // the same pixels in error space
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
    int least_squares_passes;
    bool all_pbits;         // try every p-bit choice, not only the nearest
    int refinement_passes;  // per-channel searches with the indices held
    int refinement_reach;   // how far each stored value may move in them
    int perturbation_passes;
};

struct Bc7_Subset_Fit {
    uint8_t endpoint[2][4];  // stored values, channels of the format only
    uint8_t pbit[2];
    uint8_t index[16];       // per subset pixel
    float error;
};

// Best indices of the subset's pixels for a palette given in error space
// (palette_size entries of 4 floats), and the error of each pixel. Kernels
// for 3 colour channels, colour and alpha, and alpha alone.
using Bc7_Index_Kernel = void (*)(const float (*palette)[4], int palette_size, const Bc7_Subset& subset,
                                  uint8_t* index, float* error);
struct Bc7_Index_Kernels {
    Bc7_Index_Kernel rgb, rgba, alpha;
};
// The kernels chosen once per process from the processor's features.
const Bc7_Index_Kernels& bc7_index_kernels();
// The portable kernels, for comparison in tests.
const Bc7_Index_Kernels& bc7_portable_index_kernels();

// Error of the given stored endpoints and p-bits, with the best indices.
float evaluate_bc7_endpoints(const Bc7_Endpoint_Format& format, const uint8_t endpoint[2][4],
                             const uint8_t pbit[2], const Bc7_Subset& subset, const Bc7_Metric& metric,
                             uint8_t* index);

// Local search from an existing fit: single steps of every stored value and
// per-channel searches, up to `passes` rounds while they improve it.
void polish_bc7_subset(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                       int passes, Bc7_Subset_Fit& fit);

void fit_bc7_subset(const Bc7_Endpoint_Format& format, const Bc7_Subset& subset, const Bc7_Metric& metric,
                    const Bc7_Fit_Effort& effort, Bc7_Subset_Fit& out);
