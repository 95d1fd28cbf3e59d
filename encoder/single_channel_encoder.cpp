// The single-channel block encoder, portable kernels and block encoders.
#include "single_channel_encoder.h"

#include <cstring>

#include "dxt_block_encoders.h"

void get_alpha_inner_min_max(const uint8_t* values, uint64_t* inner_minimum,
                             uint64_t* inner_maximum) {
    uint32_t lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        const uint32_t v = values[i];
        if (v != 0 && v < lo) lo = v;
        if (v != 255 && v > hi) hi = v;
    }
    *inner_minimum = lo;
    *inner_maximum = hi;
}

void fit_alpha_block_indices(const uint8_t* values, const uint8_t* palette, uint8_t* indices,
                             uint64_t* error) {
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t best = 0xFFFFFFFF, best_index = 0;
        for (uint32_t k = 0; k < 8; ++k) {
            const int32_t d = int32_t(values[i]) - int32_t(palette[k]);
            const uint32_t e = uint32_t(d * d);
            if (e < best) best = e, best_index = k;
        }
        indices[i] = uint8_t(best_index);
        total += best;
    }
    *error = total;
}

void encode_alpha_block(const uint8_t* values, uint32_t minimum, uint32_t maximum, uint8_t* output,
                        const Kernel_Record& kernels) {
    uint64_t inner_lo, inner_hi;
    slot_kernel<Inner_Min_Max_Fn>(kernels, SLOT_ALPHA_INNER_MIN_MAX)(values, &inner_lo, &inner_hi);
    // Signed: an empty inner range (255, 0) must widen as well.
    int32_t lo6 = int32_t(inner_lo), hi6 = int32_t(inner_hi);
    if (hi6 - lo6 < 5) {
        lo6 = lo6 < 250 ? lo6 : 250;
        hi6 = lo6 + 5;
    }
    int32_t lo8 = int32_t(minimum), hi8 = int32_t(maximum);
    if (hi8 - lo8 < 7) {
        lo8 = lo8 < 248 ? lo8 : 248;
        hi8 = lo8 + 7;
    }
    const uint8_t palette6[8] = {uint8_t(lo6), uint8_t(hi6), uint8_t((4 * lo6 + hi6) / 5),
                                 uint8_t((3 * lo6 + 2 * hi6) / 5), uint8_t((2 * lo6 + 3 * hi6) / 5),
                                 uint8_t((lo6 + 4 * hi6) / 5), 0, 255};
    const uint8_t palette8[8] = {uint8_t(lo8), uint8_t(hi8), uint8_t((6 * lo8 + hi8) / 7),
                                 uint8_t((5 * lo8 + 2 * hi8) / 7), uint8_t((4 * lo8 + 3 * hi8) / 7),
                                 uint8_t((3 * lo8 + 4 * hi8) / 7), uint8_t((2 * lo8 + 5 * hi8) / 7),
                                 uint8_t((lo8 + 6 * hi8) / 7)};
    const auto fit = slot_kernel<Fit_Alpha_Indices_Fn>(kernels, SLOT_FIT_ALPHA_INDICES);
    alignas(16) uint8_t indices6[16], indices8[16];
    uint64_t e6, e8;
    fit(values, palette6, indices6, &e6);
    fit(values, palette8, indices8, &e8);

    uint64_t bits = 0;
    if (e6 <= e8) {
        output[0] = uint8_t(lo6);
        output[1] = uint8_t(hi6);
        for (int i = 0; i < 16; ++i) bits |= uint64_t(indices6[i]) << (3 * i);
    } else {
        // Endpoint 0 above endpoint 1 selects the eight-value order.
        output[0] = uint8_t(hi8);
        output[1] = uint8_t(lo8);
        for (int i = 0; i < 16; ++i) {
            const uint32_t p = indices8[i];
            bits |= uint64_t(p == 0 ? 1 : p == 1 ? 0 : 9 - p) << (3 * i);
        }
    }
    for (int k = 0; k < 6; ++k) output[2 + k] = uint8_t(bits >> (8 * k));
}

void encode_rgtc1_block_from_luma(uint8_t* output, const uint8_t* const planes[4],
                                  const int64_t strides[4], Kernel_Record kernels) {
    Single_Channel_Block block;
    uint64_t lo, hi;
    slot_kernel<Luma_Extractor_Fn>(kernels, SLOT_EXTRACT_LUMA)(block.value, planes[0], planes[1], planes[2],
                                                               strides[0], strides[1], strides[2], &lo, &hi);
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_block(block.value, uint32_t(lo), uint32_t(hi), output, kernels);
}

void encode_rgtc1_block_from_alpha(uint8_t* output, const uint8_t* const planes[4],
                                   const int64_t strides[4], Kernel_Record kernels) {
    Single_Channel_Block block;
    uint64_t lo, hi;
    slot_kernel<Alpha_Extractor_Fn>(kernels, SLOT_EXTRACT_ALPHA)(block.value, planes[0], planes[3],
                                                                 strides[0], strides[3], &lo, &hi);
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_block(block.value, uint32_t(lo), uint32_t(hi), output, kernels);
}
