// The whole cluster fit of the test images' DXT1 colour blocks with the
// vector kernels against the portable kernels: the same quality within a
// hundredth of a decibel, and most blocks byte for byte the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "cluster_fit_test_util.h"
#include "cpu_features.h"
#include "test_images.h"

namespace {

// DXT1 decoding, written from the format: four colours when colour0 >
// colour1, else three and black.
void decode_dxt1_block(const uint8_t* block, uint8_t rgb[16][3]) {
    // Endpoints are stored low byte first: bytes 00 F8 read as 0xF800, pure red.
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    const uint32_t bits = uint32_t(block[4]) | uint32_t(block[5]) << 8 | uint32_t(block[6]) << 16 |
                          uint32_t(block[7]) << 24;
    int palette[4][3];
    const auto expand = [](uint32_t c, int p[3]) {
        const int r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
        // Repeating the top bits in the low ones stretches the range to its full width: 31 becomes
        // 248 + 7 = 255, and 16 becomes 128 + 4 = 132.
        p[0] = r << 3 | r >> 2;
        p[1] = g << 2 | g >> 4;
        p[2] = b << 3 | b >> 2;
    };
    expand(c0, palette[0]);
    expand(c1, palette[1]);
    for (int ch = 0; ch < 3; ++ch) {
        // The packed 16-bit values are compared, not brightness. Divisions truncate: 255 and 0
        // give 170 and 85. Equal endpoints take the other branch, where entry 2 repeats the colour
        // and entry 3 is black.
        if (c0 > c1) {
            palette[2][ch] = (2 * palette[0][ch] + palette[1][ch]) / 3;
            palette[3][ch] = (palette[0][ch] + 2 * palette[1][ch]) / 3;
        } else {
            palette[2][ch] = (palette[0][ch] + palette[1][ch]) / 2;
            palette[3][ch] = 0;
        }
    }
    // Pixel 0 has the lowest two bits; pixel 5 reads bits 10 and 11.
    for (int p = 0; p < 16; ++p)
        for (int ch = 0; ch < 3; ++ch) rgb[p][ch] = uint8_t(palette[bits >> (2 * p) & 3][ch]);
}

// Alpha is left out, so a block that varies only in alpha has range 0.
int largest_channel_range(const Pixel_Block& block) {
    int range = 0;
    for (int ch = 0; ch < 3; ++ch) {
        int lo = 255, hi = 0;
        for (int p = 0; p < 16; ++p) {
            lo = std::min<int>(lo, block.bgra[4 * p + ch]);
            hi = std::max<int>(hi, block.bgra[4 * p + ch]);
        }
        range = std::max(range, hi - lo);
    }
    return range;
}

struct Encoded_Image {
    std::vector<uint64_t> blocks;
    double squared_error = 0;
    uint64_t samples = 0;
    // The mean squared error is squared_error / samples: at 6.5025 the ratio 65025 / 6.5025 is
    // 10000, which gives 40 dB.
    double psnr() const { return 10.0 * std::log10(255.0 * 255.0 * double(samples) / squared_error); }
};

// Every whole block of the image that takes the cluster fit at this quality
// (at quality 2 only those whose largest channel range exceeds 14).
Encoded_Image encode(const Test_Image& image, int quality, const Cluster_Kernel_Entry* kernels) {
    Encoded_Image out;
    for (uint32_t y = 0; y + 4 <= image.height; y += 4)
        for (uint32_t x = 0; x + 4 <= image.width; x += 4) {
            Pixel_Block pixels;
            for (int r = 0; r < 4; ++r)
                std::memcpy(pixels.bgra + 16 * r, &image.bgra[(size_t(y + r) * image.width + x) * 4], 16);
            // The choice depends on the pixels alone, never on the kernels, so two runs over one
            // image list the same blocks in the same order.
            if (quality == 2 && largest_channel_range(pixels) <= 14) continue;
            uint8_t block[8];
            // The three channel pointers lie one byte apart in the same interleaved pixels, each
            // with rows of 16 bytes.
            cluster_fit_colour_block(block, pixels.bgra, pixels.bgra + 1, pixels.bgra + 2, 16, 16, 16, kernels);
            uint64_t word;
            // Held as one word, a block can be compared whole with a single ==.
            std::memcpy(&word, block, 8);
            out.blocks.push_back(word);
            uint8_t rgb[16][3];
            decode_dxt1_block(block, rgb);
            for (int p = 0; p < 16; ++p)
                for (int ch = 0; ch < 3; ++ch) {
                    // Decoded pixels are in R, G, B order and the source is B, G, R, A, so channel
                    // 0, blue, is compared with rgb[p][2].
                    const double d = double(rgb[p][2 - ch]) - double(pixels.bgra[4 * p + ch]);
                    out.squared_error += d * d;
                }
            out.samples += 48;
        }
    return out;
}

}  // namespace

TEST(VectorClusterFit, TestImagesKeepTheirQuality) {
    // Quality 3 runs without AVX2 (the set-up clears it for DXT1 and DXT5).
    const struct {
        int quality;
        uint32_t mask;
    } settings[] = {{2, 0xE8}, {3, 0x68}};
    Cluster_Kernel_Entry portable[157] = {};
    install_portable_cluster_fit_kernels(portable);
    for (const auto& setting : settings) {
        // 0x08 is kept whatever the processor reports, while instruction sets it lacks are
        // removed: without AVX2, 0xE8 becomes 0x68.
        const uint32_t mask = setting.mask & (0x08 | cpu_features());
        // AVX is the least this test accepts. The skip leaves the whole test, not just this
        // setting.
        if ((mask & 0x28) != 0x28) GTEST_SKIP() << "no AVX";
        Cluster_Kernel_Entry vector[157] = {};
        install_cluster_fit_kernels(vector, mask);
        uint64_t blocks = 0, identical = 0;
        for (const Test_Image& image : test_images()) {
            const Encoded_Image p = encode(image, setting.quality, portable);
            const Encoded_Image v = encode(image, setting.quality, vector);
            // Must stop the test on failure, since the next loop indexes both lists by the same b.
            ASSERT_EQ(p.blocks.size(), v.blocks.size());
            for (size_t b = 0; b < p.blocks.size(); ++b) identical += p.blocks[b] == v.blocks[b];
            blocks += p.blocks.size();
            EXPECT_NEAR(v.psnr(), p.psnr(), 0.01) << image.name << " at quality " << setting.quality;
            std::printf("quality %d, %-10s: %6zu blocks, PSNR %.4f dB portable, %.4f dB vector\n",
                        setting.quality, image.name.c_str(), p.blocks.size(), p.psnr(), v.psnr());
        }
        // Blocks of all images are pooled, so large images weigh more here, while the PSNR is held
        // to its limit image by image.
        const double share = double(identical) / double(blocks);
        std::printf("quality %d, mask 0x%02X: %.2f%% of %llu blocks byte-identical\n", setting.quality,
                    mask, 100.0 * share, (unsigned long long)blocks);
        RecordProperty("identical_share_q" + std::to_string(setting.quality), std::to_string(share));
        // Full identity is not asked for: a fused multiply-add rounds once where separate steps
        // round twice, which can tip a near tie to other endpoints of almost equal error.
        EXPECT_GT(share, 0.9) << "quality " << setting.quality;
    }
}
