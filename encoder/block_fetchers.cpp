/*
 * Reads 4x4 blocks out of packed or planar images, either as sixteen alpha or luma bytes with
 * their minimum and maximum, or as 64 bytes of four-channel pixels for BC7. Both
 * to_alpha_template, which picks the layout at run time, and the macro-made extractors, which fix
 * it, end in fetch_single_channel, where layout and mode are template arguments and unused
 * branches vanish. The BC7 fetches have their own two templates, for packed and planar sources.
 * Nothing is kept between calls, and the caller's plane pointers are copied before being advanced.
 */
#include "block_fetchers.h"

#include <cstdio>
#include <cstring>

namespace {

// Goes through memcpy because a sample may lie at an odd address. The bytes are taken in host
// order, and the value is widened so that later sums and shifts are unsigned.
uint32_t load_u16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A 16-bit sample brought to 8 bits by the layout's rule.
template <uint32_t Fmt>
uint32_t to_8_bits(uint32_t word) {
    // In layout 5 the value 32768 stands for full scale, but 32768 >> 7 is 256, which the mask
    // would turn into 0, hence the separate case. 32767 >> 7 already gives 255.
    if constexpr (Fmt == 5) return word == 32768 ? 255 : (word >> 7) & 255;
    else if constexpr (Fmt == 12) return (word >> 2) & 255;
    else if constexpr (Fmt == 13) return (word >> 4) & 255;
    else return word >> 8;
}

// Expects exactly sixteen values. The starting bounds are the reverse extremes, so the first value
// replaces both unless it equals one; a flat block ends with minimum equal to maximum.
void block_min_max(const uint8_t* values, uint64_t* minimum, uint64_t* maximum) {
    uint32_t lo = 255, hi = 0;
    for (int i = 0; i < 16; ++i) {
        lo = values[i] < lo ? values[i] : lo;
        hi = values[i] > hi ? values[i] : hi;
    }
    *minimum = lo;
    *maximum = hi;
}

// Bit fmt of the mask marks a layout without alpha: bits 8, 9, 11, 12, 13 and 15 are set. For
// example 0xBB00 >> 10 is 0x2E, whose low bit is 0, so layout 10 has alpha.
constexpr bool has_alpha(uint32_t fmt) { return !((0xBB00u >> fmt) & 1); }
constexpr bool is_planar(uint32_t fmt) { return fmt >= 10; }
constexpr bool has_u16_samples(uint32_t fmt) { return (fmt >= 4 && fmt <= 6) || fmt >= 12; }

// The single-channel fetch of one layout and mode.
template <uint32_t Fmt, uint32_t Mode>
void fetch_single_channel(uint8_t* values, const uint8_t* const planes_in[4],
                          const int64_t strides[4], uint64_t* minimum, uint64_t* maximum) {
    // No plane is touched here, so the plane pointers may be null for a layout without alpha.
    if constexpr (Mode == CHANNEL_ALPHA && !has_alpha(Fmt)) {
        std::memset(values, 255, 16);
        *minimum = *maximum = 255;
        return;
    } else {
        const uint8_t* planes[4] = {planes_in[0], planes_in[1], planes_in[2], planes_in[3]};
        int64_t steps[4];
        // Rows of 16-bit samples advance by whole samples: the division truncates toward zero, so
        // a stride of 7 bytes steps 6 and -7 steps -6.
        for (int p = 0; p < 4; ++p) steps[p] = has_u16_samples(Fmt) ? strides[p] / 2 * 2 : strides[p];
        // Which planes this layout and mode read.
        constexpr bool reads_plane[4] = {
            !is_planar(Fmt) || Mode == CHANNEL_LUMA,
            is_planar(Fmt) && Mode == CHANNEL_LUMA,
            is_planar(Fmt) && Mode == CHANNEL_LUMA,
            is_planar(Fmt) && Mode == CHANNEL_ALPHA,
        };
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                uint32_t v;
                if constexpr (Fmt == 1 || Fmt == 2 || Fmt == 3 || Fmt == 8 || Fmt == 9) {
                    // Layouts 8 and 9 pack three bytes a pixel and never reach the px[3] read,
                    // because their alpha mode returned above.
                    constexpr int size = Fmt >= 8 ? 3 : 4;
                    const uint8_t* px = planes[0] + size * c;
                    // Luma is the plain mean of the three colours, rounded down. Multiplying by
                    // 0xAAAB and shifting by 17 divides by 3 exactly over the possible sums 0 to
                    // 765, as 3 * 43691 is 2^17 + 1: a sum of 764 gives 254 and 765 gives 255.
                    v = Mode == CHANNEL_ALPHA ? px[3] : (px[0] + px[1] + px[2]) * 0xAAABu >> 17;
                } else if constexpr (Fmt >= 4 && Fmt <= 6) {
                    const uint8_t* px = planes[0] + 8 * c;
                    // Four 16-bit words a pixel: layout 6 holds alpha in the last word, layouts 4
                    // and 5 in the first, with the colours in the three words left.
                    constexpr int alpha_word = Fmt == 6 ? 3 : 0;
                    constexpr int first_colour = Fmt == 6 ? 0 : 1;
                    if constexpr (Mode == CHANNEL_ALPHA) {
                        v = to_8_bits<Fmt>(load_u16(px + 2 * alpha_word));
                    } else {
                        // Each sample is reduced to 8 bits before the sum, which keeps it within
                        // the 765 that the division by 3 handles.
                        v = (to_8_bits<Fmt>(load_u16(px + 2 * first_colour)) +
                             to_8_bits<Fmt>(load_u16(px + 2 * first_colour + 2)) +
                             to_8_bits<Fmt>(load_u16(px + 2 * first_colour + 4))) * 0xAAABu >> 17;
                    }
                } else if constexpr (Fmt == 10 || Fmt == 11) {
                    v = Mode == CHANNEL_ALPHA
                            ? planes[3][c]
                            : (planes[0][c] + planes[1][c] + planes[2][c]) * 0xAAABu >> 17;
                } else {
                    // Of the 16-bit planar layouts only 14 has alpha, so only it reads plane 3
                    // here.
                    if constexpr (Mode == CHANNEL_ALPHA) {
                        v = to_8_bits<Fmt>(load_u16(planes[3] + 2 * c));
                    } else {
                        v = (to_8_bits<Fmt>(load_u16(planes[0] + 2 * c)) +
                             to_8_bits<Fmt>(load_u16(planes[1] + 2 * c)) +
                             to_8_bits<Fmt>(load_u16(planes[2] + 2 * c))) * 0xAAABu >> 17;
                    }
                }
                values[4 * r + c] = uint8_t(v);
            }
            // Only planes that are read move on, since callers pass null for the others. The last
            // row does not advance, so no pointer is formed beyond the block's rows.
            if (r < 3)
                for (int p = 0; p < 4; ++p)
                    if (reads_plane[p]) planes[p] += steps[p];
        }
        block_min_max(values, minimum, maximum);
    }
}

