// BC7 compressor figures: for each quality and test image, the RGB PSNR
// (RGBA for the logo with alpha) and the speed on one core and on all cores.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bc7_compressor.h"
#include "bench_util.h"
#include "dispatch/dispatch.h"
#include "processor_count.h"

namespace {

Bc7_Block_Params quality_params(int quality) {
    static const uint32_t partitions[4] = {0, 4, 16, 64};
    static const uint32_t uber[4] = {0, 0, 1, 4};
    Bc7_Block_Params p{};
    p.max_partitions = partitions[quality];
    for (auto& w : p.weights) w = 1;
    p.uber_level = uber[quality];
    p.least_squares = p.partition_filter_bank = p.mode5_for_alpha = p.mode7_for_alpha = 1;
    return p;
}

struct Blocks {
    uint32_t across, down;
    std::vector<uint8_t> rgba;  // 64 bytes per block, edges replicated
};

Blocks cut_blocks(const bench::Image& image) {
    Blocks b{(image.width + 3) / 4, (image.height + 3) / 4, {}};
    b.rgba.resize(size_t(b.across) * b.down * 64);
    for (uint32_t by = 0; by < b.down; ++by)
        for (uint32_t bx = 0; bx < b.across; ++bx)
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = std::min(bx * 4 + i % 4, image.width - 1);
                const uint32_t y = std::min(by * 4 + i / 4, image.height - 1);
                const uint8_t* p = &image.bgra[(size_t(y) * image.width + x) * 4];
                uint8_t* q = &b.rgba[((size_t(by) * b.across + bx) * 16 + i) * 4];
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
            }
    return b;
}

// PSNR comes from the squared errors the compressor reports: for unit
// weights they are exact sums over the decoded pixels (the tests check them
// against a decoder of their own).
void compress_rows(const Blocks& b, const Bc7_Block_Params& p, std::vector<uint8_t>& out, std::vector<float>& error,
                   size_t by) {
    for (uint32_t bx = 0; bx < b.across; ++bx) {
        const size_t k = by * b.across + bx;
        bc7_compress_block(&out[k * 16], &b.rgba[k * 64], p, &error[k]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    bc7_init_tables();
    const unsigned cores = unsigned(available_processor_count());
    std::printf("BC7 compressor, %u cores%s\n", cores, quick ? " (quick)" : "");
    std::printf("%-8s %-11s %9s %14s %14s\n", "quality", "image", "PSNR dB", "Mpix/s 1 core", "Mpix/s all");
    for (int quality = 1; quality <= 3; ++quality) {
        const Bc7_Block_Params p = quality_params(quality);
        double psnr_sum = 0, speed_sum = 0;
        for (const bench::Image& image : bench::load_images()) {
            const Blocks b = cut_blocks(image);
            const size_t count = size_t(b.across) * b.down;
            std::vector<uint8_t> out(count * 16);
            std::vector<float> error(count);
            const double min_seconds = quick ? 0.0 : 0.3;
            const int min_runs = quick ? 1 : 3;
            const double one = bench::best_seconds(
                [&] {
                    for (size_t by = 0; by < b.down; ++by) compress_rows(b, p, out, error, by);
                },
                min_seconds, min_runs);
            const double all = bench::best_seconds(
                [&] {
                    dispatch_apply(b.down, dispatch_get_global_queue(0, 0),
                                   [&](size_t by) { compress_rows(b, p, out, error, by); });
                },
                min_seconds, min_runs);
            // Squared error over the pixels inside the frame only.
            double sse = 0, pixels = 0;
            for (uint32_t by = 0; by < b.down; ++by)
                for (uint32_t bx = 0; bx < b.across; ++bx) {
                    const bool whole = bx * 4 + 4 <= image.width && by * 4 + 4 <= image.height;
                    if (!whole) continue;
                    sse += error[size_t(by) * b.across + bx];
                    pixels += 16;
                }
            const bool alpha = image.name == "logo_alpha";
            const double psnr = 10 * std::log10(255.0 * 255.0 * (alpha ? 4 : 3) * pixels / std::max(sse, 1e-9));
            const double mpix = double(image.width) * image.height / 1e6;
            std::printf("%-8d %-11s %9.2f %14.2f %14.2f\n", quality, image.name.c_str(), psnr, mpix / one,
                        mpix / all);
            if (image.name != "logo" && !alpha) psnr_sum += psnr, speed_sum += mpix / one;
        }
        std::printf("%-8d %-11s %9.2f %14.2f\n", quality, "photo mean", psnr_sum / 3, speed_sum / 3);
    }
    return 0;
}
