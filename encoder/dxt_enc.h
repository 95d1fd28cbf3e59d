// The texture encoder context and the frame driver.
//
// One DxtEnc per texture: set up once with init_dxt_encoder, then read-only
// while any number of frames are encoded with dxt_encode_frame. A frame is cut
// into row bands that run in parallel; every 4x4 block goes to the block
// encoder in slot 157 (158 for the second texture of codec 5).
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// The kind of texture a context produces.
enum DxtEnc_Codec : uint32_t {
    DXTENC_DXT1 = 0,
    DXTENC_DXT5 = 1,
    DXTENC_RGTC1_FROM_LUMA = 2,
    DXTENC_RGTC1_FROM_ALPHA = 3,
    DXTENC_YCOCG_DXT5 = 4,
    DXTENC_YCOCG_DXT5_ALPHA = 5,  // YCoCg-DXT5, then an RGTC1 alpha texture
    DXTENC_BC7 = 6,
};

// Input pixel layouts. The encoder accepts PIX_FMT_BGRA8 and
// PIX_FMT_BGRA8_BOTTOM_UP; the others serve the size helpers, the generic
// padder and fetcher, and the planar splitter.
enum Pix_Fmt : uint32_t {
    PIX_FMT_ARGB8 = 0,
    PIX_FMT_BGRA8 = 1,            // rows top-down
    PIX_FMT_BGRA8_BOTTOM_UP = 2,  // first row in memory is the bottom row
    PIX_FMT_RGBA8 = 3,
    PIX_FMT_ARGB16 = 4,
    PIX_FMT_ARGB16_32768 = 5,  // full scale 32768
    PIX_FMT_RGBA16 = 6,
    PIX_FMT_FLOAT4 = 7,
    PIX_FMT_RGB8_A = 8,
    PIX_FMT_RGB8_B = 9,
    PIX_FMT_PLANAR8_ALPHA = 10,
    PIX_FMT_PLANAR8 = 11,
    PIX_FMT_PLANAR10 = 12,
    PIX_FMT_PLANAR12 = 13,
    PIX_FMT_PLANAR16_ALPHA = 14,
    PIX_FMT_PLANAR16 = 15,
    PIX_FMT_UNSET = 16,  // names no layout: marks a context not yet set up
};

// Filling of the missing pixels of partial edge blocks.
enum Pad_Mode : uint32_t {
    PAD_REPLICATE = 0,
    PAD_OPAQUE_BLACK = 1,
    PAD_ZERO = 2,  // also every value above 3
    PAD_NONE = 3,  // partial blocks are left out of the texture
};

// Instruction-set bits allowed for the kernels.
enum Simd_Mask : uint32_t {
    SIMD_VECTOR = 0x08,
    SIMD_AVX = 0x20,
    SIMD_FMA3 = 0x40,
    SIMD_AVX2 = 0x80,
    SIMD_ALL = 0xF8,
};

enum : uint32_t { DXTENC_MAX_BANDS = 64 };

struct DxtEnc {
    Kernel_Slots slots;
    uint8_t quality;       // 1 Fast, 2 Normal, 3 Slow
    uint8_t reserved;      // stored by set-up, read by nothing
    uint8_t opaque_input;  // 1: take alpha as 255 everywhere; set by the owner before set-up
    uint32_t codec;        // DxtEnc_Codec
    uint32_t pixel_format; // Pix_Fmt
    uint32_t pad_mode;     // Pad_Mode
    uint16_t band_count;
    uint16_t width;
    uint16_t height;
    uint16_t band_first_row[DXTENC_MAX_BANDS];
    uint16_t band_row_count[DXTENC_MAX_BANDS];
};

// Fills the context for frames of width x height. threads: 0 asks the system,
// 1 gives a single band, n > 1 up to n bands (at most 64, and at most one per
// 32 rows). Returns 0, or 1 after printing the reason on standard output.
int32_t init_dxt_encoder(DxtEnc* context, uint16_t width, uint16_t height, uint32_t codec,
                         uint8_t quality, uint8_t reserved, uint32_t pixel_format,
                         uint32_t pad_mode, uint32_t threads, uint32_t mask);

// Splits height rows into at most threads bands (capped at 64 and at one band
// per 2^unit_shift rows, rounded up) of whole 4-row units, the first bands one
// block row longer, the last also carrying the partial block row. A band count
// of 0 or 1 leaves the two arrays unwritten.
void compute_row_bands(uint16_t height, uint32_t threads, uint32_t unit_shift, uint16_t* band_count,
                       uint16_t* band_first_row, uint16_t* band_row_count);

// Encodes one frame (plane 0 holds the BGRA pixels, stride 0 the distance
// between rows in memory order) into output, which holds at least
// get_encoded_texture_size bytes. Codec 5 writes its alpha texture right after
// the first. Returns when every band is done.
void dxt_encode_frame(const DxtEnc* context, uint8_t* output, const uint8_t* const planes[4],
                      const int64_t strides[4]);

// Encodes rows rows from pixel row first_row into output + output_offset
// (slot 158 instead of 157 when second_texture is not 0).
void dxt_encode_band(const DxtEnc* context, uint8_t* output, const uint8_t* const planes[4],
                     const int64_t strides[4], uint16_t rows, uint16_t bytes_per_4_pixels,
                     uint8_t bytes_per_block, uint32_t first_row, uint32_t output_offset,
                     uint32_t second_texture);

// Bytes of the texture(s) of a frame: blocks (rounded up unless the pad mode
// is 3) times 8, 16, 8, 8, 16, 24, 16 for codecs 0..6 (24 above). Returns 0
// when the size does not fit 32 bits; set-up refuses such frames.
uint32_t get_encoded_texture_size(uint16_t width, uint16_t height, uint32_t codec,
                                  uint32_t pad_mode);
// The same in 64 bits, never wrapping.
uint64_t get_encoded_texture_size_64(uint32_t width, uint32_t height, uint32_t codec,
                                     uint32_t pad_mode);

// Blocks per row and per column of a texture, with the pad mode's rounding.
uint32_t get_horizontal_block_count(uint32_t width, uint32_t pad_mode);
uint32_t get_vertical_block_count(uint32_t height, uint32_t pad_mode);

// Library size helpers of the raw and block-planar layouts.
uint32_t get_raw_buffer_line_size(uint16_t width, uint32_t pixel_format);
uint32_t get_raw_buffer_size(uint16_t width, uint16_t height, uint32_t pixel_format);
uint32_t get_block_planar_buffer_size(uint16_t width, uint16_t height, uint32_t pixel_format,
                                      uint32_t pad_mode);

// Bytes from one block to the next in a plane: 4 x the bytes per pixel.
uint16_t get_bytes_per_4_pixels(uint32_t pixel_format);

// Prints the band count a frame of that height would get and the processor's
// vector features.
void print_simd_support(uint16_t height);
