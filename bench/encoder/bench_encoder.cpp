// Throughput of the texture encoder at the Fast quality (portable and best
// vector kernels, one thread and all cores), band scaling, frame copies
// against memcpy, and the quality of every codec on every test image.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "dxt_enc.h"
#include "frame_copy.h"
#include "processor_count.h"
#include "texture_decoders.h"

namespace {

struct Codec {
    uint32_t code;
    const char* name;
    bool alpha_source;  // measured on the image with alpha
};

// The codecs of the throughput table, in printing order; the flag picks which of its two frames a
// codec encodes.
const Codec codecs[] = {
    {DXTENC_DXT1, "DXT1", false},
    {DXTENC_DXT5, "DXT5", true},
    {DXTENC_RGTC1_FROM_LUMA, "RGTC1 luma", false},
    {DXTENC_RGTC1_FROM_ALPHA, "RGTC1 alpha", true},
    {DXTENC_YCOCG_DXT5, "YCoCg-DXT5", false},
    {DXTENC_YCOCG_DXT5_ALPHA, "YCoCg-DXT5+A", true},
};

// Ties an encoder to one frame and its output buffer, at quality 1. The frame is not copied:
// planes points into it, so it must outlive this object.
struct Encoder {
    DxtEnc enc = {};
    std::vector<uint8_t> out;
    const uint8_t* planes[4] = {};
    int64_t strides[4] = {};

