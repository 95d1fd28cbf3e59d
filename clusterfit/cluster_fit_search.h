// The cluster-fit search of one colour block: the exhaustive DXT1 encoding
// of the Normal and Slow qualities.
//
// The distinct colours of the block are ordered along their principal axis,
// every cut of that order into four contiguous clusters (palette indices 0,
// 2, 3, 1) that leaves two or more of them non-empty gets least-squares
// endpoints on the 5:6:5 grid, and the cut of least error is written. Every
// stage is reached through the kernel slots 14 to 151, so the same driver
// serves the portable and the vector kernels.
#pragma once

#include "cluster_fit_records.h"

// Writes the 8-byte colour block of the BGRA block at plane0 (stride0 bytes
// between rows; planes 1 and 2 are passed on to slot 14) through kernels,
// slots 0 to 156 of an encoder context.
void cluster_fit_colour_block(uint8_t* block, const uint8_t* plane0, const uint8_t* plane1,
                              const uint8_t* plane2, int64_t stride0, int64_t stride1,
                              int64_t stride2, const Cluster_Kernel_Entry* kernels);

// The partition search of N ordered weighted colours with the per-N plan of
// kernels (head, parts a, b, c, tail) and their tables; builds the range sums
// in its own stack. The caller presets best and code.
template <int N>
void cluster_fit_colours(const Colour4* ordered, Cluster_Fit_Best* best, Split_Code* code,
                         const Cluster_Kernel_Entry* kernels);

// The winning cut as palette indices, colour by colour through order and
// pixel by pixel through the map (an entry with low byte 0xFF gives index 3),
// written through slot 15 with the best record's endpoints.
void cluster_splits_to_indices(const Colour_Set_Map* colour_map, uint8_t* block,
                               const Cluster_Fit_Best* best, const Split_Code* code, uint32_t n,
                               const Colour_Order* order, const Cluster_Kernel_Entry* kernels);

// Fills slots 14 to 151 with the portable kernels (the gaps are not written).
void install_portable_cluster_fit_kernels(Cluster_Kernel_Entry* slots);

// Fills slots 14 to 151 for the effective instruction-set mask: the portable
// kernels, then the vector forms the mask allows.
void install_cluster_fit_kernels(Cluster_Kernel_Entry* slots, uint32_t effective_mask);

// The single-precision square roots of 1 to 16: the weight of a colour is
// entry count - 1.
extern const float Cluster_Fit_Weight_Table[16];
