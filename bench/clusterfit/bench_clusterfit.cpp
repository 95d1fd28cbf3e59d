// DXT1 at the Fast, Normal and Slow qualities on each test image: throughput
// on one core and on all cores, and RGB PSNR of the decoded texture.
//
//   bench_clusterfit [--quick]
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "cluster_fit_search.h"
#include "dispatch/dispatch.h"
#include "dxt_enc.h"
#include "processor_count.h"

namespace {

// The RGB of a four-colour or three-colour DXT1 block, decoded here from the
// block format alone.
void decode_dxt1(const uint8_t* block, uint8_t rgb[16][3]) {
    // Both endpoints are little-endian 5:6:5 words, red in the top bits: the bytes 00 F8 make
    // 0xF800, pure red.
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    const auto expand = [](uint32_t c, int out[3]) {
        const uint32_t r = c >> 11, g = c >> 5 & 63, b = c & 31;
        // Copying the high bits into the low ones makes full scale reach 255: for a 5-bit 31, 248
        // | 7 = 255, and 16 becomes 128 | 4 = 132.
        out[0] = int(r << 3 | r >> 2), out[1] = int(g << 2 | g >> 4), out[2] = int(b << 3 | b >> 2);
    };
    int p[4][3];
    expand(c0, p[0]);
    expand(c1, p[1]);
    for (int c = 0; c < 3; ++c) {
        // The order of the raw 16-bit words selects the mode, so it must be tested before any
        // expansion. Equal endpoints fall into the three-colour mode, where index 3 is black.
        if (c0 > c1) {
            // Integer division truncates: endpoints 255 and 0 give 170 here and 85 for the next
            // entry.
            p[2][c] = (2 * p[0][c] + p[1][c]) / 3;
            p[3][c] = (p[0][c] + 2 * p[1][c]) / 3;
        } else {
            p[2][c] = (p[0][c] + p[1][c]) / 2;
            p[3][c] = 0;
        }
    }
    // Two bits per pixel, pixel 0 lowest. The last byte is widened before its shift so that a set
    // top bit does not land in the sign bit of an int.
    const uint32_t bits = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c) rgb[i][c] = uint8_t(p[bits >> (2 * i) & 3][c]);
}

// Decodes the whole block again for each pixel it compares, which is slow but lies outside the
// timed calls. Blocks per row round up, so a 10-pixel width has 3.
double rgb_psnr(const bench::Image& image, const std::vector<uint8_t>& texture) {
    const uint32_t bw = (image.width + 3) / 4;
    double error = 0;
    size_t count = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            uint8_t rgb[16][3];
            decode_dxt1(&texture[((y / 4) * bw + x / 4) * 8], rgb);
            const uint8_t* src = &image.bgra[(size_t(y) * image.width + x) * 4];
            const uint8_t* got = rgb[(y % 4) * 4 + x % 4];
            for (int c = 0; c < 3; ++c) {
                // The decoded pixel is RGB and the source BGRA, hence the reversed index.
                const double d = double(got[c]) - src[2 - c];
                error += d * d;
            }
            count += 3;
        }
    // The mean is over channel samples, not pixels: a mean squared error of 65.025 gives 30 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (error / double(count)));
}

struct Figures {
    double one_core_mpix, all_cores_mpix, psnr;
};

// Times one encoder per thread setting into a shared texture, then scores that texture. If set-up
// fails, the figures not yet filled in stay zero.
Figures measure(const bench::Image& image, uint8_t quality, bool quick) {
    const uint16_t w = uint16_t(image.width), h = uint16_t(image.height);
    std::vector<uint8_t> texture(get_encoded_texture_size(w, h, DXTENC_DXT1, PAD_REPLICATE));
    const uint8_t* planes[4] = {image.bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
    const double mpix = double(w) * h / 1e6;
    Figures f{};
    for (uint32_t threads : {1u, 0u}) {
        DxtEnc enc = {};
        if (init_dxt_encoder(&enc, w, h, DXTENC_DXT1, quality, 0, PIX_FMT_BGRA8, PAD_REPLICATE, threads,
                             SIMD_ALL) != 0)
            return f;
        const double seconds = bench::best_seconds([&] { dxt_encode_frame(&enc, texture.data(), planes, strides); },
                                                   quick ? 0.05 : 0.5, quick ? 1 : 3);
        (threads == 1 ? f.one_core_mpix : f.all_cores_mpix) = mpix / seconds;
    }
    // The texture now holds the frame of the last pass, the one with thread setting 0.
    f.psnr = rgb_psnr(image, texture);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    const std::vector<bench::Image> images = bench::load_images();
    std::printf("DXT1, the cluster-fit kernels this processor takes; %u cores available\n", available_processor_count());
    std::printf("%-12s %-8s %14s %14s %10s\n", "image", "quality", "1 core Mpix/s", "all Mpix/s", "RGB PSNR");
    // Indexed directly by quality, 1 to 3; entry 0 stays unused.
    double photo_psnr[4] = {}, photo_speed[4] = {};
    for (const bench::Image& image : images) {
        const bool photograph = image.name == "astronaut" || image.name == "coffee" || image.name == "chelsea";
        for (uint8_t quality : {1, 2, 3}) {
            const Figures f = measure(image, quality, quick);
            std::printf("%-12s %-8d %14.2f %14.2f %10.3f\n", image.name.c_str(), quality, f.one_core_mpix,
                        f.all_cores_mpix, f.psnr);
            if (photograph) {
                // Each photograph adds a third, so the sum is a mean only when all three named
                // images are loaded.
                photo_psnr[quality] += f.psnr / 3;
                photo_speed[quality] += f.one_core_mpix / 3;
            }
        }
    }
    std::printf("\nmean over astronaut, coffee, chelsea:\n");
    for (int q = 1; q <= 3; ++q)
        std::printf("  quality %d: %.3f dB RGB PSNR, %.2f Mpix/s on one core\n", q, photo_psnr[q], photo_speed[q]);
    std::printf("  quality 2 runs %.1f times as fast as quality 3\n", photo_speed[2] / photo_speed[3]);
    return 0;
}
