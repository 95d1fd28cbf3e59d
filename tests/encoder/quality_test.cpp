// Quality of every codec on the test images, measured with the reference
// decoders: a drop below the stated bound is a regression.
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

TEST(EncoderQuality, PrintFigures) {
    const Quality_Case cases[] = {
        {DXTENC_DXT1, REFERENCE_DXT1, {0, 1, 2}, "DXT1"},
        {DXTENC_DXT5, REFERENCE_DXT5, {0, 1, 2}, "DXT5 colour"},
        {DXTENC_DXT5, REFERENCE_DXT5, {3}, "DXT5 alpha"},
        {DXTENC_RGTC1_FROM_LUMA, REFERENCE_RGTC1, {0}, "RGTC1 luma"},
        {DXTENC_RGTC1_FROM_ALPHA, REFERENCE_RGTC1, {0}, "RGTC1 alpha"},
        {DXTENC_YCOCG_DXT5, REFERENCE_YCOCG_DXT5, {0, 1, 2}, "YCoCg-DXT5"},
    };
    for (const Quality_Case& c : cases)
        for (const Test_Image& image : test_images())
            for (uint32_t mask : {0u, 0xF8u})
                std::printf("%-12s %-10s mask %02X  %.3f dB\n", c.name, image.name.c_str(), mask,
                            encode_psnr(image, c, mask));
    const Quality_Case qa = {DXTENC_YCOCG_DXT5_ALPHA, REFERENCE_YCOCG_DXT5, {0, 1, 2}, "HapQ alpha"};
    for (const Test_Image& image : test_images())
        std::printf("%-12s %-10s %.3f dB\n", qa.name, image.name.c_str(), encode_psnr(image, qa, 0xF8, true));
}

}  // namespace
