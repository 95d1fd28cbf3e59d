// Shared helpers of the BC7 tests: the three parameter records of the
// encoder's qualities, image blocks, whole-image round trips and errors.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bc7_compressor.h"
#include "bc7_reference_decoder.h"
#include "dispatch/dispatch.h"
#include "test_images.h"

namespace bc7_test {

inline Bc7_Block_Params quality_params(int quality) {
    static const uint32_t partitions[4] = {0, 4, 16, 64};
    static const uint32_t uber[4] = {0, 0, 1, 4};
    Bc7_Block_Params p{};
    p.max_partitions = partitions[quality];
    for (auto& w : p.weights) w = 1;
    p.uber_level = uber[quality];
    p.perceptual = 0;
    p.least_squares = 1;
    p.partition_filter_bank = 1;
    p.mode5_for_alpha = 1;
    p.mode7_for_alpha = 1;
    return p;
}

// Block (bx, by) of a BGRA image as 16 RGBA pixels, edges replicated.
inline void image_block(const Test_Image& image, uint32_t bx, uint32_t by, uint8_t rgba[64]) {
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            const uint32_t sx = std::min(bx * 4 + x, image.width - 1), sy = std::min(by * 4 + y, image.height - 1);
            const uint8_t* p = &image.bgra[(size_t(sy) * image.width + sx) * 4];
            uint8_t* q = &rgba[(y * 4 + x) * 4];
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
        }
}

inline uint32_t blocks_across(const Test_Image& image) { return (image.width + 3) / 4; }
inline uint32_t blocks_down(const Test_Image& image) { return (image.height + 3) / 4; }

// Every block of the image, compressed in parallel rows of blocks.
inline std::vector<uint8_t> compress_image(const Test_Image& image, const Bc7_Block_Params& params,
                                           bool parallel = true) {
    const uint32_t across = blocks_across(image), down = blocks_down(image);
    std::vector<uint8_t> out(size_t(across) * down * 16);
    auto row = [&](size_t by) {
        uint8_t rgba[64];
        for (uint32_t bx = 0; bx < across; ++bx) {
            image_block(image, bx, uint32_t(by), rgba);
            bc7_compress_block(&out[(by * across + bx) * 16], rgba, params);
        }
    };
    if (parallel) dispatch_apply(down, dispatch_get_global_queue(0, 0), row);
    else for (size_t by = 0; by < down; ++by) row(by);
    return out;
}

// Quality floors, a little under what the compressor reaches, to catch
// losses: the mean RGB PSNR over the three photographs at each quality, and
// the RGBA PSNR of the logo with alpha at any quality.
constexpr double photograph_psnr_floor[4] = {0, 43.33, 44.18, 44.88};
constexpr double alpha_logo_psnr_floor = 40.0;

struct Image_Error {
    double rgb_sse = 0, alpha_sse = 0;
    double pixels = 0;
    double rgb_psnr() const { return 10.0 * std::log10(255.0 * 255.0 * 3 * pixels / std::max(rgb_sse, 1e-9)); }
    double rgba_psnr() const {
        return 10.0 * std::log10(255.0 * 255.0 * 4 * pixels / std::max(rgb_sse + alpha_sse, 1e-9));
    }
};

// Decodes the blocks with the tests' own decoder and measures them against
// the image's pixels inside the frame.
inline Image_Error measure(const Test_Image& image, const std::vector<uint8_t>& blocks) {
    Image_Error e;
    const uint32_t across = blocks_across(image);
    for (uint32_t by = 0; by < blocks_down(image); ++by)
        for (uint32_t bx = 0; bx < across; ++bx) {
            uint8_t decoded[64], original[64];
            bc7_reference::decode_block(&blocks[(size_t(by) * across + bx) * 16], decoded);
            image_block(image, bx, by, original);
            for (uint32_t i = 0; i < 16; ++i) {
                if (bx * 4 + i % 4 >= image.width || by * 4 + i / 4 >= image.height) continue;
                for (int c = 0; c < 4; ++c) {
                    const double d = double(decoded[4 * i + c]) - original[4 * i + c];
                    (c < 3 ? e.rgb_sse : e.alpha_sse) += d * d;
                }
                e.pixels += 1;
            }
        }
    return e;
}

inline double block_sse(const uint8_t a[64], const uint8_t b[64]) {
    double sse = 0;
    for (int i = 0; i < 64; ++i) sse += double(a[i] - b[i]) * double(a[i] - b[i]);
    return sse;
}

}  // namespace bc7_test
