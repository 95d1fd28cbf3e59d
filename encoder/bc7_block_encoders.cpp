/*
 * Compresses one 4x4 pixel block to BC7 at one of three effort levels. Set-up picks the encoder
 * for a quality and installs it as the block-encoder kernel; that encoder later gets the kernel
 * table back as an argument, uses its fetch kernel to fill a local pixel buffer and hands the
 * buffer to the compressor with its own constant parameter record. The encoders keep no state
 * here, but the compressor's tables must be built first, which the installer does.
 */
#include "bc7_block_encoders.h"

#include <cstdio>

#include "bc7_compressor.h"

namespace {

// The three records differ only in the patterns the partition estimate
// considers and in the effort of the endpoint search.
constexpr Bc7_Block_Params quality_record(uint32_t max_partitions, uint32_t uber_level) {
    // Value initialisation zeroes any field not assigned below, so no parameter is left
    // indeterminate.
    Bc7_Block_Params p{};
    p.max_partitions = max_partitions;
    p.weights[0] = p.weights[1] = p.weights[2] = p.weights[3] = 1;
    p.uber_level = uber_level;
    p.perceptual = 0;
    p.least_squares = 1;
    p.partition_filter_bank = 1;
    p.mode5_for_alpha = 1;
    p.mode7_for_alpha = 1;
    return p;
}

constexpr Bc7_Block_Params quality1 = quality_record(4, 0);
constexpr Bc7_Block_Params quality2 = quality_record(16, 1);
constexpr Bc7_Block_Params quality3 = quality_record(64, 4);

inline void encode_bc7_block(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                             const Kernel_Record& kernels, const Bc7_Block_Params& params) {
    // Sixteen pixels of four bytes, filled entirely by the fetch kernel before the compressor
    // reads them.
    uint8_t pixels[64];
    slot_kernel<Fetch_BC7_Fn>(kernels, SLOT_FETCH_BC7)(pixels, planes[0], planes[1], planes[2], planes[3],
                                                       strides[0], strides[1], strides[2], strides[3]);
    bc7_compress_block(output, pixels, params);
}

}  // namespace

void encode_bc7_block_q1(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels) {
    encode_bc7_block(output, planes, strides, kernels, quality1);
}

void encode_bc7_block_q2(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels) {
    encode_bc7_block(output, planes, strides, kernels, quality2);
}

void encode_bc7_block_q3(uint8_t* output, const uint8_t* const planes[4], const int64_t strides[4],
                         Kernel_Record kernels) {
    encode_bc7_block(output, planes, strides, kernels, quality3);
}

int install_bc7_block_encoders(Kernel_Slots& slots, uint8_t quality) {
    static const Block_Encoder_Fn encoders[3] = {encode_bc7_block_q1, encode_bc7_block_q2, encode_bc7_block_q3};
    // Checked before the table lookup, since quality 0 would index encoders[-1]; a rejected
    // quality leaves slots and tables untouched.
    if (quality < 1 || quality > 3) {
        std::printf("BC7 invalid quality : %d\n", quality);
        return 1;
    }
    install_kernel(slots, SLOT_BLOCK_ENCODER, encoders[quality - 1]);
    bc7_init_tables();
    return 0;
}
