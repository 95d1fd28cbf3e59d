// DXT1 and DXT5 block encoders of the Normal and Slow qualities.
#include "cluster_fit_block_encoders.h"

#include <cstdio>

#include "cluster_fit_search.h"
#include "dxt_enc.h"
#include "dxt_block_encoders.h"
#include "single_channel_encoder.h"

// The cluster fit addresses its kernels by the same slot numbers.
static_assert(uint32_t(CF_SLOT_COLLECT_BLOCK_COLOURS) == uint32_t(SLOT_COLLECT_BLOCK_COLOURS));
// The whole entry table is handed to the cluster fit, which looks kernels up by its own CF_
// numbers. If a pair drifted apart, it would call a different kernel through the wrong function
// type, so the build stops here instead.
static_assert(uint32_t(CF_SLOT_WRITE_FLOAT_ENDPOINTS) == uint32_t(SLOT_WRITE_DXT1_FROM_FLOAT_ENDPOINTS));
static_assert(uint32_t(CF_SLOT_WRITE_565_ENDPOINTS) == uint32_t(SLOT_WRITE_DXT1_FROM_565_ENDPOINTS));
static_assert(uint32_t(CF_SLOT_PRINCIPAL_AXIS_BASE) == uint32_t(SLOT_PRINCIPAL_AXIS_BASE));
static_assert(uint32_t(CF_SLOT_PROJECT_BASE) == uint32_t(SLOT_PROJECT_ON_AXIS_BASE));
static_assert(uint32_t(CF_SLOT_ARGSORT_BASE) == uint32_t(SLOT_ARGSORT_PROJECTIONS_BASE));
static_assert(uint32_t(CF_SLOT_CLUSTER_SUMS_BASE) == uint32_t(SLOT_CLUSTER_SUMS_BASE));
static_assert(uint32_t(CF_SLOT_PART_A_BASE) == uint32_t(SLOT_PARTITIONS_A_BASE));
static_assert(uint32_t(CF_SLOT_PART_B_BASE) == uint32_t(SLOT_PARTITIONS_B_BASE));
static_assert(uint32_t(CF_SLOT_PART_C_BASE) == uint32_t(SLOT_PARTITIONS_C_BASE));
static_assert(uint32_t(CF_SLOT_TAIL_BASE) == uint32_t(SLOT_PARTITION_TAIL_BASE));
static_assert(uint32_t(CF_SLOT_HEAD_BASE) == uint32_t(SLOT_TWO_CLUSTER_SPLITS_BASE));
static_assert(uint32_t(CF_SLOT_HEAD_16) == uint32_t(SLOT_TWO_CLUSTER_SPLITS_16));
static_assert(uint32_t(CF_SLOT_PART_A_16) == uint32_t(SLOT_PARTITIONS_A_16));
static_assert(uint32_t(CF_SLOT_PART_B_16) == uint32_t(SLOT_PARTITIONS_B_16));
static_assert(uint32_t(CF_SLOT_PART_C_16) == uint32_t(SLOT_PARTITIONS_C_16));
static_assert(uint32_t(CF_SLOT_TAIL_16) == uint32_t(SLOT_PARTITION_PAIR_16));
// The highest cluster-fit slot has to stay inside the kernel record, or the search would index
// past its slots.
static_assert(uint32_t(CF_SLOT_LAST) < uint32_t(KERNEL_RECORD_SLOT_COUNT));

namespace {

// There is no test for a single colour here, so at quality 3 even a uniform block goes to the
// search. The kernels are passed as the bare entry array, which is why the slot numbers above must
// agree.
void colour_half_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                    const Kernel_Record& kernels) {
    cluster_fit_colour_block(output, planes[0], planes[1], planes[2], strides[0], strides[1],
                             strides[2], kernels.entry);
}

// The cheap fetch decides whether a block needs the search at all.
void colour_half_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                    const Kernel_Record& kernels) {
    Planar_RGB_Block block;
    uint64_t range;
    slot_kernel<Fetch_Planar_RGB_Fn>(kernels, SLOT_FETCH_PLANAR_RGB)(
        &block, planes[0], planes[1], planes[2], strides[0], strides[1], strides[2], &range);
    // A range of 0 means that all 16 pixels share one colour, so pixel 0 stands for the block. A
    // range of 14 still takes the fast path and 15 goes to the search, which receives the source
    // planes again rather than the planar copy fetched here.
    if (range == 0) encode_solid_colour_block(output, block.r[0], block.g[0], block.b[0]);
    else if (range <= 14) encode_fast_colour_block(output, block, kernels);
    else colour_half_q3(output, planes, strides, kernels);
}

// Writes the single-channel half at output. Planes 0 and 3 are both passed, so the installed
// extractor decides which of them holds the alpha.
void alpha_half(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                const Kernel_Record& kernels) {
    Single_Channel_Block alpha;
    // Both are set by the extractor, so it must run before the comparison below.
    uint64_t lo, hi;
    slot_kernel<Alpha_Extractor_Fn>(kernels, SLOT_EXTRACT_ALPHA)(alpha.value, planes[0], planes[3],
                                                                 strides[0], strides[3], &lo, &hi);
    // Equal bounds mean that all 16 values are the same, so one value describes the block and no
    // index search is needed.
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_block(alpha.value, uint32_t(lo), uint32_t(hi), output, kernels);
}

}  // namespace

// The four encoders share one signature so that any of them fits the block encoder slot. The
// record arrives by value and is passed on to the halves by reference.
void encode_dxt1_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    colour_half_q2(output, planes, strides, kernels);
}

void encode_dxt1_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    colour_half_q3(output, planes, strides, kernels);
}

// The two halves share no results: each fetches what it needs from the same planes, and they write
// separate 8-byte ranges.
void encode_dxt5_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    alpha_half(output, planes, strides, kernels);
    colour_half_q2(output + 8, planes, strides, kernels);
}

void encode_dxt5_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                          Kernel_Record kernels) {
    alpha_half(output, planes, strides, kernels);
    colour_half_q3(output + 8, planes, strides, kernels);
}

int install_cluster_fit_block_encoders(Kernel_Slots& slots, uint32_t codec, uint8_t quality,
                                       uint32_t effective_mask) {
    // This test also guards the table lookup below, which is only in range for codec 0 or 1 and
    // quality 2 or 3. A refused request returns before any slot is changed.
    if ((codec != DXTENC_DXT1 && codec != DXTENC_DXT5) || (quality != 2 && quality != 3)) {
        std::printf("DxtEnc cluster fit: codec %u quality %d has no cluster-fit encoder\n", codec, quality);
        return 1;
    }
    install_cluster_fit_kernels(slots.entry, effective_mask);
    static constexpr Block_Encoder_Fn encoders[2][2] = {{encode_dxt1_block_q2, encode_dxt1_block_q3},
                                                        {encode_dxt5_block_q2, encode_dxt5_block_q3}};
    // Codec 1 at quality 3 selects encoders[1][1], which is encode_dxt5_block_q3.
    install_kernel(slots, SLOT_BLOCK_ENCODER, encoders[codec][quality - 2]);
    return 0;
}
