// Principal axis of the weighted colours of a block, and the position of
// every colour along it: the values by which the cluster fit orders colours.
#pragma once

#include "cluster_fit_records.h"

// The shared body of the slots 15 + n: four steps of a power iteration on
// the weighted covariance, started from (1, 1, 1), each step normalised by
// the largest component as a signed number (so the largest becomes 1). For
// n = 16 the weights are not read (every colour has weight 1). A covariance
// whose first product is exactly zero gives a not-a-number axis, as it must
// for the partition order to stay that of first appearance.
void compute_principal_axis(float* axis, const Colour4* colours, const float* weights,
                            int32_t n);

template <int N>
void compute_principal_axis(float* axis, const Colour4* colours, const float* weights) {
    compute_principal_axis(axis, colours, weights, N);
}

// Slots 30 + n: projection k = (R_k a_R + G_k a_G) + B_k a_B for k < N.
template <int N>
void project_colours_on_axis(float* projections, const Colour4* colours, const float* axis);
