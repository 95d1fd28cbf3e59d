// Edge padding of partial 4x4 blocks: the slot 0 padders of the accepted
// pixel formats, and the generic padder of every layout.
#pragma once

#include <cstdint>

#define ORVEL_DECLARE_EDGE_PADDER(NAME)                                                         \
    void NAME(uint8_t* destination, const uint8_t* const planes[4], const int64_t strides[4], \
              uint32_t valid_width, uint32_t valid_height)

// Slot 0 padders, pixel formats 1 and 2 (the bottom-up order of format 2 is
// carried by the negative stride, so the twins behave alike). The source row
// step is stride 0 rounded toward zero to a multiple of 4.
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_replicate_pixfmt1);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_black_pixfmt1);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_zero_pixfmt1);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_replicate_pixfmt2);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_black_pixfmt2);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_zero_pixfmt2);

enum Pad_Fill : uint32_t {
    PAD_FILL_REPLICATE = 0,
    PAD_FILL_BLACK = 1,  // the layout's opaque black
    PAD_FILL_ZERO = 2,
};

// Pads a partial block of any layout (element = a whole pixel of a packed
// format, one sample of one plane of a planar format). Pixel format 0 and
// codes of 16 and above are refused with a message, the destination untouched.
// A fill mode above 2 zeroes the row tails and repeats the last valid row.
void pad_partial_block(uint8_t* destination, const uint8_t* const planes[4],
                       const int64_t strides[4], uint32_t valid_width, uint32_t valid_height,
                       uint32_t pixel_format, uint32_t fill_mode);

// pad_partial_block with the planar formats 11 and 15 and a fill mode fixed.
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_replicate_pixfmt11);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_black_pixfmt11);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_zero_pixfmt11);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_replicate_pixfmt15);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_black_pixfmt15);
ORVEL_DECLARE_EDGE_PADDER(pad_partial_block_zero_pixfmt15);

#undef ORVEL_DECLARE_EDGE_PADDER