template <uint32_t Mode>
bool fetch_single_channel_any(uint8_t* values, const uint8_t* const planes[4],
                              const int64_t strides[4], uint64_t* minimum, uint64_t* maximum,
                              uint32_t fmt) {
    // Turns the run-time layout number into a template instance. A number without a case, such as
    // 0 or 7, returns false with values, minimum and maximum unwritten.
    switch (fmt) {
#define ORVEL_FETCH_CASE(F) \
    case F: fetch_single_channel<F, Mode>(values, planes, strides, minimum, maximum); return true;
        ORVEL_FETCH_CASE(1) ORVEL_FETCH_CASE(2) ORVEL_FETCH_CASE(3) ORVEL_FETCH_CASE(4)
        ORVEL_FETCH_CASE(5) ORVEL_FETCH_CASE(6) ORVEL_FETCH_CASE(8) ORVEL_FETCH_CASE(9)
        ORVEL_FETCH_CASE(10) ORVEL_FETCH_CASE(11) ORVEL_FETCH_CASE(12) ORVEL_FETCH_CASE(13)
        ORVEL_FETCH_CASE(14) ORVEL_FETCH_CASE(15)
#undef ORVEL_FETCH_CASE
    default: return false;
    }
}

// Swaps bytes 0 and 2 of each four-byte pixel, so source bytes 10, 20, 30, 40 come out as 30, 20,
// 10, 40, or with 255 last when Opaque. Output rows are packed 16 bytes apart whatever the source
// stride.
template <bool Opaque>
void fetch_bc7_bgra(uint8_t* pixels, const uint8_t* const planes[4], const int64_t strides[4]) {
    for (int r = 0; r < 4; ++r) {
        const uint8_t* row = planes[0] + r * strides[0];
        for (int c = 0; c < 4; ++c) {
            uint8_t* out = pixels + 16 * r + 4 * c;
            out[0] = row[4 * c + 2];
            out[1] = row[4 * c + 1];
            out[2] = row[4 * c + 0];
            out[3] = Opaque ? 255 : row[4 * c + 3];
        }
    }
}

