// The Normal and Slow DXT1 and DXT5 block encoders through an encoder
// context: which path a block takes, the alpha half, the slots set-up fills,
// whole frames, and quality against the Fast encoder.
#include <gtest/gtest.h>

#include <set>

#include "cluster_fit_block_encoders.h"
#include "cluster_fit_test_util.h"
#include "dxt_block_encoders.h"
#include "dxt_enc.h"
#include "single_channel_encoder.h"
#include "test_images.h"
#include "texture_decoders.h"

namespace {

// An encoder set up for single-block tests, with the kernel record its block encoder needs. The 64
// by 64 size matters only to set-up, because encode() hands over its own pixels and strides.
struct Context {
    DxtEnc enc = {};
    Kernel_Record kernels;
    Context(uint32_t codec, uint8_t quality, uint32_t mask = SIMD_ALL) {
        EXPECT_EQ(0, init_dxt_encoder(&enc, 64, 64, codec, quality, 0, PIX_FMT_BGRA8, PAD_REPLICATE, 1, mask));
        // Must follow initialisation, which fills the slots this record is made from.
        kernels = kernel_record(enc.slots);
    }
    // Slot 157 on one 4x4 block.
    std::vector<uint8_t> encode(const Pixel_Block& block) const {
        std::vector<uint8_t> out(enc.codec == DXTENC_DXT5 ? 16 : 8);
        // The colour planes all start at the block and the alpha plane at its fourth byte. A
        // stride of 16 bytes is one row of four BGRA pixels.
        const uint8_t* planes[4] = {block.bgra, block.bgra, block.bgra, block.bgra + 3};
        const int64_t strides[4] = {16, 16, 16, 16};
        // Calls the block encoder straight from its slot, without the frame driver.
        slot_kernel<Block_Encoder_Fn>(enc.slots, SLOT_BLOCK_ENCODER)(out.data(), planes, strides, kernels);
        return out;
    }
};

// A block whose largest channel range is exactly range (green spans it).
Pixel_Block block_with_range(std::mt19937& rng, int range) {
    // Red and blue vary by at most 3, so green sets the range for the values used here. Bases up
    // to 200 keep the sums within a byte: 200 + 15 is 215.
    std::uniform_int_distribution<int> small(0, 3), base(40, 200);
    const int r = base(rng), g = base(rng), b = base(rng);
    Pixel_Block block{};
    for (int p = 0; p < 16; ++p) {
        // Pixels 0 and 1 pin green to both ends of the range; the others fall anywhere between.
        const int dg = p == 0 ? 0 : p == 1 ? range : std::uniform_int_distribution<int>(0, range)(rng);
        block.set(p, {uint8_t(r + small(rng)), uint8_t(g + dg), uint8_t(b + small(rng))});
    }
    return block;
}

}  // namespace

// Pins the switch between the two searches at quality 2: a range of 14 must give the bytes of
// quality 1, and a range of 15 those of quality 3.
TEST(BlockEncoders, NormalQualityPathByRange) {
    const Context fast(DXTENC_DXT1, 1), normal(DXTENC_DXT1, 2), slow(DXTENC_DXT1, 3);
    std::mt19937 rng(41);
    int differs_from_fast = 0;
    for (int trial = 0; trial < 200; ++trial) {
        const Pixel_Block at_limit = block_with_range(rng, 14);
        EXPECT_EQ(normal.encode(at_limit), fast.encode(at_limit)) << "range 14 takes the fast path";
        const Pixel_Block above = block_with_range(rng, 15);
        EXPECT_EQ(normal.encode(above), slow.encode(above)) << "range 15 takes the cluster fit";
        differs_from_fast += normal.encode(above) != fast.encode(above);
    }
    // If the fast and slow encoders agreed on all these blocks, the comparisons above could not
    // tell which path was taken.
    EXPECT_GT(differs_from_fast, 0);
}

