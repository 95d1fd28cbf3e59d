// Frame encoding: sizes, bands, bottom-up frames, partial edge blocks.
#include <gtest/gtest.h>

#include <cstring>

#include "cpu_features.h"
#include "dxt_enc.h"
#include "encoder_test_util.h"
#include "processor_count.h"
#include "test_images.h"

namespace {

// A BGRA frame, rows top-down unless flipped.
struct Frame {
    // Rows are packed at width * 4 bytes, and pixel() relies on that.
    uint32_t width, height;
    std::vector<uint8_t> bgra;

    // The vector starts at zero, so an unset pixel is transparent black.
    Frame(uint32_t w, uint32_t h) : width(w), height(h), bgra(size_t(w) * h * 4) {}
    Frame(const Test_Image& image, uint32_t w, uint32_t h) : width(w), height(h), bgra(tile_image(image, w, h)) {}

    uint8_t* pixel(uint32_t x, uint32_t y) { return &bgra[(size_t(y) * width + x) * 4]; }
    // Reverses the row order and keeps the pixels within a row, so row 0 of the copy is the last
    // row of this frame.
    Frame flipped() const {
        Frame f(width, height);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(&f.bgra[size_t(y) * width * 4], &bgra[size_t(height - 1 - y) * width * 4], width * 4);
        return f;
    }
};

// Sets up an encoder, encodes one frame and returns exactly the texture bytes, so results can be
// compared with ==. A stride of 0 stands for packed rows.
std::vector<uint8_t> encode(const Frame& frame, uint32_t codec, uint32_t threads, uint32_t pixel_format = 1,
                            uint32_t pad_mode = 0, uint32_t mask = SIMD_ALL, int64_t stride = 0) {
    DxtEnc enc = {};
    EXPECT_EQ(0, init_dxt_encoder(&enc, uint16_t(frame.width), uint16_t(frame.height), codec, 1, 0, pixel_format,
                                  pad_mode, threads, mask));
    // A guard byte past the texture catches writes beyond its size.
    const uint32_t size = get_encoded_texture_size(uint16_t(frame.width), uint16_t(frame.height), codec, pad_mode);
    // The extra byte also keeps the buffer from being empty when the texture size is 0.
    std::vector<uint8_t> out(size + 1, 0xEE);
    const uint8_t* planes[4] = {frame.bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {stride ? stride : int64_t(frame.width) * 4, 0, 0, 0};
    dxt_encode_frame(&enc, out.data(), planes, strides);
    EXPECT_EQ(out.back(), 0xEE) << "write past the texture";
    // The guard is removed so that it takes no part in comparisons between textures.
    out.pop_back();
    return out;
}

TEST(FrameEncoding, TextureSizes) {
    // 480 x 270 blocks are 129600, at 8 bytes each.
    EXPECT_EQ(get_encoded_texture_size(1920, 1080, DXTENC_DXT1, 0), 1036800u);
    // 24 bytes a block: 16 for the colour texture and 8 for the alpha texture.
    EXPECT_EQ(get_encoded_texture_size(1920, 1080, DXTENC_YCOCG_DXT5_ALPHA, 0), 3110400u);
    // 1918 / 4 is 479.5. Padding rounds it up to 480 columns, while PAD_NONE in the next check
    // counts whole blocks alone and gives 479.
    EXPECT_EQ(get_encoded_texture_size(1918, 1080, DXTENC_DXT1, PAD_REPLICATE), 480u * 270 * 8);
    EXPECT_EQ(get_encoded_texture_size(1918, 1081, DXTENC_DXT1, PAD_NONE), 479u * 270 * 8);
    EXPECT_EQ(get_encoded_texture_size(5, 5, DXTENC_BC7, 0), 4u * 16);
    EXPECT_EQ(get_encoded_texture_size(4, 4, 9, 0), 24u);
    // A line is rounded up to a multiple of 32 bytes: 1 pixel of 4 bytes takes 32, and 9 pixels,
    // 36 bytes, take 64.
    EXPECT_EQ(get_raw_buffer_line_size(1, 1), 32u);
    EXPECT_EQ(get_raw_buffer_line_size(9, 1), 64u);
    EXPECT_EQ(get_raw_buffer_line_size(4, 4), 32u);
    // The height is rounded up to whole blocks as well: 5 rows become 8, at 64 bytes each.
    EXPECT_EQ(get_raw_buffer_size(9, 5, 1), 512u);
    EXPECT_EQ(get_block_planar_buffer_size(1920, 1080, 1, 0), 2073600u);
    EXPECT_EQ(get_block_planar_buffer_size(1920, 1080, 14, 0), 2u * 2073600);
    testing::internal::CaptureStdout();
    // The unsupported format is reported, but a size of 16 is still returned.
    EXPECT_EQ(get_raw_buffer_line_size(8, 9), 8u + 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR : get_raw_buffer_line_size : Unsupported pix fmt\n");
}

TEST(FrameEncoding, SecondTextureOfHapQAlpha) {
    const Frame frame(test_image("logo_alpha"), 1920, 1080);
    const std::vector<uint8_t> both = encode(frame, DXTENC_YCOCG_DXT5_ALPHA, 8);
    const std::vector<uint8_t> colour = encode(frame, DXTENC_YCOCG_DXT5, 8);
    const std::vector<uint8_t> alpha = encode(frame, DXTENC_RGTC1_FROM_ALPHA, 8);
    ASSERT_EQ(both.size(), 3110400u);
    EXPECT_TRUE(std::equal(colour.begin(), colour.end(), both.begin()));
    // The two textures follow one another and are not interleaved by block. Alpha starts after
    // 129600 colour blocks of 16 bytes, at 2073600.
    EXPECT_TRUE(std::equal(alpha.begin(), alpha.end(), both.begin() + 2073600));
}

TEST(FrameEncoding, BandsGiveTheBytesOfOneBand) {
    // Neither side is a multiple of 4, so the last band also has padded blocks. The 101 block rows
    // cannot be shared out evenly among any of the band counts below.
    const Frame frame(test_image("coffee"), 597, 403);
    for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec) {
        const std::vector<uint8_t> single = encode(frame, codec, 1);
        for (uint32_t threads : {2u, 5u, 8u, 13u, 64u})
            EXPECT_TRUE(encode(frame, codec, threads) == single) << "codec " << codec << ", " << threads << " bands";
    }
}

TEST(FrameEncoding, BottomUpFramesGiveTheBytesOfTopDownFrames) {
    // 141 rows make 35 full block rows and one with a single row. In the bottom-up frame that row
    // is first in memory, yet it must still end up in the last block row.
    const Frame frame(test_image("logo_alpha"), 203, 141);
    const Frame flipped = frame.flipped();
    for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec)
        for (uint32_t threads : {1u, 4u})
            EXPECT_TRUE(encode(frame, codec, threads, PIX_FMT_BGRA8) ==
                        encode(flipped, codec, threads, PIX_FMT_BGRA8_BOTTOM_UP))
                << "codec " << codec;
    // The bottom row, first in memory, red; the top row blue: the texture
    // starts with the blue block row.
    Frame f(8, 8);
    for (uint32_t x = 0; x < 8; ++x)
        for (uint32_t y = 0; y < 8; ++y) {
            // The remaining rows are black, so the coloured row supplies the brighter endpoint of
            // its block.
            const Bgra c = y == 0 ? Bgra{0, 0, 255, 255} : y == 7 ? Bgra{255, 0, 0, 255} : Bgra{0, 0, 0, 255};
            std::memcpy(f.pixel(x, y), &c, 4);
        }
    const std::vector<uint8_t> t = encode(f, DXTENC_DXT1, 1, PIX_FMT_BGRA8_BOTTOM_UP);
    uint16_t c0;
    std::memcpy(&c0, t.data(), 2);
    EXPECT_EQ(c0, 0x001F) << "blue endpoint in the first block";
    // An 8-pixel row of DXT1 blocks is 2 * 8 bytes, so the second block row starts at byte 16.
    std::memcpy(&c0, t.data() + 16, 2);
    EXPECT_EQ(c0, 0xF800) << "red endpoint in the second block row";
}

TEST(FrameEncoding, StridesLongerThanTheRows) {
    const Frame frame(test_image("chelsea"), 130, 66);
    // The 70 extra pixels in a row stay zero. As 130 is not a multiple of 4, the last block column
    // would pick them up if padding went by the stride instead of the width.
    Frame wide(200, 66);
    for (uint32_t y = 0; y < 66; ++y) std::memcpy(wide.pixel(0, y), &frame.bgra[size_t(y) * 130 * 4], 130 * 4);
    Frame view = wide;
    // Only the width changes, not the data, so pixel() no longer fits this copy and the real
    // stride of 800 bytes has to be passed to encode.
    view.width = 130;
    for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec)
        EXPECT_TRUE(encode(frame, codec, 3) == encode(view, codec, 3, 1, 0, SIMD_ALL, 200 * 4)) << "codec " << codec;
}

