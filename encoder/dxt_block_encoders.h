// DXT1 and DXT5 block encoders of the Fast quality, and the colour-half steps
// that every quality shares: the ordered write, the solid block and the fast
// path.
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// Quantised endpoint pairs (first, second) that put an 8-bit channel value on
// palette index 2: red and blue in 5 bits, green in 6 bits.
struct Solid_Colour_Table {
    uint8_t entry[256][2];  // (first, second)
};
extern const Solid_Colour_Table Solid_Colour_Table_5;
extern const Solid_Colour_Table Solid_Colour_Table_6;

// The 8-byte colour block of endpoints e0, e1 and index word x, written with
// colour0 >= colour1 (exchanging the endpoints and flipping the indices when
// e0 < e1); x = 0 writes colour1 = 0.
void write_ordered_colour_block(uint8_t* output, uint64_t e0, uint64_t e1, uint64_t indices);

// Solid endpoints of an 8-bit colour from the solid colour tables.
void get_solid_colour_endpoints(uint32_t r, uint32_t g, uint32_t b, uint64_t* e0, uint64_t* e1);

// The colour block of a block whose 16 pixels share R, G and B.
void encode_solid_colour_block(uint8_t* output, uint32_t r, uint32_t g, uint32_t b);

// The fast path on a fetched planar block: principal-axis endpoints, index
// match, least-squares refinement (slots 12, 11, 13, 11 of kernels).
void encode_fast_colour_block(uint8_t* output, const Planar_RGB_Block& block,
                              const Kernel_Record& kernels);

// A single-channel block of one value: the value, then seven zero bytes.
void encode_constant_single_channel_block(uint8_t* output, uint8_t value);

// Slot 157 encoders of codecs 0 and 1 at quality 1.
void encode_dxt1_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
void encode_dxt5_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
