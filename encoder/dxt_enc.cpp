// Encoder set-up: the context's fields, its row bands and its kernel slots.
#include "dxt_enc.h"

#include <cstdio>

#include "bc7_block_encoders.h"
#include "block_fetchers.h"
#include "cluster_fit_block_encoders.h"
#include "cpu_features.h"
#include "dxt1_fast_path.h"
#include "dxt_block_encoders.h"
#include "edge_padding.h"
#include "processor_count.h"
#include "single_channel_encoder.h"
#include "ycocg_encoder.h"

namespace {

// Prepares an encoder context and computes the buffer sizes that go with it. Set-up stores the
// parameters, reduces the requested instruction sets to those of the processor, splits the image
// into row bands, checks format, codec and size, and then fills the kernel slots the codec needs.
// The install helpers put the portable form in a slot first and then overwrite it with vector
// forms the mask allows, so the order of their calls decides which form runs. The size queries
// share the block-count functions, so padding is counted alike in those that take a pad mode.
constexpr uint8_t bytes_per_block_for_size[7] = {8, 16, 8, 8, 16, 24, 16};

// The caller's mask less the instruction sets this processor lacks.
uint32_t usable_simd_mask(uint32_t mask) {
    // Only the AVX, FMA3 and AVX2 bits are checked against the processor; other bits pass as the
    // caller gave them. The masks are combined directly, so both must use the same bit positions.
    return (mask & ~uint32_t(SIMD_AVX | SIMD_FMA3 | SIMD_AVX2)) | (mask & cpu_features());
}

// Falls back from available to physical processors and then to 1, so the result is never 0.
uint32_t system_thread_count() {
    uint32_t t = available_processor_count();
    if (t == 0) t = physical_processor_count();
    return t == 0 ? 1 : t;
}

}  // namespace

// Divides the image into bands of whole 4-pixel block rows. Height 70 with 3 threads and
// unit_shift 5 has 17 block rows: the bands get 24, 24 and 22 rows and start at 0, 24 and 48.
void compute_row_bands(uint16_t height, uint32_t max_threads, uint32_t unit_shift,
                       uint16_t* band_count, uint16_t* first_row, uint16_t* row_count) {
    const uint32_t n = max_threads < DXTENC_MAX_BANDS ? max_threads : DXTENC_MAX_BANDS;
    if (n <= 1) {
        *band_count = 1;
        // With a single band, first_row and row_count are left unwritten, so a caller must test
        // band_count before reading them.
        return;
    }
    // The height in units of 1 << unit_shift rows, rounded up, limits the bands: 70 rows in units
    // of 32 allow 3.
    const uint32_t cap = (height >> unit_shift) + ((height & ((1u << unit_shift) - 1)) ? 1 : 0);
    if (n > cap) {
        *band_count = uint16_t(cap);
        if (cap < 2) return;
    } else {
        *band_count = uint16_t(n);
    }
    const uint32_t bands = *band_count, block_rows = height >> 2;
    const uint32_t q = block_rows / bands, r = block_rows % bands;
    uint32_t row = 0;
    for (uint32_t i = 0; i < bands; ++i) {
        // The first r bands take one extra block row, so band sizes differ by at most one block
        // row before the leftover rows are added.
        uint32_t rows = 4 * q + (i < r ? 4 : 0);
        // block_rows dropped the last height & 3 rows; the final band takes them, so the bands add
        // up to the full height.
        if (i == bands - 1) rows += height & 3;
        first_row[i] = uint16_t(row);
        row_count[i] = uint16_t(rows);
        row += rows;
    }
}

