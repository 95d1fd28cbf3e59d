// Edge padders and block fetchers of every layout.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "block_fetchers.h"
#include "edge_padding.h"
#include "encoder_test_util.h"
#include "kernel_slots.h"

namespace {

// A source of 4 rows of 4 distinct 4-byte pixels, row stride 32 (room for a
// second block beside it).
struct Source {
    // The 128 bytes hold 4 rows of 32. Pixels fill the first 16 bytes of a row, and the other 16
    // are never part of an expected result, so a step past column 3 shows up.
    uint8_t bytes[4 * 32];
    // Each byte equals its own offset, so a wrong pixel can be traced from its value: pixel (1, 2)
    // starts at 32 + 8 = 40 and reads 40, 41, 42, 43.
    Source() {
        for (int i = 0; i < int(sizeof bytes); ++i) bytes[i] = uint8_t(i);
    }
    const uint8_t* pixel(int r, int c) const { return bytes + 32 * r + 4 * c; }
};

// Runs one padder on a single plane and returns the 64-byte block, 4 rows of 16 bytes. The other
// three planes are null, so it suits layouts with one plane of 4-byte pixels.
std::array<uint8_t, 64> pad(Edge_Padder_Fn padder, const uint8_t* plane0, int64_t stride, uint32_t w, uint32_t h) {
    std::array<uint8_t, 64> out;
    // 0xCC (204) is above the source's highest byte, 127, and is neither 0 nor 255, so a byte the
    // padder skipped cannot pass for a source or fill byte.
    out.fill(0xCC);
    const uint8_t* planes[4] = {plane0, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {stride, 0, 0, 0};
    padder(out.data(), planes, strides, w, h);
    return out;
}

TEST(EdgePadding, ReplicateBlackAndZero) {
    const Source s;
    // Replicate, w = 3, h = 2: rows 0 and 1 end with their third pixel again,
    // rows 2 and 3 repeat row 1.
    for (Edge_Padder_Fn replicate : {pad_partial_block_replicate_pixfmt1, pad_partial_block_replicate_pixfmt2}) {
        // Clamping the row to 1 and the column to 2 gives the expected pixel: block pixel (3, 3)
        // must equal source pixel (1, 2), bytes 40 to 43.
        const auto out = pad(replicate, s.bytes, 32, 3, 2);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(0, std::memcmp(out.data() + 16 * r + 4 * c, s.pixel(std::min(r, 1), std::min(c, 2)), 4))
                    << r << ", " << c;
    }
    // w = 1, h = 4 and w = 4, h = 1.
    auto out = pad(pad_partial_block_replicate_pixfmt1, s.bytes, 32, 1, 4);
    // With one valid column, the four pixels of a row are copies of its first.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(0, std::memcmp(out.data() + 16 * r + 4 * c, s.pixel(r, 0), 4));
    out = pad(pad_partial_block_replicate_pixfmt1, s.bytes, 32, 4, 1);
    // Row 0 is the source row itself, so the check starts at the first padded row.
    for (int r = 1; r < 4; ++r) EXPECT_EQ(0, std::memcmp(out.data() + 16 * r, s.bytes, 16));

    // The two fills differ in the fourth byte alone: black is opaque, zero is transparent.
    const uint8_t black[4] = {0, 0, 0, 255}, zero[4] = {0, 0, 0, 0};
    const std::pair<Edge_Padder_Fn, const uint8_t*> fills[] = {{pad_partial_block_black_pixfmt1, black},
                                                               {pad_partial_block_black_pixfmt2, black},
                                                               {pad_partial_block_zero_pixfmt1, zero},
                                                               {pad_partial_block_zero_pixfmt2, zero}};
    for (const auto& [padder, fill] : fills) {
        // A width of 2 and a height of 3 keep 6 source pixels and leave 10 to the fill, with
        // padding on the right and at the bottom.
        out = pad(padder, s.bytes, 32, 2, 3);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                const uint8_t* expected = r < 3 && c < 2 ? s.pixel(r, c) : fill;
                EXPECT_EQ(0, std::memcmp(out.data() + 16 * r + 4 * c, expected, 4)) << r << ", " << c;
            }
    }
}

TEST(EdgePadding, StridesNegativeAndUnaligned) {
    const Source s;
    // A negative stride reads successively lower rows.
    auto out = pad(pad_partial_block_zero_pixfmt2, s.bytes + 96, -32, 4, 4);
    // The start is 96 = 3 * 32, the last row, so block row 0 must hold source row 3 and block row
    // 3 source row 0.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(out.data() + 16 * r, s.pixel(3 - r, 0), 16));
    // A stride of 35 steps 32 bytes per row (rounded toward zero to 4), -35 steps -32.
    out = pad(pad_partial_block_replicate_pixfmt1, s.bytes, 35, 4, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(out.data() + 16 * r, s.pixel(r, 0), 16));
    out = pad(pad_partial_block_replicate_pixfmt1, s.bytes + 96, -35, 4, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(0, std::memcmp(out.data() + 16 * r, s.pixel(3 - r, 0), 16));
}

TEST(EdgePadding, GenericPadderOfEveryLayout) {
    // element is the bytes of one pixel within one plane, and plane_offset the distance between
    // planes in the padded block: 16 pixels times element, or 0 for one plane. An empty last_black
    // means that the last plane is filled like the others.
    struct Case {
        uint32_t format;
        uint32_t planes, element, plane_offset;
        std::vector<uint8_t> black;  // of plane 0, and of the last plane when it differs
        std::vector<uint8_t> last_black;
    } cases[] = {
        {1, 1, 4, 0, {0, 0, 0, 255}, {}},
        {3, 1, 4, 0, {0, 0, 0, 255}, {}},
        {4, 1, 8, 0, {255, 255, 0, 0, 0, 0, 0, 0}, {}},
        {5, 1, 8, 0, {0, 128, 0, 0, 0, 0, 0, 0}, {}},
        {6, 1, 8, 0, {0, 0, 0, 0, 0, 0, 255, 255}, {}},
        {7, 1, 16, 0, {0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {8, 1, 3, 0, {0, 0, 0}, {}},
        {10, 4, 1, 16, {0}, {255}},
        {11, 3, 1, 16, {0}, {0}},
        {13, 3, 2, 32, {0, 0}, {0, 0}},
        {14, 4, 2, 32, {0, 0}, {255, 255}},
    };
    // Four planes of 4 rows at 256 bytes a row, 1024 bytes to a plane.
    std::vector<uint8_t> source(4 * 256 * 4);
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 7 + 3);
    for (const Case& c : cases) {
        const int64_t stride = 256;
        const uint8_t* planes[4];
        int64_t strides[4];
        // Four pointers are set whatever the layout, since the number of planes read depends on
        // the format.
        for (int p = 0; p < 4; ++p) planes[p] = source.data() + 1024 * p, strides[p] = stride;
        for (uint32_t mode = 0; mode < 3; ++mode) {
            // 256 bytes hold the largest block here, format 7 with 16 pixels of 16 bytes.
            uint8_t out[256];
            std::memset(out, 0xCC, sizeof out);
            // The size 3 x 2 makes one padded column and two padded rows, so both directions are
            // tested at once.
            pad_partial_block(out, planes, strides, 3, 2, c.format, mode);
            const uint32_t e = c.element;
            for (uint32_t p = 0; p < c.planes; ++p)
                for (uint32_t r = 0; r < 4; ++r)
                    for (uint32_t col = 0; col < 4; ++col) {
                        // Block rows are packed without gaps. For format 14, plane 3, row 2,
                        // column 1 lies at 3 * 32 + 2 * 8 + 2 = 114.
                        const uint8_t* got = out + p * c.plane_offset + r * 4 * e + col * e;
                        // The clamped position is the pixel itself inside the 3 x 2 area and the
                        // nearest edge pixel outside it. That is already the answer for mode 0;
                        // the fill modes replace it below for padded pixels.
                        const uint8_t* src = planes[p] + std::min(r, 1u) * stride + std::min(col, 2u) * e;
                        std::vector<uint8_t> expected(src, src + e);
                        // Mode 1 is opaque black. In format 10 the colour planes take 0 but the
                        // last plane takes 255, which is why it needs its own value.
                        if ((r >= 2 || col >= 3) && mode == 1)
                            expected = p + 1 == c.planes && !c.last_black.empty() ? c.last_black : c.black;
                        // Mode 2 clears the alpha as well, so no table of values is needed.
                        if ((r >= 2 || col >= 3) && mode == 2) expected.assign(e, 0);
                        if (c.planes > 1 && mode == 1 && (r >= 2 || col >= 3) && p + 1 < c.planes)
                            expected.assign(e, 0);
                        EXPECT_EQ(0, std::memcmp(got, expected.data(), e))
                            << "format " << c.format << " mode " << mode << " plane " << p << " (" << r << ", "
                            << col << ")";
                    }
        }
    }
    // Unknown layouts are refused and the destination left as it was.
    uint8_t out[16] = {};
    const uint8_t* planes[4] = {source.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {16, 0, 0, 0};
    testing::internal::CaptureStdout();
    // Mode 1 reports format 0 twice, with message 1 and then message 2. Format 16 is passed with
    // mode 0 and gives message 2 alone.
    pad_partial_block(out, planes, strides, 2, 2, 0, 1);
    pad_partial_block(out, planes, strides, 2, 2, 16, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR : pad_partial_block : pix fmt non gerer 1 : 0\nERROR : pad_partial_block : pix fmt non gerer 2 : "
              "0\nERROR : pad_partial_block : pix fmt non gerer 2 : 16\n");
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(EdgePadding, NamedPaddersAreTheGenericOneFixed) {
    // Pairs a padder with the format and fill mode that the generic function must be given to
    // produce the same block.
    struct Named {
        Edge_Padder_Fn padder;
        uint32_t format, mode;
    };
    const Named named[] = {
        {pad_partial_block_replicate_pixfmt1, 1, 0},  {pad_partial_block_black_pixfmt1, 1, 1},
        {pad_partial_block_zero_pixfmt1, 1, 2},       {pad_partial_block_replicate_pixfmt2, 2, 0},
        {pad_partial_block_black_pixfmt2, 2, 1},      {pad_partial_block_zero_pixfmt2, 2, 2},
        {pad_partial_block_replicate_pixfmt11, 11, 0}, {pad_partial_block_black_pixfmt11, 11, 1},
        {pad_partial_block_zero_pixfmt11, 11, 2},      {pad_partial_block_replicate_pixfmt15, 15, 0},
        {pad_partial_block_black_pixfmt15, 15, 1},     {pad_partial_block_zero_pixfmt15, 15, 2},
    };
    std::vector<uint8_t> source(4 * 1024);
    // At a stride of 64 consecutive rows start with different bytes, so taking the wrong row
    // changes the block.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 5);
    for (const Named& n : named)
        for (int64_t stride : {int64_t(64), int64_t(67), int64_t(-64)})
            for (uint32_t w = 1; w <= 4; ++w)
                for (uint32_t h = 1; h <= 4; ++h) {
                    const uint8_t* planes[4];
                    int64_t strides[4];
                    // Starting 512 bytes into each plane leaves room for the stride of -64, whose
                    // fourth row begins 192 bytes before the start.
                    for (int p = 0; p < 4; ++p) planes[p] = source.data() + 1024 * p + 512, strides[p] = stride;
                    uint8_t got[256], expected[256];
                    std::memset(got, 0xCC, sizeof got);
                    std::memset(expected, 0xCC, sizeof expected);
                    n.padder(got, planes, strides, w, h);
                    pad_partial_block(expected, planes, strides, w, h, n.format, n.mode);
                    // The whole buffer is compared, not just the block, so a byte written past the
                    // block by one side and left at 0xCC by the other fails too.
                    EXPECT_EQ(0, std::memcmp(got, expected, sizeof got))
                        << "format " << n.format << " mode " << n.mode << " stride " << stride << " " << w << "x" << h;
                }
}

TEST(EdgePadding, FillModeAboveTwoZeroesRowTailsAndRepeatsRows) {
    const Source s;
    const uint8_t* planes[4] = {s.bytes, nullptr, nullptr, nullptr};
    const int64_t strides[4] = {32, 0, 0, 0};
    uint8_t out[64];
    std::memset(out, 0xCC, sizeof out);
    // With w = 2 and h = 2, mode 3 clears columns 2 and 3 but copies row 1 downwards. Pixel (3, 1)
    // is therefore source pixel (1, 1), while pixel (3, 2) is zero.
    pad_partial_block(out, planes, strides, 2, 2, 1, 3);
    const uint8_t zero[4] = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(0, std::memcmp(out + 16 * r + 4 * c, c < 2 ? s.pixel(std::min(r, 1), c) : zero, 4))
                << r << ", " << c;
}

TEST(BlockFetchers, SingleChannelOfEveryLayout) {
    // One pixel pattern written in each layout; pixel i has colour samples
    // (i, 2i, 3i + 1) and alpha 100 + i, on the 8-bit scale.
    struct Case {
        // alpha tells whether the fetch takes alpha from this format; where it is false, the
        // expected alpha is 255.
        uint32_t format;
        bool alpha;
    } cases[] = {{1, true}, {2, true}, {3, true}, {4, true}, {6, true}, {8, false}, {9, false},
                 {10, true}, {11, false}, {12, false}, {13, false}, {14, true}, {15, false}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(4 * 1024);
        uint8_t* planes[4];
        for (int p = 0; p < 4; ++p) planes[p] = buffer.data() + 1024 * p;
        const int64_t stride = 128;
        // Stores the low byte first, one byte at a time, so the target needs no alignment.
        const auto put16 = [](uint8_t* at, uint32_t v) { at[0] = uint8_t(v), at[1] = uint8_t(v >> 8); };
        for (int i = 0; i < 16; ++i) {
            const int r = i / 4, col = i % 4;
            // The largest values are 15, 30, 46 and 115, so they fit a byte before being scaled to
            // wider samples.
            const uint32_t s[3] = {uint32_t(i), uint32_t(2 * i), uint32_t(3 * i + 1)}, a = 100 + uint32_t(i);
            switch (c.format) {
            case 1: case 2: case 3: {
                uint8_t* px = planes[0] + r * stride + 4 * col;
                px[0] = uint8_t(s[0]), px[1] = uint8_t(s[1]), px[2] = uint8_t(s[2]), px[3] = uint8_t(a);
                break;
            }
            case 4: case 6: {
                uint8_t* px = planes[0] + r * stride + 8 * col;
                // Format 4 keeps alpha in the first 16-bit word and colour in the next three;
                // format 6 has colour first and alpha at byte 6.
                const int first = c.format == 4 ? 1 : 0;
                // The low byte 0x7F must not reach the result: sample 5 is stored as 0x057F and
                // still has to count as 5.
                for (int k = 0; k < 3; ++k) put16(px + 2 * (first + k), s[k] << 8 | 0x7F);
                put16(px + (c.format == 4 ? 0 : 6), a << 8 | 0x11);
                break;
            }
            case 8: case 9: {
                uint8_t* px = planes[0] + r * stride + 3 * col;
                px[0] = uint8_t(s[0]), px[1] = uint8_t(s[1]), px[2] = uint8_t(s[2]);
                break;
            }
            case 10: case 11:
                for (int k = 0; k < 3; ++k) planes[k][r * stride + col] = uint8_t(s[k]);
                // Plane 3 is written for format 11 too, although its expected alpha is 255. This
                // shows that the fetch ignores that plane there.
                planes[3][r * stride + col] = uint8_t(a);
                break;
            default: {
                // The shift puts the 8-bit value at the top of the format's sample range: 46 is
                // stored as 184 for format 12, as 736 for format 13 and as 11776 for formats 14
                // and 15.
                const int shift = c.format == 12 ? 2 : c.format == 13 ? 4 : 8;
                for (int k = 0; k < 3; ++k) put16(planes[k] + r * stride + 2 * col, s[k] << shift);
                // Of the formats handled here, 14 alone takes its alpha from plane 3, so its shift
                // of 8 serves them all.
                put16(planes[3] + r * stride + 2 * col, a << 8);
                break;
            }
            }
        }
        for (uint32_t mode : {0u, 1u}) {
            uint8_t v[16];
            uint64_t lo = 0, hi = 0;
            to_alpha_template(v, planes[0], planes[1], planes[2], planes[3], stride, stride, stride, stride, &lo, &hi,
                              c.format, mode);
            for (int i = 0; i < 16; ++i) {
                // Mode 1 is the mean of the three colour samples, rounded down. Pixel 2 has 2, 4
                // and 7, a sum of 13, and gives 4.
                const uint32_t expected = mode == 0 ? (c.alpha ? 100u + i : 255u) : uint32_t(6 * i + 1) / 3;
                EXPECT_EQ(v[i], expected) << "format " << c.format << " mode " << mode << " pixel " << i;
            }
            // lo and hi are the smallest and largest of the 16 values. For the mean they come from
            // pixel 0, 1 / 3 = 0, and pixel 15, 91 / 3 = 30.
            EXPECT_EQ(lo, mode == 0 ? (c.alpha ? 100u : 255u) : 0u);
            EXPECT_EQ(hi, mode == 0 ? (c.alpha ? 115u : 255u) : 30u);
        }
    }
}

TEST(BlockFetchers, SixteenBitScaleAndRefusals) {
    // Format 5 (full scale 32768): 32768 -> 255, 32767 -> 255, 16384 -> 128.
    uint8_t px[4 * 8 * 4] = {};
    const uint16_t words[3] = {32768, 32767, 16384};
    for (int i = 0; i < 16; ++i) {
        const uint16_t w = words[i % 3];
        // Alpha is the first word of a format 5 pixel. The colour words stay zero and play no
        // part.
        std::memcpy(px + 8 * i, &w, 2);
    }
    uint8_t v[16];
    uint64_t lo, hi;
    to_alpha_template(v, px, nullptr, nullptr, nullptr, 32, 0, 0, 0, &lo, &hi, 5, CHANNEL_ALPHA);
    EXPECT_EQ(v[0], 255);
    EXPECT_EQ(v[1], 255);
    // 16384 * 255 / 32768 is 127.5, so the conversion must round to nearest rather than cut off.
    EXPECT_EQ(v[2], 128);

    uint8_t untouched[16] = {};
    // The 77 in lo and the zeros in the array would be overwritten if a refused format still
    // produced output.
    lo = hi = 77;
    testing::internal::CaptureStdout();
    // Format 7 is accepted by the edge padder but refused here, so the two functions do not
    // support the same set.
    for (uint32_t format : {0u, 7u, 16u}) to_alpha_template(untouched, px, nullptr, nullptr, nullptr, 32, 0, 0, 0, &lo, &hi, format, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR : to_alpha_template : pix fmt non gere : 0\nERROR : to_alpha_template : pix fmt non gere : "
              "7\nERROR : to_alpha_template : pix fmt non gere : 16\n");
    EXPECT_EQ(lo, 77u);
    for (uint8_t b : untouched) EXPECT_EQ(b, 0);
}

TEST(BlockFetchers, Bc7Fetches) {
    const Test_Block t({{0x10, 0x20, 0x30, 0x40}});
    uint8_t out[64];
    fetch_bc7_block_pixfmt1(out, t.bytes, nullptr, nullptr, nullptr, 16, 0, 0, 0);
    // The source pixel is in B, G, R, A order and the block for BC7 in R, G, B, A order, so bytes
    // 0 and 2 change places.
    EXPECT_EQ(hex_bytes(out, 4), "30 20 10 40");
    fetch_bc7_block_opaque_pixfmt2(out, t.bytes, nullptr, nullptr, nullptr, 16, 0, 0, 0);
    // Byte 60 is pixel 15, the last one; the opaque form replaces its alpha 0x40 with 0xFF.
    EXPECT_EQ(hex_bytes(out + 60, 4), "30 20 10 FF");
    // Bottom-up: the rows through a negative stride.
    std::vector<Bgra> rows(16);
    // Blue carries the row number and ends up in byte 2 of the fetched pixel, where the checks
    // read it.
    for (int i = 0; i < 16; ++i) rows[size_t(i)] = {uint8_t(i / 4), 0, 0, 0};
    const Test_Block r(rows);
    fetch_bc7_block_pixfmt2(out, r.bytes + 48, nullptr, nullptr, nullptr, -16, 0, 0, 0);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(out[16 * 3 + 2], 0);
    // Planar library forms: byte planes and the high bytes of u16 planes.
    uint8_t p8[3][16];
    uint16_t p16[3][16];
    // Pixel 5 has samples 5, 15 and 25, or 05 0F 19. The low byte 0x55 of the 16-bit samples must
    // be dropped.
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 16; ++i) p8[k][i] = uint8_t(10 * k + i), p16[k][i] = uint16_t((10 * k + i) << 8 | 0x55);
    fetch_bc7_block_pixfmt11(out, p8[0], p8[1], p8[2], nullptr, 4, 4, 4, 0);
    EXPECT_EQ(hex_bytes(out + 20, 4), "05 0F 19 FF");
    // The rows are 8 bytes apart, yet the stride given is 9: an odd stride is rounded down to
    // whole 16-bit samples. Pixel 5 lies in the second row, so it would be wrong otherwise.
    fetch_bc7_block_pixfmt15(out, reinterpret_cast<uint8_t*>(p16[0]), reinterpret_cast<uint8_t*>(p16[1]),
                             reinterpret_cast<uint8_t*>(p16[2]), nullptr, 9, 9, 9, 0);
    EXPECT_EQ(hex_bytes(out + 20, 4), "05 0F 19 FF");
}

TEST(BlockFetchers, LibraryCopies) {
    alignas(16) uint8_t src[16], v[16];
    for (int i = 0; i < 16; ++i) src[i] = uint8_t(40 + 3 * i);
    uint64_t lo, hi;
    // With zero strides the copy still has to take 16 consecutive bytes; stepping by the stride
    // would repeat the first row.
    copy_single_channel_block(v, src, nullptr, 0, 0, &lo, &hi);
    EXPECT_EQ(0, std::memcmp(v, src, 16));
    EXPECT_EQ(lo, 40u);
    EXPECT_EQ(hi, 85u);
    // This replaces 61 in v alone and leaves src as it was, so the new minimum proves that the
    // next call scans v itself.
    v[7] = 2;
    single_channel_block_min_max(v, nullptr, nullptr, 0, 0, &lo, &hi);
    EXPECT_EQ(lo, 2u);
    uint8_t planar[3][16];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 16; ++i) planar[k][i] = uint8_t(k * 30 + i);
    extract_luma_block_pixfmt11(v, planar[0], planar[1], planar[2], 4, 4, 4, &lo, &hi);
    // Pixel 5 has 5, 35 and 65, whose plain mean is 35; no weights are applied to the channels.
    EXPECT_EQ(v[5], (5 + 35 + 65) / 3);
}

}  // namespace