    Encoder(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, uint32_t codec, uint32_t threads,
            uint32_t mask) {
        // Width and height are narrowed to 16 bits, so neither may exceed 65535.
        if (init_dxt_encoder(&enc, uint16_t(w), uint16_t(h), codec, 1, 0, PIX_FMT_BGRA8, PAD_REPLICATE, threads,
                             mask) != 0)
            throw std::runtime_error("set-up failed");
        out.resize(get_encoded_texture_size(uint16_t(w), uint16_t(h), codec, PAD_REPLICATE));
        planes[0] = frame.data();
        strides[0] = int64_t(w) * 4;
    }
    // Can be repeated at will: each run encodes the same frame over the same output.
    void run() { dxt_encode_frame(&enc, out.data(), planes, strides); }
};

double mpix_per_second(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, uint32_t codec, uint32_t threads,
                       uint32_t mask, double seconds) {
    Encoder e(frame, w, h, codec, threads, mask);
    // One frame is encoded before the clock starts, so that first-use costs such as cold caches
    // stay out of the timing.
    e.run();
    return double(w) * h / bench::best_seconds([&] { e.run(); }, seconds) / 1e6;
}

// Encodes the image once, decodes the result and compares it on the channels the codec carries.
// With alpha set, only the alpha is scored, so DXT5 can be measured once for colour and once for
// alpha.
double codec_psnr(const bench::Image& image, uint32_t codec, bool alpha) {
    Encoder e(image.bgra, image.width, image.height, codec, 1, SIMD_ALL);
    e.run();
    const size_t pixels = size_t(image.width) * image.height;
    std::vector<uint8_t> source = bgra_to_rgba(image.bgra.data(), pixels);
    // The third test relies on the numeric order of the codec codes: both RGTC1 codes must be no
    // greater than DXTENC_RGTC1_FROM_ALPHA, and the YCoCg ones above it.
    Reference_Texture kind = codec == DXTENC_DXT1 ? REFERENCE_DXT1
                             : codec == DXTENC_DXT5 ? REFERENCE_DXT5
                             : codec <= DXTENC_RGTC1_FROM_ALPHA ? REFERENCE_RGTC1
                                                                : REFERENCE_YCOCG_DXT5;
    const uint8_t* texture = e.out.data();
    std::vector<int> channels = {0, 1, 2};
    // The luma codec comes here even without the alpha flag, since it too encodes a single
    // channel.
    if (alpha || codec == DXTENC_RGTC1_FROM_ALPHA || codec == DXTENC_RGTC1_FROM_LUMA) {
        if (codec == DXTENC_YCOCG_DXT5_ALPHA) {
            // The alpha texture follows the colour texture, which takes 16 bytes per block: a
            // 10x10 image has 3 x 3 blocks, so the alpha starts at byte 144.
            texture += size_t((image.width + 3) / 4) * ((image.height + 3) / 4) * 16;
            kind = REFERENCE_RGTC1;
        }
        for (size_t i = 0; i < pixels; ++i) {
            const uint8_t* s = &source[4 * i];
            // Luma is taken as the plain mean of the channels, rounded down: 10, 20 and 40 give
            // 23.
            const uint8_t v = codec == DXTENC_RGTC1_FROM_LUMA ? uint8_t((s[0] + s[1] + s[2]) / 3) : s[3];
            // The expected value goes into both channel 0 and channel 3, so the one comparison
            // below works for RGTC1, compared in channel 0, and for DXT5, compared in channel 3.
            source[4 * i] = v;
            source[4 * i + 3] = v;
        }
        channels = {kind == REFERENCE_DXT5 ? 3 : 0};
    }
    const std::vector<uint8_t> decoded = decode_texture(kind, texture, image.width, image.height);
    return psnr(decoded.data(), source.data(), pixels, channels);
}

void print_throughput(const std::vector<bench::Image>& images, bool quick) {
    // An unknown count of 0 is treated as one core. The figure is only printed; the runs
    // themselves pass 0 threads and leave the choice to the encoder.
    const uint32_t cores = available_processor_count() ? available_processor_count() : 1;
    const double t = quick ? 0.05 : 0.4;
    std::printf("Fast quality, Mpix/s (portable | vector), 1 thread and %u threads\n", cores);
    std::printf("(alpha codecs on astronaut with the alpha of logo_alpha)\n");
    std::printf("%-13s %-10s %9s %9s %9s %9s\n", "codec", "frame", "port 1T", "vec 1T", "port all", "vec all");
    for (const auto& [w, h] : {std::pair{1920u, 1080u}, std::pair{3840u, 2160u}}) {
        // Quick mode keeps only the 1920x1080 frame.
        if (quick && w > 1920) continue;
        // Alpha codecs run on the photograph with the logo's alpha, so that
        // both halves of every block carry detail.
        const std::vector<uint8_t> photo = bench::tile(images[0], w, h);
        std::vector<uint8_t> alpha = photo;
        // Depends on the order of the loaded images: a photograph first and the logo with alpha
        // fifth.
        const std::vector<uint8_t> logo = bench::tile(images[4], w, h);
        // Starts at byte 3 and steps by 4, so only the alpha bytes are replaced. Both frames are
        // tiled to the same size, which keeps the index in range.
        for (size_t i = 3; i < alpha.size(); i += 4) alpha[i] = logo[i];
        for (const Codec& c : codecs) {
            const auto& frame = c.alpha_source ? alpha : photo;
            // The four figures are one thread and then all, each with mask 0 for the portable
            // kernels followed by the vector ones.
            std::printf("%-13s %4ux%-5u %9.1f %9.1f %9.1f %9.1f\n", c.name, w, h,
                        mpix_per_second(frame, w, h, c.code, 1, 0, t), mpix_per_second(frame, w, h, c.code, 1, SIMD_ALL, t),
                        mpix_per_second(frame, w, h, c.code, 0, 0, t),
                        mpix_per_second(frame, w, h, c.code, 0, SIMD_ALL, t));
        }
    }
}

void print_scaling(const std::vector<bench::Image>& images, bool quick) {
    const uint32_t w = 3840, h = 2160;
    const std::vector<uint8_t> frame = bench::tile(images[0], w, h);
    const double t = quick ? 0.05 : 0.4;
    std::printf("\nBand scaling, vector kernels, 3840x2160 (speed-up over 1 band)\n");
    for (uint32_t codec : {uint32_t(DXTENC_DXT1), uint32_t(DXTENC_YCOCG_DXT5)}) {
        // The one-band speed is measured afresh for each codec and divides the figures after it:
        // 30 Mpix/s against 10 prints as 3.00x.
        const double one = mpix_per_second(frame, w, h, codec, 1, SIMD_ALL, t);
        std::printf("%-11s", codec == DXTENC_DXT1 ? "DXT1" : "YCoCg-DXT5");
        for (uint32_t bands : {2u, 4u, 8u, 15u})
            std::printf("  %2u: %4.2fx", bands, mpix_per_second(frame, w, h, codec, bands, SIMD_ALL, t) / one);
        std::printf("\n");
    }
}

void print_copies(bool quick) {
    const size_t size = quick ? size_t(16) << 20 : size_t(64) << 20;
    uint8_t *src = nullptr, *dst = nullptr;
    // The source has 64 spare bytes because the unaligned copy starts 4 bytes in and reads that
    // far past size. A nonzero result means the allocation failed.
    if (aligned_buffer_alloc(&src, 0, int64_t(size) + 64) || aligned_buffer_alloc(&dst, 0, int64_t(size)))
        throw std::runtime_error("no memory for the copy benchmark");
    // Writing both buffers first makes the system supply their pages now; otherwise the first
    // timed copy, the memcpy reference, would pay for the page faults.
    std::memset(src, 1, size + 64);
    std::memset(dst, 2, size);
    const auto gbps = [&](auto&& copy) {
        // Decimal gigabytes, though the size is in MiB: 64 MiB in 10 ms is 6.71 GB/s.
        return double(size) / bench::best_seconds(copy, quick ? 0.1 : 0.5, 5) / 1e9;
    };
    const double reference = gbps([&] { std::memcpy(dst, src, size); });
    Frame_Copy_Functions fc;
    init_frame_copy(&fc, 0xA8);
    const double aligned = gbps([&] { copy_frame_buffer(&fc, dst, src, size); });
    // Only the source is shifted, by 4 bytes; the destination stays aligned.
    const double unaligned = gbps([&] { copy_frame_buffer(&fc, dst, src + 4, size); });
    std::printf("\nFrame copies of %zu MiB: memcpy %.2f GB/s, aligned source %.2f GB/s (%.0f%%), unaligned %.2f GB/s (%.0f%%)\n",
                size >> 20, reference, aligned, 100 * aligned / reference, unaligned, 100 * unaligned / reference);
    aligned_buffer_free(&src);
    aligned_buffer_free(&dst);
}

void print_quality(const std::vector<bench::Image>& images) {
    std::printf("\nPSNR in dB (RGB; the encoded channel for RGTC1 and the alpha of DXT5 / Hap Q Alpha)\n");
    std::printf("%-16s", "codec");
    for (const auto& image : images) std::printf(" %10s", image.name.c_str());
    std::printf(" %10s\n", "photo mean");
    // DXT5 has two rows under the same code, told apart by the alpha flag.
    struct Row {
        uint32_t codec;
        bool alpha;
        const char* name;
    } rows[] = {{DXTENC_DXT1, false, "DXT1"},           {DXTENC_DXT5, false, "DXT5 colour"},
                {DXTENC_DXT5, true, "DXT5 alpha"},      {DXTENC_RGTC1_FROM_LUMA, false, "RGTC1 luma"},
                {DXTENC_RGTC1_FROM_ALPHA, true, "RGTC1 alpha"}, {DXTENC_YCOCG_DXT5, false, "YCoCg-DXT5"},
                {DXTENC_YCOCG_DXT5_ALPHA, true, "HapQA alpha"}};
    for (const Row& r : rows) {
        std::printf("%-16s", r.name);
        double photo = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            const double q = codec_psnr(images[i], r.codec, r.alpha);
            // The first three images are taken to be the photographs, so the order in which they
            // are loaded matters here as well.
            if (i < 3) photo += q / 3;
            std::printf(" %10.3f", q);
        }
        std::printf(" %10.3f\n", photo);
    }
    // Single-channel blocks of the green channel (green moved to alpha).
    double green = 0;
    for (size_t i = 0; i < 3; ++i) {
        // Works on a copy, as the alpha is overwritten. Both the encoder and codec_psnr then read
        // green where they expect alpha, so the score is that of the green channel.
        bench::Image g = images[i];
        for (size_t p = 0; p < g.bgra.size(); p += 4) g.bgra[p + 3] = g.bgra[p + 1];
        green += codec_psnr(g, DXTENC_RGTC1_FROM_ALPHA, true) / 3;
    }
    std::printf("%-16s mean over the photographs %.3f\n", "RGTC1 of green", green);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = bench::quick_mode(argc, argv);
    const std::vector<bench::Image> images = bench::load_images();
    print_throughput(images, quick);
    print_scaling(images, quick);
    print_copies(quick);
    // Quick mode does not shorten this part: every codec row still runs on every image.
    print_quality(images);
    return 0;
}