namespace {

// True only if all requested bits are set, so AVX without SIMD_VECTOR keeps the portable kernels.
bool has(uint32_t mask, uint32_t bits) { return (mask & bits) == bits; }

void install_edge_padder(Kernel_Slots& s, uint32_t pixel_format, uint32_t pad_mode) {
    using Fn = Edge_Padder_Fn;
    static constexpr Fn table[2][4] = {
        {pad_partial_block_replicate_pixfmt1, pad_partial_block_black_pixfmt1,
         pad_partial_block_zero_pixfmt1, pad_partial_block_replicate_pixfmt1},
        {pad_partial_block_replicate_pixfmt2, pad_partial_block_black_pixfmt2,
         pad_partial_block_zero_pixfmt2, pad_partial_block_replicate_pixfmt2},
    };
    // pixel_format must be 1 or 2, as it indexes the table directly; init_dxt_encoder rejects
    // other formats before this call. Pad modes of 4 and above use the zero column.
    install_kernel(s, SLOT_EDGE_PADDER, table[pixel_format - 1][pad_mode < 4 ? pad_mode : 2]);
}

void install_alpha_extractor(Kernel_Slots& s, uint32_t mask, uint32_t pixel_format, bool opaque) {
    // An opaque source needs neither the pixel format nor a vector form, so this choice ends the
    // function before the overrides below.
    if (opaque) {
        install_kernel(s, SLOT_EXTRACT_ALPHA, extract_opaque_alpha_block);
        return;
    }
    install_kernel(s, SLOT_EXTRACT_ALPHA,
                   pixel_format == PIX_FMT_BGRA8 ? extract_alpha_block_pixfmt1 : extract_alpha_block_pixfmt2);
    // The AVX form serves both pixel formats and replaces whichever portable form was installed
    // above.
    if (has(mask, SIMD_VECTOR | SIMD_AVX)) install_kernel(s, SLOT_EXTRACT_ALPHA, extract_alpha_block_avx);
}

void install_luma_extractor(Kernel_Slots& s, uint32_t mask, uint32_t pixel_format) {
    install_kernel(s, SLOT_EXTRACT_LUMA,
                   pixel_format == PIX_FMT_BGRA8 ? extract_luma_block_pixfmt1 : extract_luma_block_pixfmt2);
    // As with alpha, one AVX form replaces the portable choice for either pixel format.
    if (has(mask, SIMD_VECTOR | SIMD_AVX)) install_kernel(s, SLOT_EXTRACT_LUMA, extract_luma_block_avx);
}

void install_single_channel_fit(Kernel_Slots& s, uint32_t mask) {
    install_kernel(s, SLOT_ALPHA_INNER_MIN_MAX, get_alpha_inner_min_max);
    install_kernel(s, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices);
    if (has(mask, SIMD_VECTOR | SIMD_AVX)) {
        install_kernel(s, SLOT_ALPHA_INNER_MIN_MAX, get_alpha_inner_min_max_avx);
        install_kernel(s, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices_avx);
    }
    // Only the index fit has an AVX2 form; the min/max slot keeps its AVX or portable kernel.
    if (has(mask, SIMD_VECTOR | SIMD_AVX2)) install_kernel(s, SLOT_FIT_ALPHA_INDICES, fit_alpha_block_indices_avx2);
}

void install_ycocg_kernels(Kernel_Slots& s, uint32_t mask) {
    install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block);
    // The wider form is tested first and the else keeps AVX from replacing it.
    if (has(mask, SIMD_VECTOR | SIMD_AVX2)) install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx2);
    else if (has(mask, SIMD_VECTOR | SIMD_AVX)) install_kernel(s, SLOT_FETCH_YCOCG, fetch_ycocg_block_avx);
    install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block);
    install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block);
    if (has(mask, SIMD_VECTOR | SIMD_AVX)) {
        install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block_avx);
        install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block_avx);
    }
    // These forms use fused multiply-add as well, so AVX2 without FMA3 stays on the kernels chosen
    // above.
    if (has(mask, SIMD_VECTOR | SIMD_AVX2 | SIMD_FMA3)) {
        install_kernel(s, SLOT_ENCODE_YCOCG_Y, encode_ycocg_y_block_avx2_fma);
        install_kernel(s, SLOT_ENCODE_YCOCG_COCG, encode_ycocg_cocg_block_avx2_fma);
    }
}

