// Quality of every codec on the test images, measured with the reference
// decoders: a drop below a case's PSNR floor is a regression.
#include <gtest/gtest.h>

#include <cstdio>

#include "dxt_enc.h"
#include "test_images.h"
#include "texture_decoders.h"

namespace {

struct Quality_Case {
    uint32_t codec;
    Reference_Texture texture;
    std::vector<int> channels;  // of the decoded RGBA image
    const char* name;
};

// Encodes the image with the codec's first texture and returns the PSNR of
// the channels against the source.
double encode_psnr(const Test_Image& image, const Quality_Case& c, uint32_t mask, bool alpha_texture = false) {
    DxtEnc enc = {};
    EXPECT_EQ(0, init_dxt_encoder(&enc, uint16_t(image.width), uint16_t(image.height), c.codec, 1, 0,
                                  PIX_FMT_BGRA8, PAD_REPLICATE, 1, mask));
    std::vector<uint8_t> out(get_encoded_texture_size(uint16_t(image.width), uint16_t(image.height), c.codec,
                                                      PAD_REPLICATE));
    const uint8_t* planes[4] = {image.bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
    dxt_encode_frame(&enc, out.data(), planes, strides);
    const size_t pixels = size_t(image.width) * image.height;
    const uint8_t* texture = out.data();
    Reference_Texture kind = c.texture;
    if (alpha_texture) {
        texture += size_t((image.width + 3) / 4) * ((image.height + 3) / 4) * 16;
        kind = REFERENCE_RGTC1;
    }
    const std::vector<uint8_t> decoded = decode_texture(kind, texture, image.width, image.height);
    std::vector<uint8_t> source = bgra_to_rgba(image.bgra.data(), pixels);
    if (c.codec == DXTENC_RGTC1_FROM_LUMA) {
        for (size_t i = 0; i < pixels; ++i)
            source[4 * i] = uint8_t((source[4 * i] + source[4 * i + 1] + source[4 * i + 2]) / 3);
    }
    if (c.codec == DXTENC_RGTC1_FROM_ALPHA || alpha_texture) {
        for (size_t i = 0; i < pixels; ++i) source[4 * i] = source[4 * i + 3];
    }
    return psnr(decoded.data(), source.data(), pixels, alpha_texture ? std::vector<int>{0} : c.channels);
}

// Bounds a little below what the Fast quality gives (portable and vector
// kernels alike), RGB PSNR for the colour textures and the PSNR of the
// encoded channel for the single-channel ones.
TEST(EncoderQuality, FastQualityStaysAboveItsBounds) {
    const Quality_Case dxt1 = {DXTENC_DXT1, REFERENCE_DXT1, {0, 1, 2}, "DXT1"};
    const Quality_Case dxt5 = {DXTENC_DXT5, REFERENCE_DXT5, {0, 1, 2}, "DXT5 colour"};
    const Quality_Case dxt5_alpha = {DXTENC_DXT5, REFERENCE_DXT5, {3}, "DXT5 alpha"};
    const Quality_Case luma = {DXTENC_RGTC1_FROM_LUMA, REFERENCE_RGTC1, {0}, "RGTC1 luma"};
    const Quality_Case alpha = {DXTENC_RGTC1_FROM_ALPHA, REFERENCE_RGTC1, {0}, "RGTC1 alpha"};
    const Quality_Case ycocg = {DXTENC_YCOCG_DXT5, REFERENCE_YCOCG_DXT5, {0, 1, 2}, "YCoCg-DXT5"};
    struct Bound {
        const Quality_Case& codec;
        const char* image;
        double db;
    } bounds[] = {
        {dxt1, "astronaut", 34.85},  {dxt1, "coffee", 35.05},  {dxt1, "chelsea", 38.00},
        {dxt1, "logo", 41.45},       {dxt5, "astronaut", 34.85}, {dxt5, "logo_alpha", 41.45},
        {dxt5_alpha, "logo_alpha", 49.10},
        {luma, "astronaut", 42.40},  {luma, "coffee", 43.20},  {luma, "chelsea", 46.25},
        {luma, "logo", 49.80},       {alpha, "logo_alpha", 56.85},
        {ycocg, "astronaut", 39.62}, {ycocg, "coffee", 39.02}, {ycocg, "chelsea", 43.15},
        {ycocg, "logo", 42.75},
    };
    for (const Bound& b : bounds)
        for (uint32_t mask : {0u, uint32_t(SIMD_ALL)})
            EXPECT_GE(encode_psnr(test_image(b.image), b.codec, mask), b.db)
                << b.codec.name << " on " << b.image << ", mask " << mask;
    // Opaque images keep alpha exactly.
    EXPECT_GE(encode_psnr(test_image("coffee"), dxt5_alpha, SIMD_ALL), 99.0);
    EXPECT_GE(encode_psnr(test_image("coffee"), alpha, SIMD_ALL), 99.0);
    // The alpha texture of Hap Q Alpha is the RGTC1 alpha texture.
    const Quality_Case hapqa = {DXTENC_YCOCG_DXT5_ALPHA, REFERENCE_YCOCG_DXT5, {0, 1, 2}, "Hap Q Alpha"};
    EXPECT_GE(encode_psnr(test_image("logo_alpha"), hapqa, SIMD_ALL, true), 56.85);
    EXPECT_GE(encode_psnr(test_image("logo_alpha"), hapqa, SIMD_ALL), 42.75);
}

// Masks of only 0 and 255 (the six-value mode's fixed entries) come back exactly.
TEST(EncoderQuality, BinaryMasksAreExact) {
    Test_Image mask = test_image("logo_alpha");
    for (size_t i = 3; i < mask.bgra.size(); i += 4) mask.bgra[i] = mask.bgra[i] >= 128 ? 255 : 0;
    const Quality_Case alpha = {DXTENC_RGTC1_FROM_ALPHA, REFERENCE_RGTC1, {0}, "RGTC1 alpha"};
    EXPECT_GE(encode_psnr(mask, alpha, SIMD_ALL), 99.0);
}

}  // namespace
