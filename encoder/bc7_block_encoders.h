// The BC7 block encoders of codec 6, installed by the encoder set-up.
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// Puts the BC7 block encoder of the quality (1 to 3) in slot 157 and builds
// the BC7 compressor's shared tables. Returns 0, or 1 after printing the
// reason on standard output ("BC7 invalid quality : %d\n" for a quality
// outside 1 to 3). Runs during set-up only, never while BC7 blocks are being
// encoded.
int install_bc7_block_encoders(Kernel_Slots& slots, uint8_t quality);

// Slot 157 for codec 6: fetch the block through slot 152 and compress it
// with the parameter record of the quality into the 16 bytes at output.
void encode_bc7_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels);
void encode_bc7_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels);
void encode_bc7_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels);
