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
