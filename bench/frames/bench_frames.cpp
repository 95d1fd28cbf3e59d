// Hap frame encode and decode throughput for a 3840x2160 DXT5 texture, beside
// plain snappy on the same bytes in the same run.
//
// There is no texture encoder in this library, so the blocks are made from a
// mosaic of the test photographs with a crude per-block fit: the alpha half
// holds the block's alpha range, the colour half the 5:6:5 colours of its
// darkest and brightest pixels and each pixel's brightness quantised to the
// four palette entries. Plain tiling of one image would repeat the same blocks
// every few kilobytes, which snappy turns into long matches no real frame
// has; so each tile of the mosaic is another photograph, mirrored or not, with
// its own brightness shift.
#include <snappy-c.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dispatch/dispatch.h"
#include "hap_codec.h"
#include "hap_frame.h"

namespace {

// Packs byte 2 (red) into the top five bits, green into the middle six and blue into the low five,
// dropping the low bits rather than rounding. For B, G, R = 255, 128, 8 the fields are 31, 32 and
// 1, so the result is 2048 + 1024 + 31 = 3103.
uint16_t to_565(const uint8_t* bgra) {
    return uint16_t(((bgra[2] >> 3) << 11) | ((bgra[1] >> 2) << 5) | (bgra[0] >> 3));
}

// Each 4x4 block becomes 16 bytes, stored row by row. Both divisions round down, so a remainder of
// width or height below 4 is left out; 3840x2160 gives 960 x 540 blocks, or 8,294,400 bytes.
std::vector<uint8_t> dxt5_like_blocks(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height) {
    const uint32_t columns = width / 4, rows = height / 4;
    std::vector<uint8_t> blocks(size_t(columns) * rows * 16);
    for (uint32_t by = 0; by < rows; ++by)
        for (uint32_t bx = 0; bx < columns; ++bx) {
            const uint8_t* px[16];
            int luma[16], lo = 0, hi = 0;
            uint8_t alpha_lo = 255, alpha_hi = 0;
            for (int i = 0; i < 16; ++i) {
                px[i] = &bgra[((size_t(by) * 4 + i / 4) * width + bx * 4 + i % 4) * 4];
                // The weights sum to 8 and are not divided out, as the values are only compared
                // and scaled against their own range.
                luma[i] = 2 * px[i][2] + 5 * px[i][1] + px[i][0];
                // Strict comparisons keep the first pixel on a tie, so a flat block ends with lo =
                // hi = 0.
                if (luma[i] < luma[lo]) lo = i;
                if (luma[i] > luma[hi]) hi = i;
                alpha_lo = std::min(alpha_lo, px[i][3]);
                alpha_hi = std::max(alpha_hi, px[i][3]);
            }
            uint8_t* b = &blocks[(size_t(by) * columns + bx) * 16];
            b[0] = alpha_hi;
            b[1] = alpha_lo;  // indices 0: every pixel takes the largest alpha
            std::memset(b + 2, 0, 6);
            // The brightest pixel can still have the smaller 5:6:5 number, as red sits in the top
            // bits. DXT5 reads its colour half with four palette entries whatever the order of the
            // endpoints, so no swap is needed.
            const uint16_t c0 = to_565(px[hi]), c1 = to_565(px[lo]);
            b[8] = uint8_t(c0);
            b[9] = uint8_t(c0 >> 8);
            b[10] = uint8_t(c1);
            b[11] = uint8_t(c1 >> 8);
            uint32_t indices = 0;
            const int range = luma[hi] - luma[lo];
            // Index 0 is c0 and 1 is c1; 2 lies a third of the way from c0 to c1, and 3 two
            // thirds.
            static const uint32_t palette_order[4] = {1, 3, 2, 0};  // dark to bright
            for (int i = 0; i < 16; ++i) {
                // Rounds to the nearest of four levels: with a range of 300, a pixel 100 above the
                // darkest gives (300 + 150) / 300 = 1, hence index 3. A flat block would divide by
                // zero, so it takes level 3, index 0.
                const int level = range ? ((luma[i] - luma[lo]) * 3 + range / 2) / range : 3;
                indices |= palette_order[level] << (2 * i);
            }
            std::memcpy(b + 12, &indices, 4);
        }
    return blocks;
}

std::vector<uint8_t> mosaic(const std::vector<bench::Image>& photos, uint32_t width, uint32_t height) {
    std::vector<uint8_t> out(size_t(width) * height * 4);
    const uint32_t tile = 400;  // fits inside every photograph
    const uint32_t tiles_across = (width + tile - 1) / tile;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t k = (y / tile) * tiles_across + x / tile;
            const bench::Image& p = photos[k % photos.size()];
            // With three photographs, tiles 0 to 2 are plain, 3 to 5 mirrored, and so on;
            // mirroring turns column 0 into 399.
            const uint32_t u = (k / photos.size()) % 2 ? tile - 1 - x % tile : x % tile;
            const uint32_t v = y % tile;
            // 13 and 25 share no factor, so 25 tiles in a row take 25 different shifts from -12 to
            // 12. Photograph, mirroring and shift together repeat only after 150 tiles, more than
            // the 10 x 6 of this mosaic.
            const int shift = int(k * 13 % 25) - 12;
            const uint8_t* src = &p.bgra[(size_t(v) * p.width + u) * 4];
            uint8_t* dst = &out[(size_t(y) * width + x) * 4];
            // Without the clamp, 250 + 12 would wrap to 6 instead of stopping at 255.
            for (int c = 0; c < 3; ++c) dst[c] = uint8_t(std::clamp(src[c] + shift, 0, 255));
            dst[3] = src[3];
        }
    return out;
}

