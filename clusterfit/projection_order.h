// Ordering of the colours of a block along the principal axis.
#pragma once

#include "cluster_fit_records.h"

// Slots 45 + n: permutes order[0..N-1] (preset 0..15) into the stable
// ascending order of the projections. Only "strictly greater" moves a colour
// behind another, so equal projections keep the order of first appearance
// and not-a-number projections move nothing. Entries N..15 are not touched.
template <int N>
void argsort_projections(const float* projections, uint8_t* order);