// The frame completed by hand to whole blocks with a pad mode's filling.
Frame padded_by_hand(const Frame& f, uint32_t pad_mode) {
    // Rounds both sides up to a multiple of 4: 1918 x 35 becomes 1920 x 36.
    Frame out((f.width + 3) / 4 * 4, (f.height + 3) / 4 * 4);
    for (uint32_t y = 0; y < out.height; ++y)
        for (uint32_t x = 0; x < out.width; ++x) {
            uint8_t* p = out.pixel(x, y);
            if (x < f.width && y < f.height) {
                std::memcpy(p, &f.bgra[(size_t(y) * f.width + x) * 4], 4);
            } else if (pad_mode == PAD_REPLICATE) {
                // Clamping both coordinates fills the corner with the bottom right pixel of the
                // frame.
                const uint32_t sx = std::min(x, f.width - 1), sy = std::min(y, f.height - 1);
                std::memcpy(p, &f.bgra[(size_t(sy) * f.width + sx) * 4], 4);
            } else {
                // The two remaining fills differ in alpha alone, 255 for opaque black and 0
                // otherwise.
                const uint8_t fill[4] = {0, 0, 0, uint8_t(pad_mode == PAD_OPAQUE_BLACK ? 255 : 0)};
                std::memcpy(p, fill, 4);
            }
        }
    return out;
}

