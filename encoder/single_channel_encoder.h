// The single-channel block encoder: RGTC1 textures and the alpha half of
// DXT5 blocks, both modes of the format tried and the better one kept.
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// Slot 3, portable form: the range of the six-value mode.
void get_alpha_inner_min_max(const uint8_t* values, uint64_t* inner_minimum,
                             uint64_t* inner_maximum);
// Slot 4, portable form: nearest palette entry (lowest index on ties) per
// value, and the summed squared error.
void fit_alpha_block_indices(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                             uint64_t* error);

// The 8-byte block of 16 values with minimum < maximum (the values 16-byte
// aligned), through slots 3 and 4 of kernels.
void encode_alpha_block(const uint8_t* values, uint32_t minimum, uint32_t maximum, uint8_t* output,
                        const Kernel_Record& kernels);

// Slot 157 (and 158) encoders of RGTC1 textures.
void encode_rgtc1_block_from_luma(uint8_t* output, const uint8_t* const planes[4],
                                  const int64_t strides[4], Kernel_Record kernels);
void encode_rgtc1_block_from_alpha(uint8_t* output, const uint8_t* const planes[4],
                                   const int64_t strides[4], Kernel_Record kernels);

// Vector forms of slots 3 and 4 (the same results as the portable forms).
void get_alpha_inner_min_max_avx(const uint8_t* values, uint64_t* inner_minimum,
                                 uint64_t* inner_maximum);
void fit_alpha_block_indices_avx(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                 uint64_t* error);
void fit_alpha_block_indices_avx2(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                                  uint64_t* error);