// Three planes of bytes, or of u16 samples (their high bytes, rows on even
// steps), as opaque RGBA8.
template <bool U16_Samples>
void fetch_bc7_planar(uint8_t* pixels, const uint8_t* const planes[4], const int64_t strides[4]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            uint8_t* out = pixels + 16 * r + 4 * c;
            for (int p = 0; p < 3; ++p) {
                // Keeps only the high byte of a sample, so 0x12FF becomes 0x12 without rounding.
                // Plane 3 is not read in either form, as alpha is fixed at 255 below.
                if constexpr (U16_Samples)
                    out[p] = uint8_t(load_u16(planes[p] + r * (strides[p] / 2 * 2) + 2 * c) >> 8);
                else
                    out[p] = planes[p][r * strides[p] + c];
            }
            out[3] = 255;
        }
}

}  // namespace

void to_alpha_template(uint8_t* values, const uint8_t* plane0, const uint8_t* plane1,
                       const uint8_t* plane2, const uint8_t* plane3, int64_t stride0,
                       int64_t stride1, int64_t stride2, int64_t stride3, uint64_t* minimum,
                       uint64_t* maximum, uint32_t pixel_format, uint32_t mode) {
    const uint8_t* const planes[4] = {plane0, plane1, plane2, plane3};
    const int64_t strides[4] = {stride0, stride1, stride2, stride3};
    // Any mode other than CHANNEL_ALPHA is handled as luma.
    const bool done = mode == CHANNEL_ALPHA
                          ? fetch_single_channel_any<CHANNEL_ALPHA>(values, planes, strides, minimum,
                                                                    maximum, pixel_format)
                          : fetch_single_channel_any<CHANNEL_LUMA>(values, planes, strides, minimum,
                                                                   maximum, pixel_format);
    if (!done) std::printf("ERROR : to_alpha_template : pix fmt non gere : %d\n", int(pixel_format));
}

// Ignores the source and reports a flat block of 255, the same result fetch_single_channel gives
// for alpha in a layout without it.
void extract_opaque_alpha_block(uint8_t* values, const uint8_t*, const uint8_t*, int64_t, int64_t,
                                uint64_t* minimum, uint64_t* maximum) {
    std::memset(values, 255, 16);
    *minimum = *maximum = 255;
}

// Planes 1 and 2 can be null because an alpha fetch reads plane 0 in packed layouts and plane 3 in
// planar ones, never the middle two.
#define ORVEL_ALPHA_EXTRACTOR(NAME, FMT)                                                             \
    void NAME(uint8_t* values, const uint8_t* plane0, const uint8_t* plane3, int64_t stride0,     \
              int64_t stride3, uint64_t* minimum, uint64_t* maximum) {                            \
        const uint8_t* const planes[4] = {plane0, nullptr, nullptr, plane3};                      \
        const int64_t strides[4] = {stride0, 0, 0, stride3};                                      \
        fetch_single_channel<FMT, CHANNEL_ALPHA>(values, planes, strides, minimum, maximum);      \
    }
