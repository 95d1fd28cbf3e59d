// One slot of the frame pipeline: everything that turns one rendered 8-bit
// BGRA frame into one Hap frame, independently of every other slot. The
// host's thread creates, opens, loads, reads and frees a slot; the slot's
// worker thread runs it between a load and the next join.
#pragma once

#include <cstdint>

#include "dxt_enc.h"
#include "dxt_frame.h"
#include "frame_copy.h"
#include "hap_frame.h"

struct Frame_Encoder {
    uint32_t width;
    uint32_t height;
    uint8_t zero_copy;      // input borrowed from the caller instead of copied
    uint32_t codec;         // HAP_Codec
    uint32_t compression;   // 1 snappy, 0 none
    uint32_t chunk_count;   // 1 to 64
    uint8_t quality;        // 1 to 3
    uint8_t* texture_buffer;  // both textures, 32-byte aligned
    DXT_Frame texture_1;    // views into the texture buffer (data and length only)
    DXT_Frame texture_2;    // HAPQA's alpha texture, else empty
    HAP_Frame hap_frame;
    DxtEnc contexts[3];     // pixel format PIX_FMT_UNSET until opened
    uint8_t threaded;       // textures encoded by the worker from the input copy
    uint32_t simd_mask;
    uint8_t* planes[4];
    uint32_t plane_sizes[4];
    uint64_t strides[4];
    Frame_Copy_Functions copy;
    uint8_t context_index;
};

// Null for a zero size (after printing a message) or when memory runs out.
Frame_Encoder* create_frame_encoder(uint32_t width, uint32_t height, uint16_t chunk_count, uint32_t codec,
                                    uint8_t quality, uint8_t threaded, uint32_t simd_mask, uint8_t zero_copy);
void free_frame_encoder(Frame_Encoder* slot);

// Sizes the texture buffer and opens context 0; throws on failure.
void open_frame_encoder(Frame_Encoder* slot, uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode,
                        uint32_t thread_count);
// Opens context 1 or 2 for the same frames (no buffer is allocated).
void open_frame_encoder_texture(Frame_Encoder* slot, uint32_t pixel_format, uint16_t bits_per_pixel,
                                uint32_t pad_mode, uint32_t thread_count, uint8_t context_index);

// Sizes the input copy for frames of row_bytes per row (threaded slots) and
// brings its pages and the texture buffer's into memory, so that the first
// frame through the slot does not stop on them. Throws nothing, so that it
// may run on any thread: returns 0, or 1 when memory runs out.
int32_t commit_frame_encoder_buffers(Frame_Encoder* slot, uint64_t row_bytes);

// Loads one frame of height rows of row_bytes: copied when threaded, encoded
// at once into textures when not.
void set_frame_encoder_input(Frame_Encoder* slot, const uint8_t* pixels, uint64_t row_bytes, uint8_t context_index);
void set_frame_encoder_planes(Frame_Encoder* slot, uint8_t* const planes[4], const uint64_t strides[4],
                              uint8_t context_index);
// The worker's job: textures (when threaded), then the Hap frame.
void run_frame_encoder(Frame_Encoder* slot);
void get_frame_encoder_output(const Frame_Encoder* slot, const uint8_t** data, uint32_t* size);

// The bytes a slot's buffers take for frames of this size: the input copy
// (threaded slots), the textures and the Hap frame's worst case.
uint64_t frame_encoder_buffer_bytes(uint32_t width, uint32_t height, uint32_t codec, uint16_t chunk_count,
                                    uint16_t bits_per_pixel, uint8_t threaded);

// The texture-encoder codec a Hap variant is encoded with; throws
// "Unsupported HAP Codec" for a variant outside the table.
uint32_t frame_encoder_dxt_codec(uint32_t hap_codec, uint16_t bits_per_pixel);
