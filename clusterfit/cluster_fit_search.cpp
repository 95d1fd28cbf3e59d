/*
 * Turns a 4x4 pixel block into an 8-byte DXT1 colour block by cluster fit. The distinct colours
 * are collected, sorted along their principal axis and weighted; evaluators then try cuts of that
 * order into four runs, one per palette index, and the best cut gives the endpoints and pixel
 * indices. A block of one colour takes a separate, shorter path. Every stage but that one-colour
 * fit is called through a table of slots, so an install function must have filled the table before
 * the first block is encoded. One best record and one cut pass through all the evaluators and
 * carry the result between them.
 */
#include "cluster_fit_search.h"

#include <smmintrin.h>

#include <bit>
#include <utility>

#include "cluster_fit_setup_vector.h"
#include "colour_set.h"
#include "dxt1_block_writer.h"
#include "one_colour_fit.h"
#include "partition_evaluators.h"
#include "partition_tables.h"
#include "principal_axis.h"
#include "projection_order.h"
#include "range_sums.h"

// Square roots of 1 to 16, found at pixel count minus 1: a colour with 5 pixels reads entry 4,
// 2.236. With the root on both factors, a product of two weighted values carries the count itself.
const float Cluster_Fit_Weight_Table[16] = {1.0f,        1.41421354f, 1.73205078f, 2.0f,
                                            2.23606801f, 2.44948983f, 2.64575124f, 2.82842708f,
                                            3.0f,        3.1622777f,  3.31662488f, 3.46410155f,
                                            3.60555124f, 3.7416575f,  3.87298346f, 4.0f};

