// The last stage of the cluster fit: two endpoints and 16 palette indices
// packed into an 8-byte DXT1 colour block.
//
// Both writers take indices in the sense start = 0, end = 1, two thirds start
// = 2, one third start = 3, and always write colour0 >= colour1: when the
// start packs below the end they exchange the endpoints and map every index
// through XOR 1; when both pack to one value they write that value, colour1
// = 0 and indices 0.
#pragma once

#include "cluster_fit_records.h"

// Slot 15, portable form: endpoints[0] and [1] quantised as
// trunc(x * 31 + 0.5) (63 for green), clamped to the 5:6:5 range.
void write_dxt1_block_from_float_endpoints(const Colour4* endpoints, const uint8_t* indices,
                                           uint8_t* block);

// Slot 16: endpoints as bytes R, G, B, (unused) for the start, then the end.
void write_dxt1_block_from_565_endpoints(const uint8_t* endpoints, const uint8_t* indices,
                                         uint8_t* block);
