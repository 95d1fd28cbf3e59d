// Partition estimate: ranks the patterns of a multi-subset mode by the error
// that a line fit of each subset would leave, unquantised endpoints and
// evenly spaced palette entries assumed.
#pragma once

#include <cstdint>

#include "bc7_fit_kernels.h"

// Measures the first `patterns` patterns of the 2- or 3-subset table for
// pixels in error space (channels 3 or 4). With `filter`, the two-subset
// patterns that split the pixels far from the way their principal axis does
// are left out: they rarely win.
void measure_bc7_partition_lines(const float metric[4][16], int channels, int subsets, int patterns, bool filter,
                                 Bc7_Partition_Lines& lines);

// Writes the `keep` (at most 8) best patterns for palettes of `levels`
// entries, best first (the first of equal estimates first); returns how many.
int rank_bc7_partitions(const Bc7_Partition_Lines& lines, int subsets, int levels, int keep, uint8_t* best,
                        float* estimates = nullptr);
