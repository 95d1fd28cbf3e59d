// Speed of the cluster fit with the portable and the vector kernels, on one
// core: DXT1 frames of the test images at qualities 2 and 3 through the
// encoder, in Mpix/s; the cluster fit alone over the blocks that take it
// (at quality 2 those whose largest channel range exceeds 14); then each
// set-up stage alone in ns per block.
//
//   bench_clusterfit_vector [--quick]
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "cluster_fit_search.h"
#include "cpu_features.h"
#include "dxt_enc.h"

namespace {

struct Block {
    alignas(16) uint8_t bgra[64];
    uint32_t range;  // largest channel range
};

// Cuts an image into whole 4x4 blocks; leftover columns and rows are dropped, so a 10-pixel width
// gives 2 blocks per row.
std::vector<Block> image_blocks(const bench::Image& image) {
    std::vector<Block> blocks;
    for (uint32_t y = 0; y + 4 <= image.height; y += 4)
        for (uint32_t x = 0; x + 4 <= image.width; x += 4) {
            Block b{};
            // Packs the four rows of 16 bytes back to back, which is why later calls pass a row
            // pitch of 16.
            for (int r = 0; r < 4; ++r)
                std::memcpy(b.bgra + 16 * r, &image.bgra[(size_t(y + r) * image.width + x) * 4], 16);
            // Alpha does not count towards the range. With blue spanning 10 to 30 and green 5 to
            // 12, the range is 20 unless red spans more.
            for (int ch = 0; ch < 3; ++ch) {
                uint32_t lo = 255, hi = 0;
                for (int p = 0; p < 16; ++p) {
                    lo = std::min<uint32_t>(lo, b.bgra[4 * p + ch]);
                    hi = std::max<uint32_t>(hi, b.bgra[4 * p + ch]);
                }
                // Relies on the value-initialised block, whose range starts at 0.
                b.range = std::max(b.range, hi - lo);
            }
            blocks.push_back(b);
        }
    return blocks;
}

// One complete set of kernels for a feature mask. Mask 0 serves as the portable set throughout
// this benchmark.
struct Kernel_Table {
    Cluster_Kernel_Entry entry[157] = {};
    explicit Kernel_Table(uint32_t mask) { install_cluster_fit_kernels(entry, mask); }
};

// Mpix/s of the cluster fit over the blocks that take it at this quality.
double fit_speed(const std::vector<Block>& blocks, int quality, const Kernel_Table& kernels,
                 double min_seconds, uint64_t* fitted) {
    uint64_t count = 0;
    // This condition must agree with the skip in the timed loop below, or the speed would count
    // pixels that were never fitted. A range of exactly 14 is left out at quality 2.
    for (const Block& b : blocks) count += quality == 3 || b.range > 14;
    *fitted = count;
    uint8_t out[8];
    // The volatile sink makes each result observable, so the compiler cannot drop the fits as
    // unused work.
    volatile uint8_t sink = 0;
    const double seconds = bench::best_seconds(
        [&] {
            for (const Block& b : blocks) {
                if (quality == 2 && b.range <= 14) continue;
                cluster_fit_colour_block(out, b.bgra, b.bgra + 1, b.bgra + 2, 16, 16, 16, kernels.entry);
                sink = sink + out[0];
            }
        },
        min_seconds);
    // Counts 16 pixels for each fitted block only: 1000 blocks in 1 ms are 16 Mpix/s.
    return double(count) * 16.0 / seconds / 1e6;
}

// Mpix/s of whole DXT1 frames in one band with the kernels of the mask.
double frame_speed(const std::vector<bench::Image>& images, uint8_t quality, uint32_t mask, double min_seconds) {
    // Time and pixels are summed over the images before dividing, so slow images weigh in fully: 1
    // Mpix in 0.1 s and another in 0.3 s give 5 Mpix/s, not the 6.67 that averaging the two speeds
    // would.
    double seconds = 0, pixels = 0;
    for (const bench::Image& image : images) {
        const uint16_t w = uint16_t(image.width), h = uint16_t(image.height);
        std::vector<uint8_t> texture(get_encoded_texture_size(w, h, DXTENC_DXT1, PAD_REPLICATE));
        const uint8_t* planes[4] = {image.bgra.data(), nullptr, nullptr, nullptr};
        const int64_t strides[4] = {int64_t(image.width) * 4, 0, 0, 0};
        DxtEnc enc = {};
        // One failed set-up makes the result 0 for the whole set of images.
        if (init_dxt_encoder(&enc, w, h, DXTENC_DXT1, quality, 0, PIX_FMT_BGRA8, PAD_REPLICATE, 1, mask) != 0)
            return 0;
        seconds += bench::best_seconds([&] { dxt_encode_frame(&enc, texture.data(), planes, strides); },
                                       min_seconds);
        pixels += double(w) * h;
    }
    return pixels / seconds / 1e6;
}

// The inputs of the set-up stages of one block, from the portable kernels.
struct Stage_Block {
    Colour_Set_Colours colours;
    alignas(16) uint8_t bgra[64];
    alignas(32) float weights[16];
    alignas(16) float axis[4];
    Ordered_Weighted_Colours ordered;
    Cluster_Fit_Best best;
    uint8_t indices[16];
    uint32_t n;
};

// Prepares the input of each stage ahead of the timing, so that a stage can be run alone. The
// output may be shorter than the input, as blocks of a single colour are left out.
std::vector<Stage_Block> stage_blocks(const std::vector<Block>& blocks, const Kernel_Table& portable) {
    std::vector<Stage_Block> out;
    for (const Block& b : blocks) {
        Stage_Block s{};
        std::memcpy(s.bgra, b.bgra, 64);
        Colour_Set_Map map;
        uint64_t n;
        // Yields the distinct colours, their number n, and a map holding the pixel count of each
        // colour and the colour of each pixel.
        cluster_kernel<Collect_Block_Colours_Fn>(portable.entry, CF_SLOT_COLLECT_BLOCK_COLOURS)(
            s.colours.colour, &n, map.map, b.bgra, nullptr, nullptr, 16, 0, 0);
        s.n = uint32_t(n);
        // The code below reads two colours as endpoints, and the report reads the second
        // projection, so a block needs at least two.
        if (s.n < 2) continue;
        // The table starts at a count of one pixel, hence the minus 1; a colour that covers three
        // pixels takes entry 2.
        for (uint32_t k = 0; k < s.n; ++k) s.weights[k] = Cluster_Fit_Weight_Table[map.count[k] - 1];
        // There is a separate kernel for each colour count, found by adding n to the base slot.
        cluster_kernel<Principal_Axis_Fn>(portable.entry, CF_SLOT_PRINCIPAL_AXIS_BASE + s.n)(s.axis, s.colours.colour,
                                                                                        s.weights);
        for (uint32_t k = 0; k < s.n; ++k) {
            const Colour4& c = s.colours.colour[k];
            // Channels are stored already multiplied by the weight, with the weight itself in the
            // fourth lane: red 0.5 at weight 2 is stored as 1.0. Sixteen distinct colours cover
            // one pixel each, so they all take weight 1. The colours stay in collection order here
            // and are not sorted along the axis.
            const float w = s.n == 16 ? 1.0f : s.weights[k];
            s.ordered.colour[k] = {w * c.r, w * c.g, w * c.b, w};
        }
        // The endpoints are simply the first two colours, not the result of a fit; they only give
        // the block writer something to write.
        s.best.start = s.colours.colour[0];
        s.best.end = s.colours.colour[1];
        // DXT1 indices have two bits, so the colour numbers are cut to 0 to 3; colour 5 becomes
        // index 1.
        for (int p = 0; p < 16; ++p) s.indices[p] = uint8_t(map.map[p] & 3);
        out.push_back(s);
    }
    return out;
}

// ns per block of one stage with the kernels of a table.
template <class Run>
double stage_ns(const std::vector<Stage_Block>& blocks, double min_seconds, Run run) {
    const double seconds = bench::best_seconds(
        [&] {
            for (const Stage_Block& s : blocks) run(s);
        },
        min_seconds);
    return seconds / double(blocks.size()) * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    const double min_seconds = quick ? 0.02 : 0.3;
    std::vector<bench::Image> images = bench::load_images();
    if (quick) images.resize(1);
    std::vector<Block> blocks;
    for (const bench::Image& image : images) {
        const std::vector<Block> b = image_blocks(image);
        blocks.insert(blocks.end(), b.begin(), b.end());
    }

    const uint32_t features = cpu_features();
    const Kernel_Table portable(0);
    // Bit 0x08 is set whatever the processor reports, while the other bits are kept only where it
    // reports them.
    const Kernel_Table vector_q2(0x08 | (features & 0xE0));
    const Kernel_Table vector_q3(0x08 | (features & 0x60));  // AVX2 cleared at quality 3
    std::printf("Cluster fit of DXT1 colour blocks, one core, %zu blocks of %zu image(s); features 0x%02X\n",
                blocks.size(), images.size(), features);
    // Portable and vector runs alternate, the best of each kept, so that a
    // busy machine slows both alike.
    const int rounds = quick ? 1 : 3;
    for (uint8_t quality : {2, 3}) {
        double p = 0, v = 0;
        for (int r = 0; r < rounds; ++r) {
            // These are speeds, so the best round is the largest, whereas for times it would be
            // the smallest.
            p = std::max(p, frame_speed(images, quality, 0, min_seconds));
            v = std::max(v, frame_speed(images, quality, SIMD_ALL, min_seconds));
        }
        std::printf("  DXT1 frames, quality %d:      portable %7.2f Mpix/s, vector %7.2f Mpix/s (x%.2f)\n",
                    quality, p, v, v / p);
    }
    for (int quality : {2, 3}) {
        uint64_t fitted = 0;
        double p = 0, v = 0;
        for (int r = 0; r < rounds; ++r) {
            p = std::max(p, fit_speed(blocks, quality, portable, min_seconds, &fitted));
            // The fitted count depends on the blocks and the quality alone, so both calls store
            // the same number.
            v = std::max(v, fit_speed(blocks, quality, quality == 2 ? vector_q2 : vector_q3, min_seconds, &fitted));
        }
        std::printf("  cluster fit, quality %d (%llu blocks): portable %7.2f Mpix/s, vector %7.2f Mpix/s (x%.2f)\n",
                    quality, (unsigned long long)fitted, p, v, v / p);
    }

    // Built once with the portable kernels, so both columns of the report work on identical
    // inputs.
    const std::vector<Stage_Block> stages = stage_blocks(blocks, portable);
    std::printf("Set-up stages, ns per block (%zu blocks of 2 to 16 colours): portable / vector\n", stages.size());
    // Runs one stage over the same blocks with either table. The vector column uses the quality 2
    // table, which has the wider mask of the two.
    const auto report = [&](const char* stage, auto run) {
        const double p = stage_ns(stages, min_seconds, [&](const Stage_Block& s) { run(portable, s); });
        const double v = stage_ns(stages, min_seconds, [&](const Stage_Block& s) { run(vector_q2, s); });
        std::printf("  %-22s %7.1f / %7.1f\n", stage, p, v);
    };
    volatile float sink = 0;
    report("colour collection", [&](const Kernel_Table& t, const Stage_Block& s) {
        Colour_Set_Colours colours;
        Colour_Set_Map map;
        uint64_t n;
        cluster_kernel<Collect_Block_Colours_Fn>(t.entry, CF_SLOT_COLLECT_BLOCK_COLOURS)(
            colours.colour, &n, map.map, s.bgra, nullptr, nullptr, 16, 0, 0);
        // Reading one value of the output is enough to keep the kernel call alive; the other
        // stages do the same.
        sink = sink + float(n);
    });
    report("principal axis", [&](const Kernel_Table& t, const Stage_Block& s) {
        alignas(16) float axis[4];
        cluster_kernel<Principal_Axis_Fn>(t.entry, CF_SLOT_PRINCIPAL_AXIS_BASE + s.n)(axis, s.colours.colour, s.weights);
        sink = sink + axis[0];
    });
    report("projection", [&](const Kernel_Table& t, const Stage_Block& s) {
        alignas(32) float projections[16];
        cluster_kernel<Project_On_Axis_Fn>(t.entry, CF_SLOT_PROJECT_BASE + s.n)(projections, s.colours.colour, s.axis);
        // Element 1 is always filled, because blocks of fewer than two colours were left out.
        sink = sink + projections[1];
    });
    report("range sums", [&](const Kernel_Table& t, const Stage_Block& s) {
        Cluster_Range_Sums sums;
        cluster_kernel<Cluster_Sums_Fn>(t.entry, CF_SLOT_CLUSTER_SUMS_BASE + s.n)(s.ordered.colour, &sums);
        sink = sink + sums.f[12];
    });
    report("block writer", [&](const Kernel_Table& t, const Stage_Block& s) {
        uint8_t block[8];
        cluster_kernel<Write_DXT1_Float_Endpoints_Fn>(t.entry, CF_SLOT_WRITE_FLOAT_ENDPOINTS)(&s.best.start,
                                                                                           s.indices, block);
        // Byte 4 is the first index byte, after the two 16-bit endpoints.
        sink = sink + block[4];
    });
    return 0;
}