namespace {

constexpr uint8_t identity_order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Runs the evaluators of n colours, in the order head, a, b, c, tail.
void run_partition_plan(uint32_t n, Cluster_Fit_Best* best, Split_Code* code,
                        const Cluster_Range_Sums* sums, const Cluster_Kernel_Entry* kernels) {
    // Sixteen colours need their own branch because their evaluators take the factor table as an
    // extra argument and have slots of their own. The family formula would go astray: part a's
    // base 75 + 16 is 91, which is part b for two colours.
    if (n == 16) {
        cluster_kernel<Two_Cluster_Splits_Fn>(kernels, CF_SLOT_HEAD_16)(best, code, sums);
        const float* factors = partition_factors();
        // Indexed by part, so the entries must stay in the order of the Partition_Part values.
        constexpr uint32_t slot[4] = {CF_SLOT_PART_A_16, CF_SLOT_PART_B_16, CF_SLOT_PART_C_16,
                                      CF_SLOT_TAIL_16};
        for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
            cluster_kernel<Partition_Eval_16_Fn>(kernels, slot[part])(
                best, code, sums, factors, partition_offset_table(16, part),
                partition_code_table(16, part));
        return;
    }
    // Two colours have no head evaluator, and none is installed for them.
    if (n >= 3) cluster_kernel<Two_Cluster_Splits_Fn>(kernels, CF_SLOT_HEAD_BASE + n)(best, code, sums);
    constexpr uint32_t base[4] = {CF_SLOT_PART_A_BASE, CF_SLOT_PART_B_BASE, CF_SLOT_PART_C_BASE,
                                  CF_SLOT_TAIL_BASE};
    // A part without cuts may have no kernel in its slot, so the count is checked before the call.
    for (Partition_Part part : {PART_A, PART_B, PART_C, PART_TAIL})
        if (partition_cut_count(n, part) != 0)
            cluster_kernel<Partition_Eval_Fn>(kernels, base[part] + n)(
                best, code, sums, partition_offset_table(n, part), partition_code_table(n, part));
}

// Starts from the largest finite error, which leaves room for any ordinary cut to be better. The
// preset cut (0, 0, 1) is itself valid: the first colour takes index 3 and the rest index 1, with
// both endpoints black. The aligned stores rely on the 16-byte alignment of Colour4.
void preset_best(Cluster_Fit_Best* best, Split_Code* code) {
    _mm_store_ps(&best->start.r, _mm_setzero_ps());
    _mm_store_ps(&best->end.r, _mm_setzero_ps());
    best->error = std::bit_cast<float>(CLUSTER_FIT_START_ERROR_BITS);
    *code = {0, 0, 1};
}

// A colour channel back to its 8-bit value.
uint32_t channel_byte(float c) {
    // Adding 0.5 before truncation rounds to nearest, so a value that float error left just below
    // 128 still gives 128. A NaN or a value too large for the conversion comes back as the most
    // negative integer and ends as 0.
    const int32_t v = _mm_cvttss_si32(_mm_set_ss(c * 255.0f + 0.5f));
    return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void cluster_splits_to_indices(const Colour_Set_Map* colour_map, uint8_t* block,
                               const Cluster_Fit_Best* best, const Split_Code* code, uint32_t n,
                               const Colour_Order* order, const Cluster_Kernel_Entry* kernels) {
    // Filled by colour number, not by sorted position: order leads from one to the other. With n =
    // 5 and the cut (1, 2, 4), positions 0 to 4 take indices 0, 2, 3, 3, 1.
    uint8_t colour_index[16] = {};
    for (uint32_t p = 0; p < n; ++p)
        colour_index[order->index[p]] = p < code->i ? 0 : p < code->j ? 2 : p < code->k ? 3 : 1;
    uint8_t pixel_index[16];
    for (int p = 0; p < 16; ++p) {
        const uint32_t colour = colour_map->map[p];
        // An entry with low byte 0xFF stands for no colour number and takes index 3. It must be
        // tested before the mask, which would turn it into colour 15.
        pixel_index[p] = (colour & 0xFF) == 0xFF ? 3 : colour_index[colour & 15];
    }
    // The writer reads two endpoints from this pointer, so end must directly follow start in
    // Cluster_Fit_Best.
    cluster_kernel<Write_DXT1_Float_Endpoints_Fn>(kernels, CF_SLOT_WRITE_FLOAT_ENDPOINTS)(
        &best->start, pixel_index, block);
}

template <int N>
void cluster_fit_colours(const Colour4* ordered, Cluster_Fit_Best* best, Split_Code* code,
                         const Cluster_Kernel_Entry* kernels) {
    // Expects colours already ordered and weighted, and best and code already preset: nothing here
    // resets them, so the search goes on from the error passed in.
    Cluster_Range_Sums sums;
    cluster_kernel<Cluster_Sums_Fn>(kernels, CF_SLOT_CLUSTER_SUMS_BASE + N)(ordered, &sums);
    run_partition_plan(N, best, code, &sums, kernels);
}

// The template's body is in this source file, so other files can link only to the counts
// instantiated here, 2 to 16.
#define ORVEL_CLUSTER_FIT(n)                                                       \
    template void cluster_fit_colours<n>(const Colour4*, Cluster_Fit_Best*, Split_Code*, \
                                         const Cluster_Kernel_Entry*);
ORVEL_CLUSTER_FIT(2) ORVEL_CLUSTER_FIT(3) ORVEL_CLUSTER_FIT(4) ORVEL_CLUSTER_FIT(5)
ORVEL_CLUSTER_FIT(6) ORVEL_CLUSTER_FIT(7) ORVEL_CLUSTER_FIT(8) ORVEL_CLUSTER_FIT(9)
ORVEL_CLUSTER_FIT(10) ORVEL_CLUSTER_FIT(11) ORVEL_CLUSTER_FIT(12) ORVEL_CLUSTER_FIT(13)
ORVEL_CLUSTER_FIT(14) ORVEL_CLUSTER_FIT(15) ORVEL_CLUSTER_FIT(16)
#undef ORVEL_CLUSTER_FIT

void cluster_fit_colour_block(uint8_t* block, const uint8_t* plane0, const uint8_t* plane1,
                              const uint8_t* plane2, int64_t stride0, int64_t stride1,
                              int64_t stride2, const Cluster_Kernel_Entry* kernels) {
    Colour_Set_Colours colours;
    Colour_Set_Map colour_map;
    uint64_t colour_count = 0;
    cluster_kernel<Collect_Block_Colours_Fn>(kernels, CF_SLOT_COLLECT_BLOCK_COLOURS)(
        colours.colour, &colour_count, colour_map.map, plane0, plane1, plane2, stride0, stride1,
        stride2);
    const uint32_t n = uint32_t(colour_count);

    alignas(32) float weights[16] = {};
    // Each collected colour must have a count from 1 to 16; a count of 0 would index far outside
    // the table.
    for (uint32_t c = 0; c < n; ++c) weights[c] = Cluster_Fit_Weight_Table[colour_map.count[c] - 1];

    // One colour has no axis to sort along, and the slot families start at two: the axis slot for
    // n = 1 would be 16, which holds the 5:6:5 endpoint writer.
    if (n == 1) {
        const Colour4& c = colours.colour[0];
        uint8_t endpoints[8], index;
        fit_one_colour(channel_byte(c.r), channel_byte(c.g), channel_byte(c.b), endpoints, &index);
        uint8_t indices[16];
        for (uint8_t& x : indices) x = index;
        cluster_kernel<Write_DXT1_565_Endpoints_Fn>(kernels, CF_SLOT_WRITE_565_ENDPOINTS)(
            endpoints, indices, block);
        return;
    }

    alignas(16) float axis[4];
    alignas(32) float projections[16];
    Colour_Order order;
    // The sort permutes what it finds here, so the order must hold valid colour numbers before the
    // call.
    for (int x = 0; x < 16; ++x) order.index[x] = identity_order[x];
    cluster_kernel<Principal_Axis_Fn>(kernels, CF_SLOT_PRINCIPAL_AXIS_BASE + n)(
        axis, colours.colour, weights);
    cluster_kernel<Project_On_Axis_Fn>(kernels, CF_SLOT_PROJECT_BASE + n)(projections,
                                                                          colours.colour, axis);
    cluster_kernel<Argsort_Projections_Fn>(kernels, CF_SLOT_ARGSORT_BASE + n)(projections,
                                                                              order.index);

    Ordered_Weighted_Colours ordered;
    for (uint32_t p = 0; p < n; ++p) {
        const Colour4& c = colours.colour[order.index[p]];
        // Sixteen distinct colours have one pixel each, so every weight is 1 and the
        // multiplications can be skipped. Otherwise a colour with 4 pixels and red 0.5 is stored
        // with red 1.0 and weight 2.
        const float w = n == 16 ? 1.0f : weights[order.index[p]];
        ordered.colour[p] = n == 16 ? Colour4{c.r, c.g, c.b, 1.0f}
                                    : Colour4{w * c.r, w * c.g, w * c.b, w};
    }

    Cluster_Fit_Best best;
    Split_Code code;
    preset_best(&best, &code);
    Cluster_Range_Sums sums;
    cluster_kernel<Cluster_Sums_Fn>(kernels, CF_SLOT_CLUSTER_SUMS_BASE + n)(ordered.colour, &sums);
    run_partition_plan(n, &best, &code, &sums, kernels);
    // Needs the same order that arranged the weighted colours, since the cut counts positions in
    // it.
    cluster_splits_to_indices(&colour_map, block, &best, &code, n, &order, kernels);
}

namespace {

template <size_t... I>
void install_families(Cluster_Kernel_Entry* slots, std::index_sequence<I...>) {
    // n = I + 2 for the stages every colour count has.
    (set_cluster_kernel<Principal_Axis_Fn>(slots, CF_SLOT_PRINCIPAL_AXIS_BASE + I + 2,
                                           &compute_principal_axis<I + 2>), ...);
    (set_cluster_kernel<Project_On_Axis_Fn>(slots, CF_SLOT_PROJECT_BASE + I + 2,
                                            &project_colours_on_axis<I + 2>), ...);
    (set_cluster_kernel<Argsort_Projections_Fn>(slots, CF_SLOT_ARGSORT_BASE + I + 2,
                                                &argsort_projections<I + 2>), ...);
    (set_cluster_kernel<Cluster_Sums_Fn>(slots, CF_SLOT_CLUSTER_SUMS_BASE + I + 2,
                                         &precompute_cluster_sums<I + 2>), ...);
}

template <int N>
void install_evaluators(Cluster_Kernel_Entry* slots) {
    if constexpr (N >= 3) set_cluster_kernel<Two_Cluster_Splits_Fn>(slots, CF_SLOT_HEAD_BASE + N,
                                                                    &eval_two_cluster_splits<N>);
    // Part a's count decides for part b as well, so a table with cuts in b but none in a would
    // leave b's slot unfilled while run_partition_plan calls it.
    if constexpr (partition_table<N, PART_A>.count != 0) {
        set_cluster_kernel<Partition_Eval_Fn>(slots, CF_SLOT_PART_A_BASE + N, &eval_cluster_partitions_a<N>);
        set_cluster_kernel<Partition_Eval_Fn>(slots, CF_SLOT_PART_B_BASE + N, &eval_cluster_partitions_b<N>);
    }
    set_cluster_kernel<Partition_Eval_Fn>(slots, CF_SLOT_PART_C_BASE + N, &eval_cluster_partitions_c<N>);
    // The tail holds what is left over, and its size picks the evaluator: two cuts, one, or no
    // kernel at all.
    if constexpr (partition_table<N, PART_TAIL>.count == 2)
        set_cluster_kernel<Partition_Eval_Fn>(slots, CF_SLOT_TAIL_BASE + N, &eval_cluster_partition_pair<N>);
    if constexpr (partition_table<N, PART_TAIL>.count == 1)
        set_cluster_kernel<Partition_Eval_Fn>(slots, CF_SLOT_TAIL_BASE + N, &eval_cluster_partition<N>);
}

template <size_t... I>
void install_all_evaluators(Cluster_Kernel_Entry* slots, std::index_sequence<I...>) {
    (install_evaluators<I + 2>(slots), ...);
}

}  // namespace

// Slots of parts without cuts are left as they were. The table must reach up to slot 151.
void install_portable_cluster_fit_kernels(Cluster_Kernel_Entry* slots) {
    set_cluster_kernel<Collect_Block_Colours_Fn>(slots, CF_SLOT_COLLECT_BLOCK_COLOURS,
                                                 &collect_block_colours);
    set_cluster_kernel<Write_DXT1_Float_Endpoints_Fn>(slots, CF_SLOT_WRITE_FLOAT_ENDPOINTS,
                                                      &write_dxt1_block_from_float_endpoints);
    set_cluster_kernel<Write_DXT1_565_Endpoints_Fn>(slots, CF_SLOT_WRITE_565_ENDPOINTS,
                                                    &write_dxt1_block_from_565_endpoints);
    // Fifteen indices give n = 2 to 16 for the shared stages; the evaluators get fourteen, 2 to
    // 15, because those of 16 have another signature and are set one by one below.
    install_families(slots, std::make_index_sequence<15>());
    install_all_evaluators(slots, std::make_index_sequence<14>());
    set_cluster_kernel<Two_Cluster_Splits_Fn>(slots, CF_SLOT_HEAD_16, &eval_two_cluster_splits<16>);
    set_cluster_kernel<Partition_Eval_16_Fn>(slots, CF_SLOT_PART_A_16, &eval_cluster_partitions_a<16>);
    set_cluster_kernel<Partition_Eval_16_Fn>(slots, CF_SLOT_PART_B_16, &eval_cluster_partitions_b<16>);
    set_cluster_kernel<Partition_Eval_16_Fn>(slots, CF_SLOT_PART_C_16, &eval_cluster_partitions_c<16>);
    set_cluster_kernel<Partition_Eval_16_Fn>(slots, CF_SLOT_TAIL_16, &eval_cluster_partition_pair<16>);
}

void install_cluster_fit_kernels(Cluster_Kernel_Entry* slots, uint32_t effective_mask) {
    // Must come first: run later, it would overwrite the vector forms. Slots that get no vector
    // form keep the portable one.
    install_portable_cluster_fit_kernels(slots);
    // The vector forms (clusterfit/vector/) go here, each over the portable
    // form of its slot: with 0x08 and 0x20 the AVX colour collection, axes,
    // projections, range-sum builders and evaluators; with 0x40 as well the
    // FMA3 evaluators over the AVX ones (the range-sum builders stay AVX);
    // with 0x08 and 0x80 the AVX2 float-endpoint writer in slot 15.
    install_cluster_fit_setup_vector_kernels(slots, effective_mask);
}
