// A BC7 decoder of the tests' own, written from the published block format
// with its own copies of the tables, to read back what the compressor writes.
#pragma once

#include <cstdint>

namespace bc7_reference {

// Decodes one 16-byte block into 16 RGBA pixels (pixel i = 4 * row + column).
// Returns the mode, or -1 for the reserved all-zero mode byte (decoded as
// transparent black).
int decode_block(const uint8_t block[16], uint8_t rgba[64]);

// The tables as this decoder holds them.
int subset_of(int subsets, int partition, int pixel);
int anchor_of(int subsets, int partition, int subset);

}  // namespace bc7_reference
