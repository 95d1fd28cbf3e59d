// Block fetchers: one 4x4 block of the input in the form a block encoder
// works on (single-channel values, RGBA8 pixels for BC7).
#pragma once

#include <cstdint>

enum Channel_Mode : uint32_t {
    CHANNEL_ALPHA = 0,
    CHANNEL_LUMA = 1,  // (a + b + c) / 3 of the three colour samples
};

// The single-channel fetch of every layout: 16 values (pixel 4 * row + column)
// and their minimum and maximum. Alpha of a layout without alpha is 255.
// Pixel formats 0, 7 and 16 and above are refused with a message, nothing
// written.
void to_alpha_template(uint8_t* values, const uint8_t* plane0, const uint8_t* plane1,
                       const uint8_t* plane2, const uint8_t* plane3, int64_t stride0,
                       int64_t stride1, int64_t stride2, int64_t stride3, uint64_t* minimum,
                       uint64_t* maximum, uint32_t pixel_format, uint32_t mode);

#define ORVEL_DECLARE_ALPHA_EXTRACTOR(NAME)                                                      \
    void NAME(uint8_t* values, const uint8_t* plane0, const uint8_t* plane3, int64_t stride0, \
              int64_t stride3, uint64_t* minimum, uint64_t* maximum)
#define ORVEL_DECLARE_LUMA_EXTRACTOR(NAME)                                                         \
    void NAME(uint8_t* values, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, \
              int64_t stride0, int64_t stride1, int64_t stride2, uint64_t* minimum, uint64_t* maximum)
#define ORVEL_DECLARE_BC7_FETCH(NAME)                                                               \
    void NAME(uint8_t* pixels, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, \
              const uint8_t* plane3, int64_t stride0, int64_t stride1, int64_t stride2, int64_t stride3)

// Slot 1, portable forms.
ORVEL_DECLARE_ALPHA_EXTRACTOR(extract_opaque_alpha_block);
ORVEL_DECLARE_ALPHA_EXTRACTOR(extract_alpha_block_pixfmt1);
ORVEL_DECLARE_ALPHA_EXTRACTOR(extract_alpha_block_pixfmt2);
// Slot 1 signature, never installed: the 16 bytes at plane 0 as they are; the
// minimum and maximum of the values already in the output.
ORVEL_DECLARE_ALPHA_EXTRACTOR(copy_single_channel_block);
ORVEL_DECLARE_ALPHA_EXTRACTOR(single_channel_block_min_max);

// Slot 2, portable forms (11 and 15 are never installed).
ORVEL_DECLARE_LUMA_EXTRACTOR(extract_luma_block_pixfmt1);
ORVEL_DECLARE_LUMA_EXTRACTOR(extract_luma_block_pixfmt2);
ORVEL_DECLARE_LUMA_EXTRACTOR(extract_luma_block_pixfmt11);
ORVEL_DECLARE_LUMA_EXTRACTOR(extract_luma_block_pixfmt15);

// Slot 1 and 2 AVX forms (both pixel formats).
ORVEL_DECLARE_ALPHA_EXTRACTOR(extract_alpha_block_avx);
ORVEL_DECLARE_LUMA_EXTRACTOR(extract_luma_block_avx);

// Slot 152: 16 RGBA8 pixels, pixel (r, c) at byte 16r + 4c. The opaque forms
// write A = 255.
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_pixfmt1);
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_pixfmt2);
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_opaque_pixfmt1);
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_opaque_pixfmt2);
// Library forms for three byte planes (11) and three u16 planes (15, high bytes).
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_pixfmt11);
ORVEL_DECLARE_BC7_FETCH(fetch_bc7_block_pixfmt15);

#undef ORVEL_DECLARE_ALPHA_EXTRACTOR
#undef ORVEL_DECLARE_LUMA_EXTRACTOR
#undef ORVEL_DECLARE_BC7_FETCH