// One-colour blocks must match the fast encoder at quality 2 and the cluster fit, called directly,
// at quality 3.
TEST(BlockEncoders, OneColourBlocks) {
    const Context fast(DXTENC_DXT1, 1), normal(DXTENC_DXT1, 2), slow(DXTENC_DXT1, 3);
    for (Rgb colour : {Rgb{128, 128, 128}, Rgb{0, 0, 0}, Rgb{255, 255, 255}, Rgb{12, 200, 77}}) {
        Pixel_Block block{};
        for (int p = 0; p < 16; ++p) block.set(p, colour, uint8_t(p * 13));  // alpha plays no part
        EXPECT_EQ(normal.encode(block), fast.encode(block)) << "the solid block at quality 2";
        uint8_t expected[8];
        cluster_fit_colour_block(expected, block.bgra, block.bgra, block.bgra, 16, 16, 16, slow.kernels.entry);
        EXPECT_EQ(slow.encode(block), std::vector<uint8_t>(expected, expected + 8));
    }
    // Grey 128 at quality 3: the one-colour fit on palette index 2.
    Pixel_Block grey{};
    for (int p = 0; p < 16; ++p) grey.set(p, {128, 128, 128});
    const std::vector<uint8_t> block = slow.encode(grey);
    // The index bytes of 0xFF give each pixel code 3, which is a third of c0 plus two thirds of c1
    // because c0 is the larger. In red, 27 and 10 expand to 222 and 82, and (222 + 2 * 82) / 3 is
    // 128. In green, 63 and 16 expand to 255 and 65, and (255 + 2 * 65) / 3 is 128 as well.
    const uint16_t c0 = 27 << 11 | 63 << 5 | 27, c1 = 10 << 11 | 16 << 5 | 10;
    EXPECT_EQ(block, (std::vector<uint8_t>{uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
                                           0xFF, 0xFF, 0xFF, 0xFF}));
}

// Checks the two halves of a DXT5 block separately: the first 8 bytes against the alpha encoder,
// the last 8 against a DXT1 block of the same pixels.
TEST(BlockEncoders, Dxt5AlphaAndColourHalves) {
    std::mt19937 rng(43);
    for (uint8_t quality : {2, 3}) {
        const Context dxt5(DXTENC_DXT5, quality), dxt1(DXTENC_DXT1, quality);
        for (int trial = 0; trial < 100; ++trial) {
            Pixel_Block block = random_block(rng, 1 + trial % 16, trial % 2 ? 255 : 20);
            // Every third trial gets constant alpha, which has a fixed encoding of its own.
            const bool constant = trial % 3 == 0;
            if (constant)
                for (int p = 0; p < 16; ++p) block.bgra[4 * p + 3] = 77;
            const std::vector<uint8_t> out = dxt5.encode(block);
            if (constant) {
                // The first endpoint holds the value, and the zero index bits select it for each
                // pixel.
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8),
                          (std::vector<uint8_t>{77, 0, 0, 0, 0, 0, 0, 0}));
            } else {
                alignas(16) uint8_t values[16];
                // Starting from the opposite extremes lets the first pixel set both bounds.
                uint32_t lo = 255, hi = 0;
                for (int p = 0; p < 16; ++p) {
                    values[p] = block.bgra[4 * p + 3];
                    lo = std::min<uint32_t>(lo, values[p]);
                    hi = std::max<uint32_t>(hi, values[p]);
                }
                uint8_t alpha[8];
                encode_alpha_block(values, lo, hi, alpha, dxt5.kernels);
                EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 8), std::vector<uint8_t>(alpha, alpha + 8));
            }
            // The colour half must not depend on alpha, so it equals the DXT1 output byte for
            // byte.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + 8, out.end()), dxt1.encode(block)) << int(quality);
        }
    }
}

// Lists which kernel slots set-up fills for each codec and quality, and checks that the block
// encoder slot holds the matching function.
TEST(BlockEncoders, SlotsFilledBySetUp) {
    const auto filled = [](const DxtEnc& enc, uint32_t slot) { return enc.slots.entry[slot] != nullptr; };
    // Slots between 14 and 151 that stay null; the others in that range must be filled. Adding or
    // removing a kernel there means updating this set.
    const std::set<uint32_t> gaps = {77, 78, 79, 91, 92, 93, 121, 122, 123, 126, 129, 130, 131, 133};
    for (uint32_t codec : {DXTENC_DXT1, DXTENC_DXT5}) {
        for (uint8_t quality : {2, 3}) {
            // A mask of 0 in place of SIMD_ALL: the slots must be filled even when no SIMD bit is
            // set.
            const Context c(codec, quality, 0);
            for (uint32_t slot = 14; slot <= 151; ++slot)
                EXPECT_EQ(filled(c.enc, slot), !gaps.count(slot)) << "slot " << slot;
            // Slots 10 to 13 are filled at quality 2 only, and slot 9 at neither quality.
            for (uint32_t slot = 9; slot <= 13; ++slot)
                EXPECT_EQ(filled(c.enc, slot), quality == 2 && slot != 9) << "slot " << slot;
            const Block_Encoder_Fn expected = codec == DXTENC_DXT1 ? (quality == 2 ? encode_dxt1_block_q2 : encode_dxt1_block_q3)
                                                                   : (quality == 2 ? encode_dxt5_block_q2 : encode_dxt5_block_q3);
            EXPECT_EQ(slot_kernel<Block_Encoder_Fn>(c.enc.slots, SLOT_BLOCK_ENCODER), expected);
        }
    }
}

