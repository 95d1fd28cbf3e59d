// Partition estimate: ranks the patterns of a multi-subset mode by the error
// that an unquantised line fit of each subset would leave.
#pragma once

#include <cstdint>

// Ranks the first `count` patterns of the 2- or 3-subset table for pixels in
// error space (channels 3 or 4), with palettes of `levels` entries per
// subset. Writes the `keep` best pattern numbers, best first (the first of
// equal estimates first), and returns how many it wrote. With `filter`, the
// two-subset patterns that split the pixels far from the way their
// principal axis does are not estimated at all.
int estimate_bc7_partitions(const float metric[4][16], int channels, int subsets, int count, int levels,
                            bool filter, int keep, uint8_t* best);