double gbps(size_t bytes, double seconds) { return double(bytes) / seconds / 1e9; }

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    const double min_seconds = quick ? 0.05 : 0.5;
    const int min_runs = quick ? 2 : 5;
    // Repeats f until both limits are met and keeps the fastest run, so whatever is timed must be
    // able to run again on the same buffers.
    const auto time = [&](auto&& f) { return bench::best_seconds(f, min_seconds, min_runs); };

    const uint32_t width = 3840, height = 2160;
    const std::vector<bench::Image> photos = {bench::load_image("astronaut_512x512.bgra"),
                                              bench::load_image("coffee_600x400.bgra"),
                                              bench::load_image("chelsea_451x300.bgra")};
    const std::vector<uint8_t> texture = dxt5_like_blocks(mosaic(photos, width, height), width, height);
    const size_t length = texture.size();
    std::printf("bench_frames%s: %ux%u DXT5 texture, %zu bytes, blocks fitted crudely from a mosaic of the\n"
                "test photographs (400-pixel tiles, mirrored and brightness-shifted in turn)\n",
                quick ? " (quick)" : "", width, height, length);
    std::printf("dispatch pool: %zu workers besides the caller\n\n", dispatch_pool_worker_count());

    // Plain snappy over the whole texture.
    std::vector<uint8_t> packed(snappy_max_compressed_length(length));
    size_t packed_size = 0;
    const double snappy_c = time([&] {
        // snappy_compress reads the buffer's capacity here and replaces it with the compressed
        // length. Without this reset the second run would offer only the first run's length and be
        // refused as too small.
        packed_size = packed.size();
        snappy_compress(reinterpret_cast<const char*>(texture.data()), length, reinterpret_cast<char*>(packed.data()),
                        &packed_size);
    });
    std::vector<uint8_t> unpacked(length);
    const double snappy_u = time([&] {
        size_t n = length;
        snappy_uncompress(reinterpret_cast<const char*>(packed.data()), packed_size,
                          reinterpret_cast<char*>(unpacked.data()), &n);
    });
    std::printf("plain snappy, one stream:  compress %.2f GB/s, uncompress %.2f GB/s, ratio %.3f\n\n",
                gbps(length, snappy_c), gbps(length, snappy_u), double(packed_size) / length);

    std::printf("%-7s %-9s %-9s %-9s %-9s %-9s %-9s %-9s %-7s\n", "chunks", "snappy-c", "hap-enc", "enc/snap",
                "snappy-u", "hap-dec", "snappy-up", "hap-dec-p", "ratio");
    double parallel_1 = 0, parallel_64 = 0;
    for (uint32_t chunks : {1u, 8u, 64u}) {
        // Plain snappy over the same chunks, one after another.
        const size_t chunk = length / chunks;
        std::vector<std::vector<uint8_t>> chunk_packed(chunks,
                                                       std::vector<uint8_t>(snappy_max_compressed_length(chunk)));
        std::vector<size_t> chunk_sizes(chunks);
        const double plain_c = time([&] {
            for (uint32_t c = 0; c < chunks; ++c) {
                chunk_sizes[c] = chunk_packed[c].size();
                snappy_compress(reinterpret_cast<const char*>(texture.data() + c * chunk), chunk,
                                reinterpret_cast<char*>(chunk_packed[c].data()), &chunk_sizes[c]);
            }
        });
        const double plain_u = time([&] {
            for (uint32_t c = 0; c < chunks; ++c) {
                size_t n = chunk;
                snappy_uncompress(reinterpret_cast<const char*>(chunk_packed[c].data()), chunk_sizes[c],
                                  reinterpret_cast<char*>(unpacked.data() + c * chunk), &n);
            }
        });

        const double plain_u_parallel = time([&] {
            // dispatch_apply returns only when every chunk is done, so the timing covers the whole
            // texture. The chunks need no lock: each writes its own range of unpacked and has its
            // own n.
            dispatch_apply(chunks, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), [&](size_t c) {
                size_t n = chunk;
                snappy_uncompress(reinterpret_cast<const char*>(chunk_packed[c].data()), chunk_sizes[c],
                                  reinterpret_cast<char*>(unpacked.data() + c * chunk), &n);
            });
        });

        HAP_Frame frame;
        init_hap_frame(&frame, width, height, HAP_Codec_HAPA, chunks);
        DXT_Frame dxt;
        set_dxt_frame_from_memory(&dxt, const_cast<uint8_t*>(texture.data()), width, height, DXT_Codec_DXT5);
        const double encode = time([&] { encode_hap_frame_from_dxt_frames(&frame, &dxt, nullptr, chunks, 1); });
        const double ratio = double(frame.used_length) / length;

        HAP_Frame read;
        set_hap_frame_from_memory(&read, width, height, frame.data, uint32_t(frame.used_length));
        DXT_Frame target;
        init_dxt_frame(&target, width, height, DXT_Codec_DXT5);
        const double serial = time([&] { decode_hap_frame_texture(&read, &target, 0); });
        const double parallel = time([&] { decode_hap_frame_texture_parallel(&read, &target, 0); });
        // Snappy is lossless, so the blocks must come back byte for byte. The check stands outside
        // the timed calls.
        if (std::memcmp(target.data, texture.data(), length) != 0) {
            std::printf("decoded texture differs from the source\n");
            return 1;
        }
        if (chunks == 1) parallel_1 = parallel;
        if (chunks == 64) parallel_64 = parallel;
        // The enc/snap column divides times, not rates: 2.0 ms for plain snappy and 2.5 ms for Hap
        // give 0.8, and 1 means equal speed.
        std::printf("%-7u %-9.2f %-9.2f %-9.3f %-9.2f %-9.2f %-9.2f %-9.2f %-7.3f\n", chunks, gbps(length, plain_c),
                    gbps(length, encode), plain_c / encode, gbps(length, plain_u), gbps(length, serial),
                    gbps(length, plain_u_parallel), gbps(length, parallel), ratio);
        free_dxt_frame(&target);
        free_hap_frame(&frame);
    }
    std::printf("\nGB/s of texture bytes, one thread unless marked p (chunks on the dispatch pool);\n"
                "snappy-* = plain snappy on the same chunks; enc/snap = Hap encoding over plain snappy\n");
    // Both times come from the loop above, so its list must keep 1 and 64.
    std::printf("parallel decode, 64 chunks over 1 chunk: %.1fx\n", parallel_1 / parallel_64);
    return 0;
}
