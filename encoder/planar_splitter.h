// The planar splitter: a frame rearranged into block-planar form, one output
// plane per channel with the 16 samples of every 4x4 block together, in the
// same row bands as the encoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dxt_enc.h"

struct Planar_Splitter {
    Kernel_Entry slots[KERNEL_RECORD_SLOT_COUNT];  // numbered as DxtEnc's; only 153..156 used
    uint16_t band_count;
    uint16_t width;
    uint16_t height;
    uint32_t codec;  // 4: R, G, B planes; 5: R, G, B, A planes
    uint32_t pixel_format;
    uint32_t pad_mode;
    uint16_t band_first_row[DXTENC_MAX_BANDS];
    uint16_t band_row_count[DXTENC_MAX_BANDS];
};

// Slots 153 and 155: one row of blocks of 4-byte pixels.
using Split_RGB_Fn = void (*)(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r,
                              uint8_t* g, uint8_t* b);
using Split_RGBA_Fn = void (*)(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r,
                               uint8_t* g, uint8_t* b, uint8_t* a);
// Slots 154 and 156 (never filled): the same from separate source planes.
using Split_Planar_RGB_Fn = void (*)(uint64_t blocks, const int64_t strides[4],
                                     const uint8_t* const sources[4], uint8_t* r, uint8_t* g, uint8_t* b);
using Split_Planar_RGBA_Fn = void (*)(uint64_t blocks, const int64_t strides[4],
                                      const uint8_t* const sources[4], uint8_t* r, uint8_t* g,
                                      uint8_t* b, uint8_t* a);

// Returns 0 when accepted: codec 5 with pixel format 1, codec 4 with pixel
// format 1 or 2, width and height multiples of 4; else 1 (no message). The
// fields and band table (at most one band per 256 rows) are written either way.
int32_t init_planar_splitter(Planar_Splitter* splitter, uint16_t width, uint16_t height, uint32_t codec,
                             uint32_t pixel_format, uint32_t pad_mode, uint32_t threads);

void planar_split_frame(const Planar_Splitter* splitter, uint8_t* const outputs[4],
                        const uint8_t* const planes[4], const int64_t strides[4]);
void planar_split_band(const Planar_Splitter* splitter, uint8_t* const outputs[4],
                       const uint8_t* const planes[4], const int64_t strides[4], uint16_t rows,
                       uint8_t block_bytes, uint32_t first_row, uint32_t output_offset);

// What every band of one frame shares: the frame's planes as the band loop
// reads them (plane 0 already at the top row of a bottom-up frame, its stride
// negated), the outputs, the bytes of one block in one output plane and the
// blocks of one row, a padded partial block included.
struct Planar_Split_Task {
    const Planar_Splitter* splitter;
    uint8_t* const* outputs;
    const uint8_t* const* planes;
    const int64_t* strides;
    uint8_t block_bytes;
    uint32_t blocks_per_row;
};
// Splits band `band` of the splitter's band table into its place in the outputs.
void planar_split_band_task(const Planar_Split_Task* task, size_t band);

void split_bgra_block_row_rgb(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r,
                              uint8_t* g, uint8_t* b);
void split_bgra_block_row_rgba(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r,
                               uint8_t* g, uint8_t* b, uint8_t* a);
// Packed layouts 0, 1, 3, 4 and 6; any other prints "Pix FMt not supported".
void split_block_row_to_planes(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* plane0,
                               uint8_t* plane1, uint8_t* plane2, uint8_t* alpha, uint32_t pixel_format,
                               uint8_t with_alpha);
// Planar layouts 10 (bytes) and 14 (16-bit samples).
void split_planar_block_row_to_planes(uint64_t blocks, const int64_t strides[4],
                                      const uint8_t* const sources[4], uint8_t* plane0, uint8_t* plane1,
                                      uint8_t* plane2, uint8_t* alpha, uint32_t pixel_format,
                                      uint8_t with_alpha);
// Prints "Pix FMt not supported" when blocks is not 0. One identical entry
// for each splitter slot, 153 to 156; set-up installs none of them.
template <uint32_t Slot>
void report_unsupported_split_format(uint64_t blocks);
extern template void report_unsupported_split_format<SLOT_SPLIT_RGB>(uint64_t);
extern template void report_unsupported_split_format<SLOT_SPLIT_RGB_PLANAR>(uint64_t);
extern template void report_unsupported_split_format<SLOT_SPLIT_RGBA>(uint64_t);
extern template void report_unsupported_split_format<SLOT_SPLIT_RGBA_PLANAR>(uint64_t);
