// Checks, inspection and lossless rewriting of single Hap frames, as a movie
// stores them as samples. Every function reports its outcome as a returned
// text (empty on success) and a status word, reset to 0 on entry, instead of
// raising; the exceptions are listed with each function.
#pragma once

#include <cstdint>
#include <string>

#include "buffer_obj.h"
#include "dxt_frame.h"
#include "hap_frame.h"

// Checks that the frame is of the expected variant and chunk count (each
// texture's; an unchunked texture counts as 1) and decodes it into the
// texture buffers, which must already hold the textures' lengths for
// width x height (texture_2 is used for HAPQA only). Error word 0 on success,
// 1 with the reason in the text. An invalid expected variant and a texture
// buffer too small are raised to the caller as std::runtime_error.
std::string verify_hap_frame(const Buffer_Obj* frame, Buffer_Obj* texture_1, Buffer_Obj* texture_2,
                             uint32_t expected_codec, uint16_t expected_chunk_count, uint32_t width,
                             uint32_t height, uint32_t* error);

// Result 0 when the alpha carries something or the variant has none (HAP,
// HAPQ), 2 when the variant has alpha and all of it is fully opaque, 1 on a
// failure (text set). The alpha texture is decoded into `texture`. Only
// exceptions other than std::runtime_error (exhausted memory) are raised.
std::string detect_hap_frame_need_alpha(const Buffer_Obj* frame, Buffer_Obj* texture, uint32_t width,
                                        uint32_t height, uint32_t* result);

// Counts the empty block rows at the top and bottom and the empty block
// columns at the left and right. With alpha mode, blocks whose alpha is 0
// everywhere are empty (the RGTC1 alpha texture of HAPQA); without it, black
// DXT1 blocks of HAP and zero-alpha blocks of the DXT5 variants, while
// HAPAlphaOnly and HAPBC7 measure nothing and leave the counts as they were.
// Error word 1 with the text on any failure.
std::string detect_hap_frame_crop(const Buffer_Obj* frame, Buffer_Obj* texture, uint32_t expected_codec,
                                  uint32_t width, uint32_t height, bool alpha_mode, uint32_t* error,
                                  uint16_t* top, uint16_t* bottom, uint16_t* left, uint16_t* right);

struct HAP_Modification_Params {
    Buffer_Obj* src_frame = nullptr;  // read only; used size = the frame's bytes
    Buffer_Obj* dst_frame = nullptr;  // receives the new frame; used size = room offered, left unchanged
    uint32_t src_width = 0;
    uint32_t src_height = 0;
    uint32_t dst_width = 0;   // recorded in the target frame record only
    uint32_t dst_height = 0;  // likewise
    Buffer_Obj* src_texture_1 = nullptr;  // decoded texture 0 of the source
    Buffer_Obj* src_texture_2 = nullptr;  // decoded alpha texture of a HAPQA source
    Buffer_Obj* crop_texture_1 = nullptr;
    Buffer_Obj* crop_texture_2 = nullptr;
    Buffer_Obj* converted_texture = nullptr;
    uint32_t compressor = 0;  // 0 none, 1 snappy
    uint32_t dst_codec = 0;   // HAP_Codec
    uint32_t chunk_count = 1;
    bool crop = false;
    uint16_t crop_x = 0;  // window in 4x4 blocks
    uint16_t crop_y = 0;
    uint16_t crop_width = 0;
    uint16_t crop_height = 0;
    bool normalize = false;  // canonicalise uniform blocks
};

// Crops, canonicalises, converts (HAP to HAPA, HAPA to HAP or HAPAlphaOnly,
// HAPQA to HAPQ or HAPAlphaOnly) and re-chunks one frame without
// re-encoding any block. The new frame starts at dst_frame's data; its
// length is in its leading section header. Every failure, a crop window
// outside the source's block grid and an empty target included, gives
// error 1 and the text; buffers keep what was written before it.
std::string lossless_hap_frame_modification(uint32_t* error, HAP_Modification_Params params);
