// Records shared by the stages of the cluster fit of one DXT1 colour block,
// the function types of its kernel slots and the slot numbers they occupy.
//
// Every record here lives on the block encoder's stack for one block. The
// alignments are those the vector forms of the kernels rely on for their
// aligned loads and stores.
#pragma once

#include <cstddef>
#include <cstdint>

// Four floats: a colour (R, G, B and a fourth lane whose meaning depends on
// the record: a weight, or nothing).
struct alignas(16) Colour4 {
    float r, g, b, w;
};

// The distinct colours of a block, as slot 14 writes them: colour[k] for
// k < n in order of first appearance, each channel the 8-bit value / 255.
struct alignas(32) Colour_Set_Colours {
    Colour4 colour[16];
};

// Slot 14's map-and-count block: the colour number of each pixel (row
// order), then the pixel count of each colour.
struct alignas(32) Colour_Set_Map {
    uint32_t map[16];
    uint32_t count[16];
};

// The best cut found so far. start is the endpoint of palette index 0, end
// that of index 1, both on the 5:6:5 grid.
struct alignas(32) Cluster_Fit_Best {
    Colour4 start;
    Colour4 end;
    float error;
};

// Bits of the largest finite float, the error a search starts from.
inline constexpr uint32_t CLUSTER_FIT_START_ERROR_BITS = 0x7F7FFFFFu;

// A cut (i, j, k) of the n ordered colours: [0, i) index 0, [i, j) index 2,
// [j, k) index 3, [k, n) index 1. Held as a four-byte field; the evaluators
// write i, j and k only.
struct alignas(4) Split_Code {
    uint8_t i, j, k;
    uint8_t unused = 0;
};

// The colours in principal-axis order: 16 colour numbers, the first n
// permuted, the rest left at their preset n..15.
struct alignas(16) Colour_Order {
    uint8_t index[16];
};

// Weighted colours in Colour_Order: (w R, w G, w B, w), w = sqrt(count).
struct alignas(32) Ordered_Weighted_Colours {
    Colour4 colour[16];
};

// Range-sum table of one block (layout in range_sums.h). One buffer serves
// every colour count; sixteen colours use the first 6,596 bytes.
inline constexpr size_t CLUSTER_RANGE_SUMS_BYTES = 6624;
struct alignas(32) Cluster_Range_Sums {
    float f[CLUSTER_RANGE_SUMS_BYTES / 4];
};

// ---------------------------------------------------------------------------
// Kernel function types, one per slot family.

// Slot 14: colours, n, map-and-counts from the block at plane0 (BGRA, stride0
// bytes between rows); planes 1 and 2 and their strides are not read.
using Collect_Block_Colours_Fn = void (*)(Colour4* colours, uint64_t* n, uint32_t* map_counts,
                                          const uint8_t* plane0, const uint8_t* plane1,
                                          const uint8_t* plane2, int64_t stride0, int64_t stride1,
                                          int64_t stride2);

// Slot 15: the 8-byte colour block from endpoints[0] (start) and endpoints[1]
// (end), channels in [0, 1], and 16 palette indices in the start/end sense.
using Write_DXT1_Float_Endpoints_Fn = void (*)(const Colour4* endpoints, const uint8_t* indices,
                                               uint8_t* block);

// Slot 16: the same from two 4-byte 5:6:5 endpoints (R, G, B, unused).
using Write_DXT1_565_Endpoints_Fn = void (*)(const uint8_t* endpoints, const uint8_t* indices,
                                             uint8_t* block);

// Slots 15 + n: principal axis (three floats; room for four) of n colours
// with their weights.
using Principal_Axis_Fn = void (*)(float* axis, const Colour4* colours, const float* weights);

// Slots 30 + n: the n projections of the colours on the axis.
using Project_On_Axis_Fn = void (*)(float* projections, const Colour4* colours, const float* axis);

// Slots 45 + n: order (preset 0..15) permuted by ascending projection.
using Argsort_Projections_Fn = void (*)(const float* projections, uint8_t* order);

// Slots 60 + n: the range-sum table of n ordered weighted colours.
using Cluster_Sums_Fn = void (*)(const Colour4* ordered, Cluster_Range_Sums* sums);

// Heads, slots 131 + n: the cuts (i, i, i).
using Two_Cluster_Splits_Fn = void (*)(Cluster_Fit_Best* best, Split_Code* code,
                                       const Cluster_Range_Sums* sums);

// Parts a, b, c and tails of n <= 15: the cuts of one table pair.
using Partition_Eval_Fn = void (*)(Cluster_Fit_Best* best, Split_Code* code,
                                   const Cluster_Range_Sums* sums, const uint64_t* offsets,
                                   const uint8_t* codes);

// Parts a, b, c and tail of n = 16, with the factor table.
using Partition_Eval_16_Fn = void (*)(Cluster_Fit_Best* best, Split_Code* code,
                                      const Cluster_Range_Sums* sums, const float* factors,
                                      const uint64_t* offsets, const uint8_t* codes);

// ---------------------------------------------------------------------------
// Slot numbers. A family's member for n colours sits at base + n.
enum : uint32_t {
    CF_SLOT_COLLECT_BLOCK_COLOURS = 14,
    CF_SLOT_WRITE_FLOAT_ENDPOINTS = 15,
    CF_SLOT_WRITE_565_ENDPOINTS = 16,
    CF_SLOT_PRINCIPAL_AXIS_BASE = 15,
    CF_SLOT_PROJECT_BASE = 30,
    CF_SLOT_ARGSORT_BASE = 45,
    CF_SLOT_CLUSTER_SUMS_BASE = 60,
    CF_SLOT_PART_A_BASE = 75,
    CF_SLOT_PART_B_BASE = 89,
    CF_SLOT_PART_C_BASE = 103,
    CF_SLOT_TAIL_BASE = 117,
    CF_SLOT_HEAD_BASE = 131,
    CF_SLOT_HEAD_16 = 147,
    CF_SLOT_PART_A_16 = 148,
    CF_SLOT_PART_B_16 = 149,
    CF_SLOT_PART_C_16 = 150,
    CF_SLOT_TAIL_16 = 151,
    CF_SLOT_FIRST = 14,
    CF_SLOT_LAST = 151,
};

// The kernel record as the cluster fit reads it: untyped entry points by slot.
using Cluster_Kernel_Entry = void (*)();

template <class Fn>
inline Fn cluster_kernel(const Cluster_Kernel_Entry* kernels, uint32_t slot) {
    return reinterpret_cast<Fn>(kernels[slot]);
}
template <class Fn>
inline void set_cluster_kernel(Cluster_Kernel_Entry* kernels, uint32_t slot, Fn kernel) {
    kernels[slot] = reinterpret_cast<Cluster_Kernel_Entry>(kernel);
}
