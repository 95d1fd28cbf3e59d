// The fixed tables of the BC7 (BPTC) block format, and the tables derived
// from them once per process: endpoint quantisers and the pixel lists of
// every partition pattern.
#pragma once

#include <cstdint>

struct Bc7_Mode_Info {
    uint8_t subsets;
    uint8_t partition_bits;
    uint8_t rotation_bits;
    uint8_t index_selection_bits;
    uint8_t color_bits;
    uint8_t alpha_bits;
    uint8_t endpoint_pbits;  // one p-bit per endpoint
    uint8_t shared_pbits;    // one p-bit per subset
    uint8_t index_bits;
    uint8_t index2_bits;
};

extern const Bc7_Mode_Info bc7_mode_info[8];

// Two-subset patterns: bit i set when pixel i (4 * row + column) is in subset 1.
extern const uint16_t bc7_partition2_mask[64];
// Three-subset patterns: the subset of each pixel.
extern const uint8_t bc7_partition3[64][16];
// Anchor pixel of subset 1 of the two-subset patterns, and of subsets 1 and
// 2 of the three-subset patterns (subset 0 is anchored at pixel 0).
extern const uint8_t bc7_anchor2[64];
extern const uint8_t bc7_anchor3[2][64];

// Interpolation weights out of 64 for 2, 3 and 4-bit indices.
const uint8_t* bc7_weights(int index_bits);

inline int bc7_interpolate(int e0, int e1, int weight) {
    return ((64 - weight) * e0 + weight * e1 + 32) >> 6;
}

// Subset of a pixel in the given pattern of a 1, 2 or 3-subset mode.
inline int bc7_subset_of(int subsets, int partition, int pixel) {
    if (subsets == 2) return (bc7_partition2_mask[partition] >> pixel) & 1;
    if (subsets == 3) return bc7_partition3[partition][pixel];
    return 0;
}

inline int bc7_anchor_of(int subsets, int partition, int subset) {
    if (subset == 0) return 0;
    if (subsets == 2) return bc7_anchor2[partition];
    return bc7_anchor3[subset - 1][partition];
}

// An endpoint value of `bits` bits (plus a p-bit unless pbit < 0) widened to
// 8 bits by replicating its high bits.
inline int bc7_expand(int value, int bits, int pbit) {
    if (pbit >= 0) {
        value = (value << 1) | pbit;
        ++bits;
    }
    return (value << (8 - bits)) | (value >> (2 * bits - 8));
}

// Pixels of each subset of one pattern, in pixel order, padded to 16 by
// repeating the last.
struct Bc7_Partition_Layout {
    uint8_t count[3];
    uint8_t pixels[3][16];
};

struct Bc7_Derived_Tables {
    // quantiser[bits - 4][pbit + 1][v]: the `bits`-bit value whose expansion
    // with that p-bit (none, 0, 1) is nearest to v.
    uint8_t quantiser[5][3][256];
    Bc7_Partition_Layout layout2[64];
    Bc7_Partition_Layout layout3[64];
    // masks[subsets - 2][pattern][s - 1]: bit i set when pixel i is in subset s.
    uint16_t masks[2][64][2];
    // Palette sub-ranges (first, last) per index precision, the widest
    // first; the ranges at least s entries wide are the first
    // ranges_wider[index_bits - 2][s] (the whole palette always counts).
    uint8_t ranges[3][136][2];
    // The same as floats for the ranking kernels: first + 0.5 and last - first.
    alignas(32) float range_base[3][136];
    alignas(32) float range_span[3][136];
    // The weights of each index precision in 16-bit lanes, 0 past the last.
    alignas(16) int16_t weights16[3][16];
    uint8_t ranges_wider[3][17];
};

// Builds the derived tables once; later calls return at once. Safe from any
// thread at any time.
void bc7_init_tables();
// The derived tables; bc7_init_tables() must have run.
const Bc7_Derived_Tables& bc7_derived_tables();