ORVEL_ALPHA_EXTRACTOR(extract_alpha_block_pixfmt1, 1)
ORVEL_ALPHA_EXTRACTOR(extract_alpha_block_pixfmt2, 2)
#undef ORVEL_ALPHA_EXTRACTOR

void copy_single_channel_block(uint8_t* values, const uint8_t* plane0, const uint8_t*, int64_t,
                               int64_t, uint64_t* minimum, uint64_t* maximum) {
    // Takes sixteen consecutive bytes and ignores the strides, so plane0 must already point to a
    // packed 4x4 block, not to rows within a wider image.
    std::memcpy(values, plane0, 16);
    single_channel_block_min_max(values, nullptr, nullptr, 0, 0, minimum, maximum);
}

// Here values is input: the block must already be filled, and only the two bounds are written. The
// unused parameters give it the same signature as the alpha extractors.
void single_channel_block_min_max(uint8_t* values, const uint8_t*, const uint8_t*, int64_t, int64_t,
                                  uint64_t* minimum, uint64_t* maximum) {
    block_min_max(values, minimum, maximum);
}

// Plane 3 is null because luma never reads it. For packed layouts planes 1 and 2 are likewise
// neither read nor advanced, so only plane0 and stride0 matter there.
#define ORVEL_LUMA_EXTRACTOR(NAME, FMT)                                                            \
    void NAME(uint8_t* values, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, \
              int64_t stride0, int64_t stride1, int64_t stride2, uint64_t* minimum,                 \
              uint64_t* maximum) {                                                                  \
        const uint8_t* const planes[4] = {plane0, plane1, plane2, nullptr};                         \
        const int64_t strides[4] = {stride0, stride1, stride2, 0};                                  \
        fetch_single_channel<FMT, CHANNEL_LUMA>(values, planes, strides, minimum, maximum);         \
    }
ORVEL_LUMA_EXTRACTOR(extract_luma_block_pixfmt1, 1)
ORVEL_LUMA_EXTRACTOR(extract_luma_block_pixfmt2, 2)
ORVEL_LUMA_EXTRACTOR(extract_luma_block_pixfmt11, 11)
ORVEL_LUMA_EXTRACTOR(extract_luma_block_pixfmt15, 15)
#undef ORVEL_LUMA_EXTRACTOR

#define ORVEL_BC7_FETCH(NAME, ...)                                                                  \
    void NAME(uint8_t* pixels, const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2, \
              const uint8_t* plane3, int64_t stride0, int64_t stride1, int64_t stride2,            \
              int64_t stride3) {                                                                    \
        const uint8_t* const planes[4] = {plane0, plane1, plane2, plane3};                          \
        const int64_t strides[4] = {stride0, stride1, stride2, stride3};                            \
        __VA_ARGS__(pixels, planes, strides);                                                       \
    }
ORVEL_BC7_FETCH(fetch_bc7_block_pixfmt1, fetch_bc7_bgra<false>)
ORVEL_BC7_FETCH(fetch_bc7_block_pixfmt2, fetch_bc7_bgra<false>)
ORVEL_BC7_FETCH(fetch_bc7_block_opaque_pixfmt1, fetch_bc7_bgra<true>)
ORVEL_BC7_FETCH(fetch_bc7_block_opaque_pixfmt2, fetch_bc7_bgra<true>)
ORVEL_BC7_FETCH(fetch_bc7_block_pixfmt11, fetch_bc7_planar<false>)
ORVEL_BC7_FETCH(fetch_bc7_block_pixfmt15, fetch_bc7_planar<true>)
#undef ORVEL_BC7_FETCH