// Slots 11 to 13 and the planar fetch of quality 1 (slot 9) or 2 (slot 10).
void install_dxt1_fast_path(Kernel_Slots& s, uint32_t mask, uint8_t quality) {
    const bool avx = has(mask, SIMD_VECTOR | SIMD_AVX);
    // The two qualities fetch into different slots, so just the one their encoder reads is filled.
    if (quality == 1)
        install_kernel(s, SLOT_FETCH_PLANAR_RGB_BASIC,
                       avx ? fetch_block_planar_rgb_basic_avx : fetch_block_planar_rgb_basic);
    else
        install_kernel(s, SLOT_FETCH_PLANAR_RGB, avx ? fetch_block_planar_rgb_avx : fetch_block_planar_rgb);
    install_kernel(s, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices);
    install_kernel(s, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints);
    install_kernel(s, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints);
    if (avx) {
        install_kernel(s, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices_avx);
        install_kernel(s, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints_avx);
        install_kernel(s, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints_avx);
    }
    // Refinement has no form for AVX2 alone; it moves up only when FMA3 is present too, in the
    // test after this one.
    if (has(mask, SIMD_VECTOR | SIMD_AVX2)) {
        install_kernel(s, SLOT_MATCH_DXT1_INDICES, match_dxt1_block_indices_avx2);
        install_kernel(s, SLOT_OPTIMIZE_DXT1_ENDPOINTS, optimize_dxt1_endpoints_avx2);
    }
    if (has(mask, SIMD_VECTOR | SIMD_AVX2 | SIMD_FMA3))
        install_kernel(s, SLOT_REFINE_DXT1_ENDPOINTS, refine_dxt1_endpoints_avx2_fma);
}

// Slot 157 (and the kernels it needs) of codecs 0 and 1.
int install_dxt_codec(Kernel_Slots& s, uint32_t codec, uint8_t quality, uint32_t mask,
                      uint32_t pixel_format, bool opaque) {
    // Rejects the quality before any codec kernel is installed. The result is 0 on success and 1
    // on failure, and init_dxt_encoder returns it unchanged.
    if (quality < 1 || quality > 3) {
        std::printf(codec == DXTENC_DXT1 ? "DxtEnc DXT1 Qualite inconnu : %d\n"
                                         : "DxtEnc DXT5 Qualite inconnu : %d\n",
                    quality);
        return 1;
    }
    // DXT1 has no alpha half, so the alpha extractor and fit slots are filled for DXT5 only.
    if (codec == DXTENC_DXT5) {
        install_alpha_extractor(s, mask, pixel_format, opaque);
        install_single_channel_fit(s, mask);
    }
    // Quality 2 also gets the fast-path kernels, although its block encoder is installed by the
    // cluster-fit call below.
    if (quality <= 2) install_dxt1_fast_path(s, mask, quality);
    if (quality == 1) {
        install_kernel(s, SLOT_BLOCK_ENCODER,
                       codec == DXTENC_DXT1 ? encode_dxt1_block_q1 : encode_dxt5_block_q1);
        return 0;
    }
    return install_cluster_fit_block_encoders(s, codec, quality, mask);
}

}  // namespace

