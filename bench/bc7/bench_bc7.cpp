// BC7 figures: for each quality and test image, the RGB PSNR (RGBA for the
// logo with alpha), and the speed of whole frames through the encoder's
// frame driver in one band (one core) and in the bands the system gives.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bc7_compressor.h"
#include "bench_util.h"
#include "dxt_enc.h"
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

// The squared error of every whole block of the image, as the compressor
// reports it: for unit weights an exact sum over the decoded pixels (the
// tests check it against a decoder of their own).
double whole_block_error(const bench::Image& image, const Bc7_Block_Params& p, double& pixels) {
    double sse = 0;
    pixels = 0;
    for (uint32_t by = 0; by < image.height / 4; ++by)
        for (uint32_t bx = 0; bx < image.width / 4; ++bx) {
            uint8_t rgba[64], block[16];
            for (uint32_t i = 0; i < 16; ++i) {
                const uint8_t* s = &image.bgra[((size_t(by) * 4 + i / 4) * image.width + bx * 4 + i % 4) * 4];
                rgba[4 * i] = s[2], rgba[4 * i + 1] = s[1], rgba[4 * i + 2] = s[0], rgba[4 * i + 3] = s[3];
            }
            float error = 0;
            bc7_compress_block(block, rgba, p, &error);
            sse += error;
            pixels += 16;
        }
    return sse;
}

// Seconds per frame through dxt_encode_frame with the given thread setting.
double frame_seconds(const bench::Image& image, uint8_t quality, uint32_t threads, double min_seconds, int min_runs) {
    DxtEnc enc = {};
    if (init_dxt_encoder(&enc, uint16_t(image.width), uint16_t(image.height), DXTENC_BC7, quality, 0, PIX_FMT_BGRA8,
                         PAD_REPLICATE, threads, SIMD_ALL) != 0)
        return NAN;
    std::vector<uint8_t> out(get_encoded_texture_size(uint16_t(image.width), uint16_t(image.height), DXTENC_BC7,
                                                      PAD_REPLICATE));
    const uint8_t* planes[4] = {image.bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
    return bench::best_seconds([&] { dxt_encode_frame(&enc, out.data(), planes, strides); }, min_seconds, min_runs);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    bc7_init_tables();
    const unsigned cores = unsigned(available_processor_count());
    std::printf("BC7 through dxt_encode_frame, %u cores%s\n", cores, quick ? " (quick)" : "");
    std::printf("%-8s %-11s %9s %14s %14s\n", "quality", "image", "PSNR dB", "Mpix/s 1 core", "Mpix/s all");
    const std::vector<bench::Image> images = bench::load_images();
    const double min_seconds = quick ? 0.0 : 0.3;
    const int min_runs = quick ? 1 : 3;
    for (int quality = 1; quality <= 3; ++quality) {
        double psnr_sum = 0, one_sum = 0, all_sum = 0;
        for (const bench::Image& image : images) {
            const bool alpha = image.name == "logo_alpha";
            double pixels = 0;
            const double sse = whole_block_error(image, quality_params(quality), pixels);
            const double psnr = 10 * std::log10(255.0 * 255.0 * (alpha ? 4 : 3) * pixels / std::max(sse, 1e-9));
            const double mpix = double(image.width) * image.height / 1e6;
            const double one = mpix / frame_seconds(image, uint8_t(quality), 1, min_seconds, min_runs);
            const double all = mpix / frame_seconds(image, uint8_t(quality), 0, min_seconds, min_runs);
            std::printf("%-8d %-11s %9.2f %14.2f %14.2f\n", quality, image.name.c_str(), psnr, one, all);
            if (image.name != "logo" && !alpha) psnr_sum += psnr, one_sum += one, all_sum += all;
        }
        std::printf("%-8d %-11s %9.2f %14.2f %14.2f\n", quality, "photo mean", psnr_sum / 3, one_sum / 3, all_sum / 3);
    }
    return 0;
}
