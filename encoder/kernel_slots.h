// The kernel slot table of an encoder context.
//
// Every kernel of the texture encoder is reached through one of 159 untyped
// entry points, filled once at set-up from codec, quality, pixel format and
// processor features. Slots 0..156 form the kernel record that each block
// encoder receives by value; 157 and 158 are the block encoders themselves.
// Families indexed by colour count n sit at base + n, gaps included, so the
// numbering below is fixed.
#pragma once

#include <cstdint>
#include <cstring>

#include "block_records.h"

using Kernel_Entry = void (*)();

enum Kernel_Slot : uint32_t {
    SLOT_EDGE_PADDER = 0,
    SLOT_EXTRACT_ALPHA = 1,
    SLOT_EXTRACT_LUMA = 2,
    SLOT_ALPHA_INNER_MIN_MAX = 3,
    SLOT_FIT_ALPHA_INDICES = 4,
    SLOT_FETCH_YCOCG = 5,
    SLOT_FETCH_YCOCG_PLANAR = 6,  // never filled
    SLOT_ENCODE_YCOCG_Y = 7,
    SLOT_ENCODE_YCOCG_COCG = 8,
    SLOT_FETCH_PLANAR_RGB_BASIC = 9,
    SLOT_FETCH_PLANAR_RGB = 10,
    SLOT_MATCH_DXT1_INDICES = 11,
    SLOT_OPTIMIZE_DXT1_ENDPOINTS = 12,
    SLOT_REFINE_DXT1_ENDPOINTS = 13,
    SLOT_COLLECT_BLOCK_COLOURS = 14,
    SLOT_WRITE_DXT1_FROM_FLOAT_ENDPOINTS = 15,
    SLOT_WRITE_DXT1_FROM_565_ENDPOINTS = 16,

    // Cluster-fit families: slot = base + n for n distinct colours.
    SLOT_PRINCIPAL_AXIS_BASE = 15,       // n = 2..16: 17..31
    SLOT_PROJECT_ON_AXIS_BASE = 30,      // n = 2..16: 32..46
    SLOT_ARGSORT_PROJECTIONS_BASE = 45,  // n = 2..16: 47..61
    SLOT_CLUSTER_SUMS_BASE = 60,         // n = 2..16: 62..76
    SLOT_PARTITIONS_A_BASE = 75,         // n = 5..15: 80..90
    SLOT_PARTITIONS_B_BASE = 89,         // n = 5..15: 94..104
    SLOT_PARTITIONS_C_BASE = 103,        // n = 2..15: 105..118
    SLOT_PARTITION_TAIL_BASE = 117,      // n = 2, 3, 7, 8, 10, 11, 15
    SLOT_TWO_CLUSTER_SPLITS_BASE = 131,  // n = 3..16: 134..147
    SLOT_TWO_CLUSTER_SPLITS_16 = 147,
    SLOT_PARTITIONS_A_16 = 148,
    SLOT_PARTITIONS_B_16 = 149,
    SLOT_PARTITIONS_C_16 = 150,
    SLOT_PARTITION_PAIR_16 = 151,

    SLOT_FETCH_BC7 = 152,
    // 153..156: the planar splitter's slots (its own record, same numbering).
    SLOT_SPLIT_RGB = 153,
    SLOT_SPLIT_RGB_PLANAR = 154,
    SLOT_SPLIT_RGBA = 155,
    SLOT_SPLIT_RGBA_PLANAR = 156,

    SLOT_BLOCK_ENCODER = 157,
    SLOT_SECOND_BLOCK_ENCODER = 158,

    KERNEL_RECORD_SLOT_COUNT = 157,
    KERNEL_SLOT_COUNT = 159,
};

// The whole table, as held by the context.
struct Kernel_Slots {
    Kernel_Entry entry[KERNEL_SLOT_COUNT];
};

// Slots 0..156, the copy handed to every block encoder. The alignment rounds
// its size up to whole cache lines, so that the per-block copy is a short
// loop of aligned vector moves with no tail.
struct alignas(64) Kernel_Record {
    Kernel_Entry entry[KERNEL_RECORD_SLOT_COUNT];
};

// Typed access: Fn is the function-pointer type of the slot's family.
template <class Fn>
inline Fn slot_kernel(const Kernel_Record& kernels, uint32_t slot) {
    return reinterpret_cast<Fn>(kernels.entry[slot]);
}
template <class Fn>
inline Fn slot_kernel(const Kernel_Slots& slots, uint32_t slot) {
    return reinterpret_cast<Fn>(slots.entry[slot]);
}
template <class Fn>
inline void install_kernel(Kernel_Slots& slots, uint32_t slot, Fn kernel) {
    slots.entry[slot] = reinterpret_cast<Kernel_Entry>(kernel);
}