int32_t init_dxt_encoder(DxtEnc* context, uint16_t width, uint16_t height, uint32_t codec,
                         uint8_t quality, uint8_t reserved, uint32_t pixel_format,
                         uint32_t pad_mode, uint32_t threads, uint32_t mask) {
    DxtEnc& c = *context;
    c.quality = quality;
    c.reserved = reserved;
    c.codec = codec;
    c.pixel_format = pixel_format;
    c.width = width;
    c.height = height;
    c.pad_mode = pad_mode;

    // Must come before the installs: they trust the mask, and a kernel for a missing instruction
    // set would fault when run.
    mask = usable_simd_mask(mask);
    // A thread count of 0 means one per processor. The shift of 5 measures the band limit in units
    // of 32 rows.
    compute_row_bands(height, threads != 0 ? threads : system_thread_count(), 5, &c.band_count,
                      c.band_first_row, c.band_row_count);
    // DXT1 and DXT5 at the Slow quality run no AVX2 kernel.
    if ((codec == DXTENC_DXT1 || codec == DXTENC_DXT5) && quality >= 3) mask &= ~uint32_t(SIMD_AVX2);

    // The padder and BC7 fetch tables are indexed with pixel_format - 1, so this test has to
    // precede them. A failure here or below returns 1 with the context already partly filled.
    if (pixel_format != PIX_FMT_BGRA8 && pixel_format != PIX_FMT_BGRA8_BOTTOM_UP) {
        std::printf("Pad invalid pix fmt : %d\n", int(pixel_format));
        return 1;
    }
    Kernel_Slots& s = c.slots;
    install_edge_padder(s, pixel_format, pad_mode);

    if (codec > DXTENC_BC7) {
        std::printf("DxtEnc codec inconnu : %u\n", codec);
        return 1;
    }
    // Texture offsets and sizes are 32-bit.
    if (get_encoded_texture_size_64(width, height, codec, pad_mode) > UINT32_MAX) {
        std::printf("DxtEnc texture too large : %u x %u\n", unsigned(width), unsigned(height));
        return 1;
    }

    // opaque_input is read but not set in this function, so the caller must set it before the
    // call.
    const bool opaque = c.opaque_input == 1;
    switch (codec) {
    case DXTENC_DXT1:
    case DXTENC_DXT5:
        return install_dxt_codec(s, codec, quality, mask, pixel_format, opaque);
    case DXTENC_RGTC1_FROM_LUMA:
        install_luma_extractor(s, mask, pixel_format);
        install_single_channel_fit(s, mask);
        install_kernel(s, SLOT_BLOCK_ENCODER, encode_rgtc1_block_from_luma);
        return 0;
    case DXTENC_RGTC1_FROM_ALPHA:
        install_alpha_extractor(s, mask, pixel_format, opaque);
        install_single_channel_fit(s, mask);
        install_kernel(s, SLOT_BLOCK_ENCODER, encode_rgtc1_block_from_alpha);
        return 0;
    case DXTENC_YCOCG_DXT5:
    case DXTENC_YCOCG_DXT5_ALPHA:
        install_ycocg_kernels(s, mask);
        install_kernel(s, SLOT_BLOCK_ENCODER, encode_ycocg_dxt5_block);
        // This variant stores alpha as an extra block, so it needs a second encoder along with the
        // alpha extractor and fit kernels.
        if (codec == DXTENC_YCOCG_DXT5_ALPHA) {
            install_alpha_extractor(s, mask, pixel_format, opaque);
            install_single_channel_fit(s, mask);
            install_kernel(s, SLOT_SECOND_BLOCK_ENCODER, encode_rgtc1_block_from_alpha);
        }
        return 0;
    default: {  // DXTENC_BC7
        static constexpr Fetch_BC7_Fn fetch[2][2] = {
            {fetch_bc7_block_pixfmt1, fetch_bc7_block_opaque_pixfmt1},
            {fetch_bc7_block_pixfmt2, fetch_bc7_block_opaque_pixfmt2},
        };
        // Row by pixel format, column by opacity; the format was limited to 1 or 2 above.
        install_kernel(s, SLOT_FETCH_BC7, fetch[pixel_format - 1][opaque ? 1 : 0]);
        return install_bc7_block_encoders(s, quality);
    }
    }
}

// A partial block counts only when it will be padded: width 10 gives 3 blocks with padding and 2
// with PAD_NONE.
uint32_t get_horizontal_block_count(uint32_t width, uint32_t pad_mode) {
    return (width >> 2) + ((width & 3) && pad_mode != PAD_NONE ? 1 : 0);
}

uint32_t get_vertical_block_count(uint32_t height, uint32_t pad_mode) {
    return get_horizontal_block_count(height, pad_mode);
}

uint64_t get_encoded_texture_size_64(uint32_t width, uint32_t height, uint32_t codec,
                                     uint32_t pad_mode) {
    // Codec numbers beyond the table count as 24 bytes per block.
    const uint64_t bytes = codec < 7 ? bytes_per_block_for_size[codec] : 24;
    // The product is widened to 64 bits before multiplying: a padded 65535 x 65535 image has 16384
    // * 16384 blocks, which at 16 bytes is 2^32, one more than a uint32_t holds.
    return uint64_t(get_horizontal_block_count(width, pad_mode)) *
           get_vertical_block_count(height, pad_mode) * bytes;
}

