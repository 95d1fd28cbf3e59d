// BC7 textures through the encoder's frame driver: bytes that do not depend
// on the bands, the qualities ordered, opaque input decoding opaque.
#include <gtest/gtest.h>

#include <cstring>

#include "bc7_reference_decoder.h"
#include "dxt_enc.h"
#include "test_images.h"

namespace {

struct Frame {
    uint32_t width, height;
    std::vector<uint8_t> bgra;
    Frame(const Test_Image& image, uint32_t w, uint32_t h) : width(w), height(h), bgra(tile_image(image, w, h)) {}
};

std::vector<uint8_t> encode_bc7(const Frame& frame, uint8_t quality, uint32_t threads, uint8_t opaque = 0) {
    DxtEnc enc = {};
    enc.opaque_input = opaque;
    EXPECT_EQ(0, init_dxt_encoder(&enc, uint16_t(frame.width), uint16_t(frame.height), DXTENC_BC7, quality, 0,
                                  PIX_FMT_BGRA8, PAD_REPLICATE, threads, SIMD_ALL));
    const uint32_t size = get_encoded_texture_size(uint16_t(frame.width), uint16_t(frame.height), DXTENC_BC7,
                                                   PAD_REPLICATE);
    // A guard byte past the texture catches writes beyond its size.
    std::vector<uint8_t> out(size + 1, 0xEE);
    const uint8_t* planes[4] = {frame.bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(frame.width) * 4, 0, 0, 0};
    dxt_encode_frame(&enc, out.data(), planes, strides);
    EXPECT_EQ(out.back(), 0xEE) << "write past the texture";
    out.pop_back();
    return out;
}

struct Texture_Error {
    double rgb = 0, alpha = 0;
    uint32_t opaque_pixels = 0;  // decoded alpha 255
    uint32_t pixels = 0;
};

// Decodes the texture with the tests' own decoder and compares it with the
// frame inside its bounds.
Texture_Error measure(const Frame& frame, const std::vector<uint8_t>& texture, bool opaque_input) {
    Texture_Error e;
    const uint32_t across = (frame.width + 3) / 4;
    for (uint32_t by = 0; by < (frame.height + 3) / 4; ++by)
        for (uint32_t bx = 0; bx < across; ++bx) {
            uint8_t rgba[64];
            bc7_reference::decode_block(&texture[(size_t(by) * across + bx) * 16], rgba);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x >= frame.width || y >= frame.height) continue;
                const uint8_t* p = &frame.bgra[(size_t(y) * frame.width + x) * 4];
                const uint8_t source[4] = {p[2], p[1], p[0], uint8_t(opaque_input ? 255 : p[3])};
                for (int c = 0; c < 4; ++c) {
                    const double d = double(rgba[4 * i + c]) - source[c];
                    (c < 3 ? e.rgb : e.alpha) += d * d;
                }
                e.opaque_pixels += rgba[4 * i + 3] == 255;
                ++e.pixels;
            }
        }
    return e;
}

TEST(Bc7Frames, BandsGiveTheBytesOfOneBandAtEveryQuality) {
    // Partial edge blocks on both sides, alpha varying.
    const Frame frame(test_image("logo_alpha"), 203, 141);
    for (uint8_t quality = 1; quality <= 3; ++quality) {
        const std::vector<uint8_t> single = encode_bc7(frame, quality, 1);
        for (uint32_t threads : {2u, 5u, 13u, 64u})
            EXPECT_TRUE(encode_bc7(frame, quality, threads) == single)
                << "quality " << int(quality) << ", " << threads << " bands";
    }
}

TEST(Bc7Frames, QualitiesAreOrderedAndOpaqueInputDecodesOpaque) {
    for (const char* name : {"chelsea", "logo_alpha"}) {
        const Frame frame(test_image(name), 451, 300);
        double previous = 1e300;
        for (uint8_t quality = 1; quality <= 3; ++quality) {
            const Texture_Error e = measure(frame, encode_bc7(frame, quality, 0), false);
            EXPECT_LE(e.rgb + e.alpha, previous) << name << " quality " << int(quality);
            previous = e.rgb + e.alpha;
        }
    }
    // With the opaque-input flag the fetch takes alpha as 255 everywhere,
    // whatever the frame holds.
    const Frame frame(test_image("logo_alpha"), 250, 130);
    for (uint8_t quality = 1; quality <= 3; ++quality) {
        const Texture_Error e = measure(frame, encode_bc7(frame, quality, 0, 1), true);
        EXPECT_EQ(e.opaque_pixels, e.pixels) << "quality " << int(quality);
        EXPECT_EQ(e.alpha, 0.0) << "quality " << int(quality);
    }
}

}  // namespace
