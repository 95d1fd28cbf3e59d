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
