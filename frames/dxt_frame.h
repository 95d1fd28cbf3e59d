// One GPU-compressed texture: its size in pixels, its block kind and the bytes
// of its 4x4 blocks, stored row by row from the top, each row from the left.
#pragma once

#include <cstdint>

#include "buffer_obj.h"

enum DXT_Codec : uint32_t {
    DXT_Codec_DXT1 = 0,   // 8 bytes per block
    DXT_Codec_DXT5 = 1,   // 16
    DXT_Codec_RGTC1 = 2,  // 8
    DXT_Codec_BC7 = 3,    // 16
};

// Largest side whose block count fits the 16-bit counts (65,535 blocks).
constexpr uint32_t DXT_Max_Side = 262140;

struct DXT_Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* data = nullptr;
    uint64_t length = 0;  // ceil(width/4) * ceil(height/4) * bytes per block
    uint32_t codec = 0;   // DXT_Codec
    // True when `data` was allocated by init_dxt_frame and is released by
    // free_dxt_frame; views over buffers or caller memory leave it false.
    bool owns_data = false;
};

// Set-up over owned memory, a padded buffer, or caller memory. Each refuses an
// unknown codec ("Unknown dxt codec"), a zero size, and a size whose block
// counts or length the record cannot hold. Owned data of a frame being set up
// again is released first.
void init_dxt_frame(DXT_Frame* frame, uint32_t width, uint32_t height, uint32_t codec);
void init_dxt_frame_from_buffer_obj(DXT_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                                    uint32_t codec);
void set_dxt_frame_from_buffer(DXT_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                               uint32_t codec);
void set_dxt_frame_from_memory(DXT_Frame* frame, uint8_t* data, uint32_t width, uint32_t height, uint32_t codec);
void free_dxt_frame(DXT_Frame* frame);

uint16_t get_dxt_horizontal_block_count(uint32_t width);
uint16_t get_dxt_vertical_block_count(uint32_t height);
uint32_t get_dxt_block_size(uint32_t codec);
// The length of a frame of that size and kind (0 for a zero side); refuses a
// length of 4 GiB or more.
uint32_t get_dxt_frame_data_size(uint32_t width, uint32_t height, uint32_t codec);
