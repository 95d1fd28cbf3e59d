// Our BC7 (BPTC) block compressor: one 4x4 block of RGBA8 pixels in, one
// 16-byte BC7 block out. After bc7_init_tables() it only reads shared
// tables, so any number of threads may compress at once, and its output
// depends on nothing but its input.
#pragma once

#include <cstdint>

#include "bc7_tables.h"  // bc7_init_tables()

struct Bc7_Block_Params {
    uint32_t max_partitions;      // patterns of the multi-subset modes to consider, up to 64
    uint32_t weights[4];          // relative weights of R, G, B, A (Y, Cr, Cb, A when perceptual)
    uint32_t uber_level;          // 0 (least effort) to 4
    uint8_t perceptual;           // measure colour error as luma and chroma
    uint8_t least_squares;        // refine endpoints by least squares after the first fit
    uint8_t partition_filter_bank;  // skip patterns far from the block's own split
    uint8_t mode5_for_alpha;      // blocks with alpha may use mode 5
    uint8_t mode7_for_alpha;      // blocks with alpha may use mode 7
};

// Compresses 16 pixels (pixel i = 4 * row + column, bytes R, G, B, A) into
// out. A block whose 16 alphas are 255 decodes with alpha 255. Returns the
// mode written and, when error is given, the block's error as the
// compressor measured it (the sum of squared differences over R, G, B, A for
// unit weights). Out-of-range parameters are clamped (partitions to 64, uber
// level to 4); the tables are built on first use if nobody did.
int bc7_compress_block(uint8_t out[16], const uint8_t pixels[64], const Bc7_Block_Params& params,
                       float* error = nullptr);