TEST(FrameEncoding, PartialBlocksAgainstFramesPaddedByHand) {
    // The sizes cover a few block rows, many block rows, a small frame and a frame smaller than
    // one block.
    for (const auto& [w, h] : {std::pair{1918u, 35u}, std::pair{33u, 1082u}, std::pair{6u, 7u}, std::pair{1u, 1u}}) {
        const Frame frame(test_image("logo_alpha"), w, h);
        // Mode 9 has no fill of its own and must give the same bytes as mode 2. The frame padded
        // by hand has no partial blocks, so the mode used to encode it does not matter.
        for (uint32_t pad_mode : {0u, 1u, 2u, 9u})
            for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec)
                EXPECT_TRUE(encode(frame, codec, 8, 1, pad_mode) ==
                            encode(padded_by_hand(frame, pad_mode < 3 ? pad_mode : 2), codec, 8))
                    << w << " x " << h << ", pad mode " << pad_mode << ", codec " << codec;
    }
}

TEST(FrameEncoding, PadModeNoneLeavesPartialBlocksOut) {
    const Frame frame(test_image("astronaut"), 1918, 39);
    // 1916 x 36 is the part of 1918 x 39 made of whole blocks, 479 x 9.
    Frame cropped(1916, 36);
    for (uint32_t y = 0; y < 36; ++y) std::memcpy(cropped.pixel(0, y), &frame.bgra[size_t(y) * 1918 * 4], 1916 * 4);
    for (uint32_t codec = 0; codec <= DXTENC_YCOCG_DXT5_ALPHA; ++codec) {
        const std::vector<uint8_t> t = encode(frame, codec, 4, 1, PAD_NONE);
        EXPECT_TRUE(t == encode(cropped, codec, 4)) << "codec " << codec;
    }
    // A 3 x 3 frame has no whole block, so the texture is empty and the encoder may write nothing.
    EXPECT_TRUE(encode(Frame(3, 3), DXTENC_DXT1, 1, 1, PAD_NONE).empty());
}

TEST(FrameEncoding, EmptyFrames) {
    // A height of 0 is valid: setup must succeed, and encoding must neither read the null planes
    // nor write a byte, with one band or several.
    const Frame empty(16, 0);
    for (uint32_t threads : {1u, 8u}) {
        DxtEnc enc = {};
        ASSERT_EQ(0, init_dxt_encoder(&enc, 16, 0, DXTENC_DXT5, 1, 0, PIX_FMT_BGRA8_BOTTOM_UP, 0, threads, SIMD_ALL));
        const uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
        const int64_t strides[4] = {64, 0, 0, 0};
        uint8_t guard = 0xEE;
        dxt_encode_frame(&enc, &guard, planes, strides);
        EXPECT_EQ(guard, 0xEE);
    }
}

TEST(FrameEncoding, PrintSimdSupport) {
    // A count of 0 means unknown, so the physical count is tried next and then 1.
    uint32_t t = available_processor_count();
    if (t == 0) t = physical_processor_count();
    if (t == 0) t = 1;
    const uint32_t f = cpu_features();
    const auto yes = [f](uint32_t bit) { return (f & bit) ? "YES" : "NO"; };
    const std::string features = std::string("Supported SIMD Features :\nAVX  : ") + yes(CPU_FEATURE_AVX) +
                                 "\nAVX2 : " + yes(CPU_FEATURE_AVX2) + "\nFMA3 : " + yes(CPU_FEATURE_FMA3) + "\n";
    testing::internal::CaptureStdout();
    print_simd_support(1080);
    print_simd_support(20);
    // A height of 1080 allows at most 34 bands: 16 processors give 16 and 128 give 34. A height of
    // 20 always gives one.
    const uint32_t bands = t < 2 ? 1 : std::min({34u, t, 64u});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Threads Use : " + std::to_string(bands) + "\n" + features + "Threads Use : 1\n" + features);
}

}  // namespace
