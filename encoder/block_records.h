// Plain records that the block fetchers fill and the block kernels read.
// They live on the block encoder's stack; the alignments are those of the
// vector kernels' aligned loads and stores.
#pragma once

#include <cstdint>

// One 4x4 block as three planes of 8-bit samples; entry i is pixel
// 4 * row + column.
struct alignas(16) Planar_RGB_Block {
    uint8_t r[16];
    uint8_t g[16];
    uint8_t b[16];
};

// Per-block channel statistics of the fast DXT1 path: words 0..2 the sums of
// R, G, B; words 4..6 the rounded means (sum + 8) >> 4; words 3 and 7 zero.
struct alignas(16) Block_Colour_Stats {
    uint32_t word[8];
};

enum : uint32_t {
    STATS_SUM_R = 0,
    STATS_SUM_G = 1,
    STATS_SUM_B = 2,
    STATS_MEAN_R = 4,
    STATS_MEAN_G = 5,
    STATS_MEAN_B = 6,
};

// 5-bit (entries 0..31) and 6-bit (entries 32..95) endpoint components
// expanded to 8 bits by bit replication.
extern const uint8_t Expand_565_Table[96];

// Sixteen single-channel values of a block (alpha or luma), pixel order.
struct alignas(16) Single_Channel_Block {
    uint8_t value[16];
};

// The YCoCg form of a block, values normalised to 0..1. The luma part goes to
// the Y half encoder, the chroma part to the CoCg half encoder.
struct alignas(32) YCoCg_Luma {
    float y[16];
    float y_min, y_max;
};

struct alignas(32) YCoCg_Chroma {
    float co[16];
    float cg[16];
    float co_min, cg_min, co_max, cg_max;
};

struct alignas(32) YCoCg_Block {
    YCoCg_Luma luma;
    YCoCg_Chroma chroma;
};