// Checks that the frame driver handles row order and bands without changing a block. The frame is
// stored upside down, while the expected blocks come from the upright copy.
TEST(BlockEncoders, FramesEqualTheBlockSearch) {
    // A bottom-up frame in bands: every block as the search gives it alone.
    const Test_Image& image = test_image("chelsea");
    // Both sides are multiples of 4, so there is no padding. The 18 rows of blocks do not divide
    // evenly among 4 threads.
    const uint32_t w = 96, h = 72;
    const std::vector<uint8_t> top_down = tile_image(image, w, h);
    std::vector<uint8_t> bottom_up(top_down.size());
    // Row 0 goes to row 71, row 1 to row 70, and so on.
    for (uint32_t y = 0; y < h; ++y)
        std::memcpy(&bottom_up[size_t(h - 1 - y) * w * 4], &top_down[size_t(y) * w * 4], w * 4);
    for (uint32_t threads : {1u, 4u}) {
        DxtEnc enc = {};
        ASSERT_EQ(0, init_dxt_encoder(&enc, w, h, DXTENC_DXT1, 3, 0, PIX_FMT_BGRA8_BOTTOM_UP, PAD_REPLICATE,
                                      threads, SIMD_ALL));
        std::vector<uint8_t> out(get_encoded_texture_size(w, h, DXTENC_DXT1, PAD_REPLICATE));
        const uint8_t* planes[4] = {bottom_up.data(), nullptr, nullptr, nullptr};
        const int64_t strides[4] = {int64_t(w) * 4, 0, 0, 0};
        dxt_encode_frame(&enc, out.data(), planes, strides);
        for (uint32_t by = 0; by < h / 4; ++by)
            for (uint32_t bx = 0; bx < w / 4; ++bx) {
                uint8_t expected[8];
                // The block's top left pixel: block (1, 2) starts at (2 * 4 * 96 + 4) * 4 = 3088
                // bytes.
                const uint8_t* p = &top_down[(size_t(by) * 4 * w + bx * 4) * 4];
                // Uses the encoder's own slots, so the same kernels run on both sides of the
                // comparison.
                cluster_fit_colour_block(expected, p, p, p, w * 4, w * 4, w * 4, enc.slots.entry);
                ASSERT_EQ(std::memcmp(expected, &out[(by * (w / 4) + bx) * 8], 8), 0)
                    << "block " << bx << ", " << by << ", " << threads << " threads";
            }
    }
}

// Encodes and decodes whole photographs and compares the mean colour error of the three qualities.
TEST(BlockEncoders, NormalAndSlowBeatFastOnPhotographs) {
    // Indexed by quality, so element 0 stays unused.
    double squared_error[4] = {};
    for (const Test_Image* image : test_photographs()) {
        const size_t pixels = size_t(image->width) * image->height;
        // Puts the source in the decoder's channel order, so the loop below can compare equal
        // offsets.
        const std::vector<uint8_t> source = bgra_to_rgba(image->bgra.data(), pixels);
        for (uint8_t quality : {1, 2, 3}) {
            DxtEnc enc = {};
            ASSERT_EQ(0, init_dxt_encoder(&enc, uint16_t(image->width), uint16_t(image->height), DXTENC_DXT1,
                                          quality, 0, PIX_FMT_BGRA8, PAD_REPLICATE, 0, SIMD_ALL));
            std::vector<uint8_t> out(get_encoded_texture_size(uint16_t(image->width), uint16_t(image->height),
                                                              DXTENC_DXT1, PAD_REPLICATE));
            const uint8_t* planes[4] = {image->bgra.data(), nullptr, nullptr, nullptr};
            const int64_t strides[4] = {int64_t(image->width) * 4, 0, 0, 0};
            dxt_encode_frame(&enc, out.data(), planes, strides);
            const std::vector<uint8_t> decoded = decode_texture(REFERENCE_DXT1, out.data(), image->width, image->height);
            double e = 0;
            for (size_t i = 0; i < pixels; ++i)
                for (int c = 0; c < 3; ++c) {
                    const double d = double(decoded[4 * i + c]) - source[4 * i + c];
                    e += d * d;
                }
            // Dividing by the image's own sample count gives each photograph the same weight,
            // whatever its size.
            squared_error[quality] += e / double(3 * pixels);
        }
    }
    for (int q = 1; q <= 3; ++q)
        std::printf("DXT1 quality %d: mean RGB squared error %.3f\n", q, squared_error[q] / 3);
    EXPECT_LT(squared_error[2], squared_error[1]);
    EXPECT_LT(squared_error[3], squared_error[1]);
    // Quality 3 may equal quality 2 here, while both must be strictly better than quality 1.
    EXPECT_LE(squared_error[3], squared_error[2]);
}
