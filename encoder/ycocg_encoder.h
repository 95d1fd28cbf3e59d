// The scaled YCoCg-DXT5 encoder of Hap Q textures: the block encoder and its
// fetch (slot 5), Y half (slot 7) and CoCg half (slot 8) kernels.
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// The block of a frame whose 16 pixels are black: Y 0, Co 16, Cg 32, scale 4.
extern const uint8_t YCoCg_Black_Block[16];

// Slot 157 of codecs 4 and 5.
void encode_ycocg_dxt5_block(uint8_t* output, const uint8_t* const planes[4],
                             const int64_t strides[4], Kernel_Record kernels);
// The same for input in three planes, through slot 6 (which nothing fills).
void encode_ycocg_dxt5_block_planar(uint8_t* output, const uint8_t* const planes[4],
                                    const int64_t strides[4], Kernel_Record kernels);

// The worker of the portable fetch: pixel formats 1 and 2 only; any other
// reports itself once per pixel and leaves a black block.
void convert_block_to_ycocg(YCoCg_Block* block, const uint8_t* const planes[4],
                            const int64_t strides[4], uint64_t* black, uint32_t pixel_format);

// Slot 5.
void fetch_ycocg_block(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0, uint64_t* black);
void fetch_ycocg_block_pixfmt2(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0,
                               uint64_t* black);
void fetch_ycocg_block_avx(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0,
                           uint64_t* black);
void fetch_ycocg_block_avx2(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0,
                            uint64_t* black);

// Slot 7: bytes 0..7 of the block.
void encode_ycocg_y_block(uint64_t* output, const YCoCg_Luma* luma);
void encode_ycocg_y_block_avx(uint64_t* output, const YCoCg_Luma* luma);
void encode_ycocg_y_block_avx2_fma(uint64_t* output, const YCoCg_Luma* luma);

// Slot 8: bytes 8..15 of the block.
void encode_ycocg_cocg_block(uint64_t* output, const YCoCg_Chroma* chroma);
void encode_ycocg_cocg_block_avx(uint64_t* output, const YCoCg_Chroma* chroma);
void encode_ycocg_cocg_block_avx2_fma(uint64_t* output, const YCoCg_Chroma* chroma);