inline Kernel_Record kernel_record(const Kernel_Slots& slots) {
    Kernel_Record record;
    std::memcpy(record.entry, slots.entry, sizeof record.entry);
    return record;
}

// Slots 157 and 158: one 4x4 block from the planes (each at the block's
// top-left sample, or at the padded copy of a partial block) into output.
using Block_Encoder_Fn = void (*)(uint8_t* output, const uint8_t* const planes[4],
                                  const int64_t strides[4], Kernel_Record kernels);

// Slot 0: completes a partial block of valid_width x valid_height pixels into
// a whole 4x4 block at destination (rows of 16 bytes).
using Edge_Padder_Fn = void (*)(uint8_t* destination, const uint8_t* const planes[4],
                                const int64_t strides[4], uint32_t valid_width,
                                uint32_t valid_height);

// Slot 1: the 16 alpha values with their minimum and maximum.
using Alpha_Extractor_Fn = void (*)(uint8_t* values, const uint8_t* plane0, const uint8_t* plane3,
                                    int64_t stride0, int64_t stride3, uint64_t* minimum,
                                    uint64_t* maximum);

// Slot 2: the 16 luma values (R + G + B) / 3 with their minimum and maximum.
using Luma_Extractor_Fn = void (*)(uint8_t* values, const uint8_t* plane0, const uint8_t* plane1,
                                   const uint8_t* plane2, int64_t stride0, int64_t stride1,
                                   int64_t stride2, uint64_t* minimum, uint64_t* maximum);

// Slot 3: least value other than 0 and greatest other than 255.
using Inner_Min_Max_Fn = void (*)(const uint8_t* values, uint64_t* inner_minimum,
                                  uint64_t* inner_maximum);

// Slot 4: nearest of eight palette entries per value, and the summed squared error.
using Fit_Alpha_Indices_Fn = void (*)(const uint8_t* values, const uint8_t* palette,
                                      uint8_t* indices, uint64_t* error);

// Slot 5: the block at plane0 in YCoCg form; black set to 1 when B = G = R = 0
// for all 16 pixels.
using Fetch_YCoCg_Fn = void (*)(YCoCg_Block* block, const uint8_t* plane0, int64_t stride0,
                                uint64_t* black);

// Slot 6 (never filled): the same from three planes.
using Fetch_YCoCg_Planar_Fn = void (*)(YCoCg_Block* block, const uint8_t* plane0,
                                       const uint8_t* plane1, const uint8_t* plane2,
                                       int64_t stride0, int64_t stride1, int64_t stride2,
                                       uint64_t* black);

// Slots 7 and 8: the Y half (bytes 0..7) and the CoCg half (bytes 8..15).
using Encode_YCoCg_Y_Fn = void (*)(uint64_t* output, const YCoCg_Luma* luma);
using Encode_YCoCg_CoCg_Fn = void (*)(uint64_t* output, const YCoCg_Chroma* chroma);

// Slot 9: planar fetch; solid = 1 when all 16 pixels share bytes 0..2.
using Fetch_Planar_RGB_Basic_Fn = void (*)(Planar_RGB_Block* block, const uint8_t* plane0,
                                           const uint8_t* plane1, const uint8_t* plane2,
                                           int64_t stride0, int64_t stride1, int64_t stride2,
                                           uint64_t* solid);

// Slot 10: planar fetch; range = the largest of the three channel ranges.
using Fetch_Planar_RGB_Fn = void (*)(Planar_RGB_Block* block, const uint8_t* plane0,
                                     const uint8_t* plane1, const uint8_t* plane2,
                                     int64_t stride0, int64_t stride1, int64_t stride2,
                                     uint64_t* range);

// Slot 11: nearest palette index of every pixel for the 5:6:5 endpoints e0, e1.
using Match_DXT1_Indices_Fn = void (*)(const Planar_RGB_Block* block, uint64_t e0, uint64_t e1,
                                       uint64_t* indices, const uint8_t* expand_565);

// Slot 12: endpoints along the principal axis, and the block's statistics.
using Optimize_DXT1_Endpoints_Fn = void (*)(const Planar_RGB_Block* block, uint64_t* e0,
                                            uint64_t* e1, Block_Colour_Stats* stats);

// Slot 13: least-squares endpoints from the indices (not all equal).
using Refine_DXT1_Endpoints_Fn = void (*)(const Planar_RGB_Block* block, uint64_t* e0,
                                          uint64_t* e1, uint64_t indices,
                                          const Block_Colour_Stats* stats);

// Slot 152: the block as 16 RGBA8 pixels, pixel (r, c) at byte 16r + 4c.
using Fetch_BC7_Fn = void (*)(uint8_t* pixels, const uint8_t* plane0, const uint8_t* plane1,
                              const uint8_t* plane2, const uint8_t* plane3, int64_t stride0,
                              int64_t stride1, int64_t stride2, int64_t stride3);
