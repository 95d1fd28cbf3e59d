// The vector forms of the cluster fit's set-up stages: colour collection,
// principal axis, projection and range sums in AVX, the block writers in
// AVX2. Each takes the arguments of the portable kernel of its slot and gives
// the same results, apart from what its comment says.
#pragma once

#include <cstdint>

#include "cluster_fit_records.h"

// Slot 14, AVX. Same outputs as collect_block_colours, but the fourth float
// of each written colour is 0.0, and colours and map_counts must be 16-byte
// aligned (whole-vector stores of the colours and of the 16 map words; the
// counts of colours n..15 are left as they were).
void collect_block_colours_avx(Colour4* colours, uint64_t* n, uint32_t* map_counts,
                               const uint8_t* plane0, const uint8_t* plane1,
                               const uint8_t* plane2, int64_t stride0, int64_t stride1,
                               int64_t stride2);

// Slot 15, AVX2. The portable writer's block for every endpoint channel in
// [0, 1]; a channel below 0 is taken as 0, one whose quantised value leaves
// the 5:6:5 range keeps its low bits instead of saturating.
void write_dxt1_block_from_float_endpoints_avx2(const Colour4* endpoints, const uint8_t* indices,
                                                uint8_t* block);

// The AVX2 twin of the slot-16 writer; no slot holds it.
void write_dxt1_block_from_565_endpoints_avx2(const uint8_t* endpoints, const uint8_t* indices,
                                              uint8_t* block);

// Slots 15 + n, AVX. The portable steps with the sums added lane by lane in
// the order of the vector layout (the portable order for N = 2 and 3), always
// divided by the weight total (the constant 14 + sqrt 2 for N = 15, 16 for
// N = 16). colours 32-byte aligned, axis 16-byte aligned (four floats
// stored); the weights of N..15 must be 0.0, which the block encoder ensures.
template <int N>
void compute_principal_axis_avx(float* axis, const Colour4* colours, const float* weights);

// Slots 30 + n, AVX. The portable projections bit for bit; writes whole
// vectors (4, 8, 9, 12 or 16 floats) to a 32-byte aligned array of 16.
template <int N>
void project_colours_on_axis_avx(float* projections, const Colour4* colours, const float* axis);

// Slots 60 + n, AVX. The portable layout; the one-third and two-thirds terms
// of a range of two or more colours are its sum times the palette weights,
// and a few long sums of four to six colours are grouped pairwise. Both
// pointers 16-byte aligned.
template <int N>
void precompute_cluster_sums_avx(const Colour4* ordered, Cluster_Range_Sums* sums);

// Puts these kernels over the portable ones in slots 14 to 76 of the kernel
// record: the AVX stages when effective_mask holds 0x08 and 0x20, the AVX2
// float-endpoint writer when it holds 0x08 and 0x80. The mask must already
// be limited to what the processor has.
void install_cluster_fit_setup_vector_kernels(Cluster_Kernel_Entry* slots,
                                              uint32_t effective_mask);
