// The single-channel block encoder, portable kernels and block encoders.
#include "single_channel_encoder.h"

#include <immintrin.h>

#include <cstring>

#include "dxt_block_encoders.h"

// The six-value palette holds 0 and 255 as fixed entries, so its endpoints need to span only the
// other values. A block of 0, 100, 120 and 255 gives 100 and 120; one of only 0 and 255 gives 255
// and 0, which the caller widens.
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
            // The strict comparison keeps the lowest index on a tie. The largest possible total,
            // 16 * 255 * 255 = 1040400, fits in 32 bits.
            if (e < best) best = e, best_index = k;
        }
        indices[i] = uint8_t(best_index);
        total += best;
    }
    *error = total;
}

namespace {

// Bytes 2..7 of the block: sixteen 3-bit indices, pixel i at bit 3i.
void store_3_bit_indices(uint8_t* output, __m128i indices) {
    // An index must be 0 to 7, or it spills into its neighbour's bits. Indices 1, 2, 3, 4 give the
    // pairs 17 and 35, then 17 + 64 * 35 = 2257: 12 bits with the first pixel lowest.
    const __m128i pairs = _mm_maddubs_epi16(indices, _mm_set1_epi16(8 << 8 | 1));     // p0 + 8 p1
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(64 << 16 | 1));        // 12 bits each
    const uint64_t g0 = uint32_t(_mm_cvtsi128_si32(groups)), g1 = uint32_t(_mm_extract_epi32(groups, 1));
    const uint64_t g2 = uint32_t(_mm_extract_epi32(groups, 2)), g3 = uint32_t(_mm_extract_epi32(groups, 3));
    const uint64_t bits = g0 | g1 << 12 | g2 << 24 | g3 << 36;
    for (int k = 0; k < 6; ++k) output[2 + k] = uint8_t(bits >> (8 * k));
}

}  // namespace

void encode_alpha_block(const uint8_t* values, uint32_t minimum, uint32_t maximum, uint8_t* output,
                        const Kernel_Record& kernels) {
    uint64_t inner_lo, inner_hi;
    slot_kernel<Inner_Min_Max_Fn>(kernels, SLOT_ALPHA_INNER_MIN_MAX)(values, &inner_lo, &inner_hi);
    // Signed: an empty inner range (255, 0) must widen as well.
    int32_t lo6 = int32_t(inner_lo), hi6 = int32_t(inner_hi);
    // A spread of at least 5 keeps endpoint 0 below endpoint 1, which selects the six-value order.
    // The range 100 to 102 becomes 100 to 105; the cap at 250 keeps the upper end within a byte,
    // so 255 and 0 become 250 and 255.
    if (hi6 - lo6 < 5) {
        lo6 = lo6 < 250 ? lo6 : 250;
        hi6 = lo6 + 5;
    }
    uint32_t lo8 = minimum, hi8 = maximum;
    // The eight-value order needs its endpoints to differ, so a narrow range is spread to 7.
    // Values 252 to 254 become 248 to 255, which still covers them.
    if (int32_t(hi8) - int32_t(lo8) < 7) {
        lo8 = lo8 < 248 ? lo8 : 248;
        hi8 = lo8 + 7;
    }
    const uint32_t l6 = uint32_t(lo6), h6 = uint32_t(hi6);
    const uint8_t palette6[8] = {uint8_t(l6), uint8_t(h6), uint8_t((4 * l6 + h6) / 5), uint8_t((3 * l6 + 2 * h6) / 5),
                                 uint8_t((2 * l6 + 3 * h6) / 5), uint8_t((l6 + 4 * h6) / 5), 0, 255};
    // Entries 2 to 7 climb from the low endpoint, the reverse of the stored order. With endpoints
    // 10 and 80, entry 2 is (60 + 80) / 7 = 20 and is later stored as index 7.
    const uint8_t palette8[8] = {uint8_t(lo8), uint8_t(hi8), uint8_t((6 * lo8 + hi8) / 7),
                                 uint8_t((5 * lo8 + 2 * hi8) / 7), uint8_t((4 * lo8 + 3 * hi8) / 7),
                                 uint8_t((3 * lo8 + 4 * hi8) / 7), uint8_t((2 * lo8 + 5 * hi8) / 7),
                                 uint8_t((lo8 + 6 * hi8) / 7)};
    const auto fit = slot_kernel<Fit_Alpha_Indices_Fn>(kernels, SLOT_FIT_ALPHA_INDICES);
    alignas(16) uint8_t indices6[16], indices8[16];
    uint64_t e6, e8;
    fit(values, palette6, indices6, &e6);
    fit(values, palette8, indices8, &e8);

    // A tie takes the six-value form, whose palette is already in stored index order and needs no
    // remapping.
    if (e6 <= e8) {
        output[0] = uint8_t(lo6);
        output[1] = uint8_t(hi6);
        store_3_bit_indices(output, _mm_load_si128(reinterpret_cast<const __m128i*>(indices6)));
    } else {
        // Endpoint 0 above endpoint 1 selects the eight-value order: palette
        // entries 0, 1, 2..7 become indices 1, 0, 7..2.
        output[0] = uint8_t(hi8);
        output[1] = uint8_t(lo8);
        const __m128i order = _mm_setr_epi8(1, 0, 7, 6, 5, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0);
        store_3_bit_indices(output,
                            _mm_shuffle_epi8(order, _mm_load_si128(reinterpret_cast<const __m128i*>(indices8))));
    }
}

void encode_rgtc1_block_from_luma(uint8_t* output, const uint8_t* const planes[4],
                                  const int64_t strides[4], Kernel_Record kernels) {
    Single_Channel_Block block;
    uint64_t lo, hi;
    slot_kernel<Luma_Extractor_Fn>(kernels, SLOT_EXTRACT_LUMA)(block.value, planes[0], planes[1], planes[2],
                                                               strides[0], strides[1], strides[2], &lo, &hi);
    // Equal minimum and maximum mean a flat block, which needs no palette search, so the fitting
    // path starts with minimum below maximum.
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_block(block.value, uint32_t(lo), uint32_t(hi), output, kernels);
}

void encode_rgtc1_block_from_alpha(uint8_t* output, const uint8_t* const planes[4],
                                   const int64_t strides[4], Kernel_Record kernels) {
    Single_Channel_Block block;
    uint64_t lo, hi;
    slot_kernel<Alpha_Extractor_Fn>(kernels, SLOT_EXTRACT_ALPHA)(block.value, planes[0], planes[3],
                                                                 strides[0], strides[3], &lo, &hi);
    // From here the steps match the luma encoder's; only the extractor slot differs, so a change
    // to the shared fitting affects both.
    if (lo == hi) encode_constant_single_channel_block(output, uint8_t(lo));
    else encode_alpha_block(block.value, uint32_t(lo), uint32_t(hi), output, kernels);
}
