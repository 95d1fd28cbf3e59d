// The Normal and Slow DXT1 and DXT5 block encoders and the cluster-fit
// kernels they call, installed by the encoder set-up.
#pragma once

#include <cstdint>

#include "kernel_slots.h"

// For codec 0 (DXT1) or 1 (DXT5) at quality 2 or 3: fills the cluster-fit
// slots 14 to 151 by the effective instruction-set mask (the caller's mask
// less the processor's missing features, less AVX2 at quality 3) and puts the
// block encoder of codec and quality in slot 157. The fast-path slots 10 to 13
// that quality 2 also uses are filled by the caller. Returns 0, or 1 after
// printing the reason on standard output.
int install_cluster_fit_block_encoders(Kernel_Slots& slots, uint32_t codec, uint8_t quality,
                                       uint32_t effective_mask);

// Slot 157 encoders. Quality 2 (Normal) fetches the block first: one colour
// takes the solid block, a largest channel range up to 14 the fast path, a
// wider block the cluster-fit search; quality 3 (Slow) searches every block.
// The DXT5 forms write the alpha half (bytes 0..7) first, then the colour
// half (bytes 8..15).
void encode_dxt1_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
void encode_dxt1_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
void encode_dxt5_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
void encode_dxt5_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels);
