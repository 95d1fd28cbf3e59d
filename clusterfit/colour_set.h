// The distinct colours of a 4x4 block: the first stage of the cluster fit.
#pragma once

#include "cluster_fit_records.h"

// Slot 14, portable form. Scans the 16 pixels in row order (B, G, R, A bytes;
// alpha ignored) and numbers the colours by first appearance: colours[k] =
// (R, G, B) / 255 for k < n, map_counts[0..15] the colour of each pixel,
// map_counts[16..31] the pixel count of each colour. Entries from n on and the
// fourth float of each colour are left as they were.
void collect_block_colours(Colour4* colours, uint64_t* n, uint32_t* map_counts,
                           const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                           int64_t stride0, int64_t stride1, int64_t stride2);