uint32_t get_encoded_texture_size(uint16_t width, uint16_t height, uint32_t codec,
                                  uint32_t pad_mode) {
    const uint64_t size = get_encoded_texture_size_64(width, height, codec, pad_mode);
    // 0 reports a size that does not fit 32 bits; an image without blocks gives 0 as well.
    return size > UINT32_MAX ? 0 : uint32_t(size);
}

// The tests run upward, so each one covers the formats left over by those before it. Numbers above
// 15 fall through to 16 bytes.
uint16_t get_bytes_per_4_pixels(uint32_t pixel_format) {
    if (pixel_format <= 3) return 16;
    if (pixel_format <= 6) return 32;
    if (pixel_format == 7) return 64;
    if (pixel_format <= 9) return 12;
    if (pixel_format <= 11) return 4;
    if (pixel_format <= 15) return 8;
    return 16;
}

uint32_t get_raw_buffer_line_size(uint16_t width, uint32_t pixel_format) {
    // Rounds up to whole 4-pixel blocks whatever the pad mode: width 10 counts as 3.
    const uint32_t blocks = (uint32_t(width) + 3) >> 2;
    uint32_t line;
    if (pixel_format <= 3) {
        line = 16 * blocks;
    } else if (pixel_format <= 6) {
        line = 32 * blocks;
    } else if (pixel_format == 7) {
        line = 64 * blocks;
    } else {
        std::printf("ERROR : get_raw_buffer_line_size : Unsupported pix fmt\n");
        // An unsupported format still returns a non-zero size after the message, so the result
        // alone does not show the error.
        line = 4 * blocks;
    }
    // For the supported formats line is a multiple of 16, so the mask can keep only the 16 bit and
    // the sum is a multiple of 32: width 10 at 16 bytes per block gives 48 + 16 = 64, while 32
    // stays 32.
    return line + (line & 28);
}

uint32_t get_raw_buffer_size(uint16_t width, uint16_t height, uint32_t pixel_format) {
    // The height is rounded up to whole block rows, so 10 rows take the space of 12.
    return get_raw_buffer_line_size(width, pixel_format) * (((uint32_t(height) + 3) >> 2) * 4);
}

uint32_t get_block_planar_buffer_size(uint16_t width, uint16_t height, uint32_t pixel_format,
                                      uint32_t pad_mode) {
    // Log2 of the bytes per 4x4 block: 16, 32 or 64. Format 7 and numbers above 15 take the
    // largest.
    uint32_t shift;
    if (pixel_format <= 3 || (pixel_format >= 8 && pixel_format <= 11)) shift = 4;
    else if (pixel_format <= 6 || (pixel_format >= 12 && pixel_format <= 15)) shift = 5;
    else shift = 6;
    return (get_horizontal_block_count(width, pad_mode) * get_vertical_block_count(height, pad_mode))
           << shift;
}

void print_simd_support(uint16_t height) {
    // Uses the automatic thread count, so the figure printed ignores a thread count given to
    // init_dxt_encoder.
    const uint32_t t = system_thread_count();
    uint32_t bands = 1;
    if (t >= 2) {
        // The same 32-row limit as the set-up uses: height 100 with 8 processors gives 3 + 1 = 4
        // bands, unless DXTENC_MAX_BANDS is lower.
        const uint32_t cap = (uint32_t(height) >> 5) + ((height & 31) ? 1 : 0);
        bands = cap < t ? cap : t;
        bands = bands < DXTENC_MAX_BANDS ? bands : DXTENC_MAX_BANDS;
    }
    // Reports what the processor offers, not the mask an encoder was given.
    const uint32_t f = cpu_features();
    std::printf("Threads Use : %d\n", int(bands));
    std::printf("Supported SIMD Features :\n");
    std::printf("AVX  : %s\n", (f & CPU_FEATURE_AVX) ? "YES" : "NO");
    std::printf("AVX2 : %s\n", (f & CPU_FEATURE_AVX2) ? "YES" : "NO");
    std::printf("FMA3 : %s\n", (f & CPU_FEATURE_FMA3) ? "YES" : "NO");
}
