// The codec-6 block encoders through the kernel slots: installation by
// quality, the record each quality passes, and bytes that do not depend on
// how the rows are split into bands.
#include <gtest/gtest.h>

#include "bc7_block_encoders.h"
#include "bc7_test_util.h"

namespace {

// A slot-152 fetcher for BGRA rows: R, G, B, A from bytes 2, 1, 0, 3.
void fetch_bgra(uint8_t* pixels, const uint8_t* plane0, const uint8_t*, const uint8_t*, const uint8_t*,
                int64_t stride0, int64_t, int64_t, int64_t) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Only plane0 and stride0 matter because BGRA is interleaved; the other planes arrive
            // null from encode_through_slots.
            const uint8_t* p = plane0 + r * stride0 + 4 * c;
            uint8_t* q = pixels + 16 * r + 4 * c;
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
}

// Whole blocks of the image through slot 157, its block rows cut into
// `bands` bands run in parallel.
std::vector<uint8_t> encode_through_slots(const Test_Image& image, const Kernel_Slots& slots, size_t bands) {
    // The divisions round down, so columns and rows beyond the last whole block are left out.
    const uint32_t across = image.width / 4, down = image.height / 4;
    std::vector<uint8_t> out(size_t(across) * down * 16);
    const Kernel_Record record = kernel_record(slots);
    const Block_Encoder_Fn encode = slot_kernel<Block_Encoder_Fn>(slots, SLOT_BLOCK_ENCODER);
    // dispatch_apply returns after every band has finished, so the captured references stay valid.
    // Bands need no lock, as each writes the 16-byte blocks of its own rows.
    dispatch_apply(bands, dispatch_get_global_queue(0, 0), [&](size_t band) {
        // Neighbouring bands share a bound, so no row is skipped or done twice. With 10 rows and 7
        // bands, band 2 runs from 20 / 7 = 2 up to 30 / 7 = 4 and takes rows 2 and 3. With more
        // bands than rows, some are simply empty.
        for (uint32_t by = uint32_t(band * down / bands); by < (band + 1) * down / bands; ++by)
            for (uint32_t bx = 0; bx < across; ++bx) {
                // Byte offset of the block's top left pixel: at width 16, block (2, 1) starts at
                // (1 * 4 * 16 + 8) * 4 = 288.
                const uint8_t* planes[4] = {&image.bgra[(size_t(by) * 4 * image.width + bx * 4) * 4], nullptr,
                                            nullptr, nullptr};
                const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
                encode(&out[(size_t(by) * across + bx) * 16], planes, strides, record);
            }
    });
    return out;
}

Kernel_Slots slots_for(uint8_t quality) {
    Kernel_Slots slots{};
    install_kernel(slots, SLOT_FETCH_BC7, fetch_bgra);
    EXPECT_EQ(install_bc7_block_encoders(slots, quality), 0);
    return slots;
}

TEST(Bc7BlockEncoders, UnknownQualitiesAreRefused) {
    // 0 and 4 lie just outside the accepted range 1 to 3, and 255 is the largest value the
    // parameter can hold.
    for (int quality : {0, 4, 255}) {
        Kernel_Slots slots{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(install_bc7_block_encoders(slots, uint8_t(quality)), 1);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "BC7 invalid quality : " + std::to_string(quality) + "\n");
        EXPECT_EQ(slots.entry[SLOT_BLOCK_ENCODER], nullptr);
    }
}

TEST(Bc7BlockEncoders, EachQualityPassesItsRecordAndBandsDoNotChangeBytes) {
    const Test_Image& image = test_image("logo_alpha");
    // Entry 0 is a filler so that the quality can index the array directly.
    const Block_Encoder_Fn expected[4] = {nullptr, encode_bc7_block_q1, encode_bc7_block_q2, encode_bc7_block_q3};
    // Larger than any real error, so quality 1 passes the comparison and sets the first bound.
    double previous_error = 1e300;
    for (uint8_t quality = 1; quality <= 3; ++quality) {
        const Kernel_Slots slots = slots_for(quality);
        ASSERT_EQ(slot_kernel<Block_Encoder_Fn>(slots, SLOT_BLOCK_ENCODER), expected[quality]);
        const std::vector<uint8_t> one_band = encode_through_slots(image, slots, 1);
        EXPECT_EQ(encode_through_slots(image, slots, 7), one_band) << "quality " << int(quality);
        EXPECT_EQ(encode_through_slots(image, slots, 64), one_band) << "quality " << int(quality);

        // The same bytes as the compressor given the quality's record.
        const uint32_t across = image.width / 4;
        double error = 0;
        // Samples every 13th block; k counts blocks row by row, matching the order of the encoded
        // output.
        for (uint32_t k = 0; k < one_band.size() / 16; k += 13) {
            uint8_t pixels[64], block[16], decoded[64];
            bc7_test::image_block(image, k % across, k / across, pixels);
            bc7_compress_block(block, pixels, bc7_test::quality_params(quality));
            ASSERT_EQ(std::memcmp(block, &one_band[k * 16], 16), 0) << "quality " << int(quality) << " block " << k;
            bc7_reference::decode_block(block, decoded);
            error += bc7_test::block_sse(pixels, decoded);
        }
        // The error is summed over the sampled blocks, so a single block may get worse at a higher
        // quality as long as the total does not rise.
        EXPECT_LE(error, previous_error) << "quality " << int(quality);
        previous_error = error;
    }
}

}  // namespace
