/*
 * Tests the tools for block-compressed frames: decoding single blocks, finding empty borders,
 * telling whether alpha is needed, cropping, converting, normalizing and printing. Blocks are
 * written by hand with colour_block and alpha_block and placed in a Test_Frame, which owns the
 * bytes its DXT_Frame points at. The results are compared with pixels, counts or bytes worked out
 * in advance. Refused input is checked through message_of, and printed text through
 * output_and_message_of.
 */
#include "dxt_frame_tools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using Block8 = std::array<uint8_t, 8>;

// Packs both 16-bit colours and the index word low byte first, so 0xF800 is stored as 00 F8. Pixel
// 0 takes the lowest two bits of the index word and pixel 15 the highest two.
Block8 colour_block(uint16_t c0, uint16_t c1, uint32_t indices) {
    return {uint8_t(c0), uint8_t(c0 >> 8), uint8_t(c1), uint8_t(c1 >> 8),
            uint8_t(indices), uint8_t(indices >> 8), uint8_t(indices >> 16), uint8_t(indices >> 24)};
}

// The six bytes from p as one number.
uint64_t load_bytes(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 6; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Sixteen equal 2-bit or 3-bit indices.
uint32_t colour_indices(unsigned k) { return k * 0x55555555u; }
// Lays out the two end values and then sixteen 3-bit indices, 48 bits in six bytes, low byte
// first. With k = 1 the index bytes repeat 0x49, 0x92, 0x24. k has to stay below 8, or its upper
// bits would spill into the next pixel's index.
Block8 alpha_block(uint8_t a0, uint8_t a1, unsigned k) {
    uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) bits |= uint64_t(k) << (3 * i);
    Block8 b{a0, a1};
    for (int i = 0; i < 6; ++i) b[2 + i] = uint8_t(bits >> (8 * i));
    return b;
}

// A frame over its own bytes, built from blocks (8 or 16 bytes each).
struct Test_Frame {
    // The frame points into this storage, so anything that may reallocate it has to be followed by
    // setting frame.data again, as ConvertBetweenKinds does. Writing in place keeps the pointer
    // valid.
    std::vector<uint8_t> bytes;
    DXT_Frame frame;
    // The bytes are sized from the codec first, because the frame is then set up over their
    // address. A copy would still point at the original's bytes.
    Test_Frame(uint32_t width, uint32_t height, uint32_t codec, uint8_t fill = 0) {
        bytes.assign(get_dxt_frame_data_size(width, height, codec), fill);
        set_dxt_frame_from_memory(&frame, bytes.data(), width, height, codec);
    }
    uint8_t* block(uint32_t i) { return bytes.data() + i * get_dxt_block_size(frame.codec); }
    // at is a byte offset inside the block: 0 for a DXT1 or RGTC1 block or the alpha half of a
    // DXT5 block, 8 for its colour half.
    void put(uint32_t i, const Block8& b, unsigned at = 0) { std::memcpy(block(i) + at, b.data(), 8); }
};

TEST(DxtTools, ColourPalettes) {
    // Red and blue: four colours when colour 0 > colour 1, else midpoint and black.
    const uint32_t indices = 0xE4;  // pixels 0..3 take entries 0, 1, 2, 3; the rest entry 0
    Test_Frame f(4, 4, DXT_Codec_DXT1);
    // 0xF800 is greater than 0x001F, so entries 2 and 3 are blends by thirds: red 2 * 255 / 3 =
    // 170 with blue 85, then the reverse.
    f.put(0, colour_block(0xF800, 0x001F, indices));
    uint8_t rgb[48];
    decode_dxt1_block_rgb(&f.frame, 0, rgb);
    const uint8_t four[12] = {255, 0, 0, 0, 0, 255, 170, 0, 85, 85, 0, 170};
    EXPECT_EQ(0, std::memcmp(rgb, four, 12));
    EXPECT_EQ(rgb[45], 255);

    // With the colours swapped, colour 0 is the smaller: entry 2 becomes the midpoint, 255 / 2
    // truncated to 127, and entry 3 black.
    f.put(0, colour_block(0x001F, 0xF800, indices));
    decode_dxt1_block_rgb(&f.frame, 0, rgb);
    const uint8_t three[12] = {0, 0, 255, 255, 0, 0, 127, 0, 127, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(rgb, three, 12));

    // The same bytes as the colour half of a DXT5 block keep four colours.
    Test_Frame g(4, 4, DXT_Codec_DXT5);
    g.put(0, alpha_block(255, 0, 0));
    g.put(0, colour_block(0x001F, 0xF800, indices), 8);
    uint8_t argb[64];
    decode_dxt5_block_rgba(&g.frame, 0, argb);
    // Pixels come out as alpha, red, green, blue. Entry 2 is (2 * blue + red) / 3, so red 85 and
    // blue 170, where DXT1 gave the 127 midpoint.
    const uint8_t dxt5[16] = {255, 0, 0, 255, 255, 255, 0, 0, 255, 85, 0, 170, 255, 170, 0, 85};
    EXPECT_EQ(0, std::memcmp(argb, dxt5, 16));
}

TEST(DxtTools, AlphaPalettes) {
    struct Case {
        uint8_t a0, a1;
        uint8_t palette[8];
    };
    // When the first value is larger, entries 2 to 7 are sevenths: for 200 and 100 entry 2 is (6 *
    // 200 + 100) / 7 = 185, truncated. Otherwise entries 2 to 5 are fifths and entries 6 and 7 are
    // fixed at 0 and 255; equal values, such as 77 and 77, take this second form.
    const Case cases[] = {
        {255, 0, {255, 0, 218, 182, 145, 109, 72, 36}},
        {0, 255, {0, 255, 51, 102, 153, 204, 0, 255}},
        {77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
        {200, 100, {200, 100, 185, 171, 157, 142, 128, 114}},
    };
    for (const Case& c : cases)
        for (unsigned k = 0; k < 8; ++k) {
            Test_Frame f(4, 4, DXT_Codec_DXT5);
            f.put(0, alpha_block(c.a0, c.a1, k));
            uint8_t argb[64];
            decode_dxt5_block_rgba(&f.frame, 0, argb);
            EXPECT_EQ(argb[0], c.palette[k]) << int(c.a0) << "," << int(c.a1) << " index " << k;
            EXPECT_EQ(argb[60], c.palette[k]);
            uint8_t value = 99;
            EXPECT_TRUE(get_uniform_alpha_block_value(f.block(0), &value));
            EXPECT_EQ(value, c.palette[k]);
        }
    // Equal values from different indices are uniform; one differing pixel is not.
    Block8 mixed = alpha_block(77, 77, 0);
    mixed[2] = 0b001'010'011;  // pixels 0..2 take entries 3, 2, 1: all 77
    uint8_t value = 99;
    EXPECT_TRUE(get_uniform_alpha_block_value(mixed.data(), &value));
    EXPECT_EQ(value, 77);
    mixed[7] = 0xC0;  // pixel 15 takes entry 6: 0
    EXPECT_FALSE(get_uniform_alpha_block_value(mixed.data(), &value));
    // The output is written on failure too: 0 replaces the 77 of the call before.
    EXPECT_EQ(value, 0);
}

TEST(DxtTools, YCoCgBlocks) {
    // Entry 2 of colours 0 and 1 below (colour 0 < colour 1, as the YCoCg
    // encoder writes them) is Co = Cg = 128: grey for every scale.
    for (uint16_t b5 : {0, 7, 31})
        for (uint8_t y : {0, 100, 255}) {
            Test_Frame f(4, 4, DXT_Codec_DXT5);
            f.put(0, alpha_block(y, y, 0));
            // Red 15 and 17 expand to 123 and 140, green 16 and 63 to 65 and 255. Entry 2 weighs
            // them two to one: (2 * 123 + 140) / 3 and (2 * 65 + 255) / 3 both truncate to 128. A
            // midpoint would give Co = 131, so the colour half is decoded by thirds although
            // colour 0 is smaller.
            f.put(0, colour_block(uint16_t(15 << 11 | 16 << 5 | b5), uint16_t(17 << 11 | 63 << 5 | b5),
                                  colour_indices(2)),
                  8);
            uint8_t rgb[48];
            decode_ycocg_dxt5_block_rgb(&f.frame, 0, rgb);
            for (int i = 0; i < 48; ++i) ASSERT_EQ(rgb[i], y) << "scale " << b5 + 1 << " byte " << i;
        }
    struct Case {
        uint8_t y;
        uint16_t colour;  // entry 0: Co = red, Cg = green, scale = blue5 + 1
        uint8_t r, g, b;
    };
    // Co and Cg have 128 taken off and are divided by the scale, then R = Y + Co - Cg, G = Y + Cg
    // and B = Y - Co - Cg. First row: 4 / 2 = 2 and 2 / 2 = 1 give 101, 101, 97. Rounding the
    // second row down to -3 and -2 would give green 98 and blue 105.
    const Case cases[] = {
        {100, uint16_t(16 << 11 | 32 << 5 | 1), 101, 101, 97},  // Co 132, Cg 130, scale 2
        {100, uint16_t(15 << 11 | 31 << 5 | 1), 99, 99, 103},   // Co 123, Cg 125: -5/2 and -3/2 truncate to -2, -1
        {250, uint16_t(31 << 11 | 32 << 5 | 0), 255, 252, 121},  // Co 255 unscaled: red clamps
        {5, uint16_t(0 << 11 | 0 << 5 | 0), 5, 0, 255},            // Co = Cg = 0: R = Y, G clamps, B clamps
    };
    for (const Case& c : cases) {
        Test_Frame f(4, 4, DXT_Codec_DXT5);
        f.put(0, alpha_block(c.y, c.y, 0));
        f.put(0, colour_block(c.colour, c.colour, 0), 8);
        uint8_t rgb[48];
        decode_ycocg_dxt5_block_rgb(&f.frame, 0, rgb);
        EXPECT_EQ(rgb[0], c.r) << std::hex << c.colour;
        EXPECT_EQ(rgb[1], c.g) << std::hex << c.colour;
        EXPECT_EQ(rgb[2], c.b) << std::hex << c.colour;
    }
}

TEST(DxtTools, BlockDecodersStayInsideTheFrame) {
    Test_Frame f(8, 4, DXT_Codec_DXT1);
    uint8_t out[64];
    // The position argument counts bytes, not blocks: the frame holds two 8-byte blocks, and 8 is
    // the start of the second.
    decode_dxt1_block_rgb(&f.frame, 8, out);
    EXPECT_NE(message_of([&] { decode_dxt1_block_rgb(&f.frame, 9, out); }), "<no exception>");
    EXPECT_NE(message_of([&] { decode_dxt5_block_rgba(&f.frame, 8, out); }), "<no exception>");
    // Added in 32 bits, 0xFFFFFFF8 + 16 wraps to 8 and would look as if it lay within the 16
    // bytes.
    EXPECT_NE(message_of([&] { decode_ycocg_dxt5_block_rgb(&f.frame, 0xFFFFFFF8u, out); }), "<no exception>");
}

// Crop detection on a grid of blocks given as text, '.' empty and '#' not.
struct Crop_Case {
    const char* what;
    std::vector<std::string> rows;
    uint16_t top, bottom, left, right;
};

// Draws the same grid in either codec, where empty means black for DXT1 and alpha 0 for DXT5. The
// expected crops are counted in blocks, and all rows must be as long as the first.
void expect_crop(const Crop_Case& c, uint32_t codec) {
    const uint32_t columns = uint32_t(c.rows[0].size()), rows = uint32_t(c.rows.size());
    Test_Frame f(columns * 4, rows * 4, codec);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t x = 0; x < columns; ++x) {
            const bool empty = c.rows[r][x] == '.';
            const uint32_t i = r * columns + x;
            // The empty DXT1 block has white as colour 1, but no pixel uses it. The filled one is
            // 0x0841, a grey of only 8 per channel, so near black still counts as content. In DXT5
            // the alpha alone decides.
            if (codec == DXT_Codec_DXT1)
                f.put(i, empty ? colour_block(0x0000, 0xFFFF, 0) : colour_block(0x0841, 0, 0));
            else
                f.put(i, empty ? alpha_block(0, 0, 0) : alpha_block(255, 0, 0));
        }
    // The 9s differ from all expected counts, so an output left unset fails.
    uint16_t t = 9, b = 9, l = 9, rt = 9;
    detect_dxt_crop_by_codec(&f.frame, &t, &b, &l, &rt);
    EXPECT_EQ(t, c.top) << c.what;
    EXPECT_EQ(b, c.bottom) << c.what;
    EXPECT_EQ(l, c.left) << c.what;
    EXPECT_EQ(rt, c.right) << c.what;
}

TEST(DxtTools, CropDetection) {
    // Each side is the smallest empty margin, so in the ragged grid left is 1 from the third row
    // though the second row starts at 2. Empty rows between filled ones do not count. With no
    // content at all, every row goes to top and the other three stay 0.
    const Crop_Case cases[] = {
        {"border", {"......", ".###..", ".#....", "......", "......"}, 1, 2, 1, 2},
        {"no empty corner", {"#....#", "......", "#....#"}, 0, 0, 0, 0},
        {"empty left side and middle row", {"....##", "......", "....##"}, 0, 0, 4, 0},
        {"left columns", {"..####", "..####", "..####"}, 0, 0, 2, 0},
        {"left columns and bottom rows", {"..###", "..###", ".....", ".....", "....."}, 0, 3, 2, 0},
        {"ragged", {"......", "..##..", ".#....", "...#.."}, 1, 0, 1, 2},
        {"empty row inside", {"......", ".##...", "......", "..###.", "......"}, 1, 1, 1, 1},
        {"one column", {".", "#", "."}, 1, 1, 0, 0},
        {"everything empty", {"....", "....", "...."}, 3, 0, 0, 0},
    };
    for (const Crop_Case& c : cases) {
        expect_crop(c, DXT_Codec_DXT5);
        expect_crop(c, DXT_Codec_DXT1);
    }

    // A fully transparent 1920 x 1080 frame.
    Test_Frame full(1920, 1080, DXT_Codec_DXT5);
    for (uint32_t i = 0; i < 480 * 270; ++i) full.put(i, alpha_block(0, 0, 0));
    uint16_t t, b, l, r;
    detect_dxt_crop_alpha(&full.frame, &t, &b, &l, &r);
    EXPECT_EQ(t, 270);
    EXPECT_EQ(b + l + r, 0);

    // Black written as colour 0 <= colour 1 with index 3 is not empty until normalized.
    Test_Frame black(4, 4, DXT_Codec_DXT1);
    black.put(0, colour_block(0x1234, 0x5678, colour_indices(3)));
    detect_dxt_crop_by_codec(&black.frame, &t, &b, &l, &r);
    EXPECT_EQ(t, 0);
    normalize_uniform_dxt_blocks(&black.frame);
    // Normalizing turns the block into eight zero bytes, black as colour 0 with index 0, which the
    // next detection takes as empty: one block row cropped.
    EXPECT_EQ(black.bytes, std::vector<uint8_t>(8, 0));
    detect_dxt_crop_by_codec(&black.frame, &t, &b, &l, &r);
    EXPECT_EQ(t, 1);

    // Other codecs leave the outputs alone, or are refused by the explicit modes.
    Test_Frame rgtc(8, 8, DXT_Codec_RGTC1), bc7(8, 8, DXT_Codec_BC7);
    t = b = l = r = 7;
    detect_dxt_crop_by_codec(&rgtc.frame, &t, &b, &l, &r);
    detect_dxt_crop_by_codec(&bc7.frame, &t, &b, &l, &r);
    EXPECT_EQ(t + b + l + r, 28);
    // Detection by codec passed over RGTC1, but the explicit alpha mode accepts it and finds both
    // block rows of the 8 x 8 frame empty.
    detect_dxt_crop_alpha(&rgtc.frame, &t, &b, &l, &r);  // all zero bytes: all empty
    EXPECT_EQ(t, 2);
    EXPECT_EQ(message_of([&] { detect_dxt_crop_alpha(&black.frame, &t, &b, &l, &r); }),
              "Crop detect alpha DXT non supporte pour detection sur crop (DXT5(alpha) ou RGTC1 supporte)");
    EXPECT_EQ(message_of([&] { detect_dxt_crop(&bc7.frame, &t, &b, &l, &r, false); }),
              "Crop detect black DXT non supporte pour detection sur crop (DXT1 supporte)");
    DXT_Frame bad = bc7.frame;
    bad.codec = 4;
    EXPECT_EQ(message_of([&] { detect_dxt_crop(&bad, &t, &b, &l, &r, true); }), "Unknown dxt codec");
    bad = rgtc.frame;
    bad.width = 0;
    EXPECT_EQ(message_of([&] { detect_dxt_crop_alpha(&bad, &t, &b, &l, &r); }),
              "get_dxt_horizontal_block_count : assertion failed : width > 0");
    bad = rgtc.frame;
    // An 8 x 8 frame has four 8-byte blocks, 32 bytes, so 24 would leave the last one outside.
    bad.length = 24;  // shorter than its 4 blocks
    EXPECT_NE(message_of([&] { detect_dxt_crop_alpha(&bad, &t, &b, &l, &r); }), "<no exception>");
}

TEST(DxtTools, NeedAlpha) {
    struct Case {
        Block8 block;
        bool needs_alpha;
    };
    // No alpha is needed when every block has one of three forms: alpha 0 is 255 with all indices
    // 0, alpha 1 is 255 and above alpha 0 with all indices 1, or alpha 0 is below alpha 1 with all
    // indices 7. Index 7 is a fixed 255 only in that order; for 20 and 10 it is (20 + 6 * 10) / 7
    // = 11.
    const Case cases[] = {
        {alpha_block(255, 0, 0), false},  {alpha_block(255, 255, 6), true},  {alpha_block(0, 255, 1), false},
        {alpha_block(254, 255, 1), false}, {alpha_block(255, 255, 1), true},  {alpha_block(10, 20, 7), false},
        {alpha_block(20, 10, 7), true},    {alpha_block(255, 255, 0), false}, {alpha_block(254, 254, 0), true},
        {alpha_block(255, 254, 7), true},  // decodes to 254 anyway
        {alpha_block(255, 255, 7), true},  // 255 everywhere, but not one of the three forms
    };
    for (const Case& c : cases)
        for (uint32_t codec : {DXT_Codec_DXT5, DXT_Codec_RGTC1}) {
            Test_Frame f(8, 4, codec);
            // The first block is opaque, so the answer has to come from the second.
            f.put(0, alpha_block(255, 0, 0));
            f.put(1, c.block);
            EXPECT_EQ(detect_dxt_need_alpha(&f.frame), c.needs_alpha)
                << int(c.block[0]) << "," << int(c.block[1]) << " codec " << codec;
        }
    Test_Frame dxt1(8, 4, DXT_Codec_DXT1);
    EXPECT_EQ(message_of([&] { detect_dxt_need_alpha(&dxt1.frame); }),
              "Detect need alpha codec non supporte (DXT5(alpha) ou RGTC1 supporte)");
}

TEST(DxtTools, CropToABlockWindow) {
    Test_Frame source(24, 20, DXT_Codec_DXT5);  // 6 x 5 blocks
    for (uint32_t i = 0; i < 30; ++i) std::memset(source.block(i), int(i), 16);
    Test_Frame target(9, 8, DXT_Codec_DXT5);  // 3 x 2 blocks
    crop_dxt_frame(&source.frame, &target.frame, 2, 3, 3, 2);
    // Each source block is filled with its own number, so the first target block holds 3 * 6 + 2 =
    // 20 and the last 4 * 6 + 4 = 28. Byte 15 shows that the whole 16-byte block was copied.
    for (uint32_t r = 0; r < 2; ++r)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(target.block(r * 3 + c)[15], (3 + r) * 6 + 2 + c) << r << "," << c;

    // The fill stays through all the refused calls below and is checked after them: a refused crop
    // leaves the target as it was.
    std::fill(target.bytes.begin(), target.bytes.end(), 0xEE);
    EXPECT_EQ(message_of([&] { crop_dxt_frame(&source.frame, &target.frame, 0, 0, 4, 2); }),
              "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en largeur");
    EXPECT_EQ(message_of([&] { crop_dxt_frame(&source.frame, &target.frame, 0, 0, 3, 1); }),
              "crop dxt : l'image cible n'a pas le bon nombre de bloc DXT en hauteur");
    // Windows reaching past the source's grid are refused, not read.
    EXPECT_NE(message_of([&] { crop_dxt_frame(&source.frame, &target.frame, 4, 0, 3, 2); }), "<no exception>");
    EXPECT_NE(message_of([&] { crop_dxt_frame(&source.frame, &target.frame, 0, 4, 3, 2); }), "<no exception>");
    // In 16 bits 65535 + 3 wraps to 2, which would seem to fit the six columns.
    EXPECT_NE(message_of([&] { crop_dxt_frame(&source.frame, &target.frame, 65535, 65535, 3, 2); }),
              "<no exception>");
    // A target of smaller blocks cannot take the source's blocks.
    Test_Frame small(9, 8, DXT_Codec_DXT1);
    EXPECT_NE(message_of([&] { crop_dxt_frame(&source.frame, &small.frame, 0, 0, 3, 2); }), "<no exception>");
    EXPECT_EQ(target.bytes, std::vector<uint8_t>(target.bytes.size(), 0xEE));
    DXT_Frame bad = source.frame;
    bad.codec = 4;
    EXPECT_EQ(message_of([&] { crop_dxt_frame(&bad, &target.frame, 0, 0, 3, 2); }), "Unknown dxt codec");
    bad = target.frame;
    bad.height = 0;
    EXPECT_EQ(message_of([&] { crop_dxt_frame(&source.frame, &bad, 0, 0, 3, 2); }),
              "get_dxt_vertical_block_count : assertion failed : height > 0");
}

TEST(DxtTools, ConvertBetweenKinds) {
    const std::vector<uint8_t> dxt1_bytes = random_bytes(get_dxt_frame_data_size(20, 12, DXT_Codec_DXT1), 4);
    Test_Frame dxt1(20, 12, DXT_Codec_DXT1), dxt5(20, 12, DXT_Codec_DXT5), back(20, 12, DXT_Codec_DXT1),
        alpha(20, 12, DXT_Codec_RGTC1);
    dxt1.bytes = dxt1_bytes;
    dxt1.frame.data = dxt1.bytes.data();
    convert_dxt_frame(&dxt1.frame, &dxt5.frame);
    for (uint32_t i = 0; i < 15; ++i) {
        const uint8_t opaque[8] = {0xFF, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(0, std::memcmp(dxt5.block(i), opaque, 8));
        EXPECT_EQ(0, std::memcmp(dxt5.block(i) + 8, dxt1.block(i), 8));
    }
    EXPECT_FALSE(detect_dxt_need_alpha(&dxt5.frame));
    // The colour bytes are copied rather than encoded again, so random blocks survive the trip
    // both ways unchanged.
    convert_dxt_frame(&dxt5.frame, &back.frame);
    EXPECT_EQ(back.bytes, dxt1_bytes);
    convert_dxt_frame(&dxt5.frame, &alpha.frame);
    for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(0, std::memcmp(alpha.block(i), dxt5.block(i), 8));

    // Equal codecs are not treated as a plain copy: the pair is refused, with a printed line as
    // well as the exception.
    const auto [out, message] = output_and_message_of([&] { convert_dxt_frame(&dxt1.frame, &back.frame); });
    EXPECT_EQ(out, "ERR : Codec DXT source et cible non coherent\n");
    EXPECT_EQ(message, "conversion dxt invalide (src / cible codec non supporte");
    for (auto [from, to] : {std::pair{DXT_Codec_RGTC1, DXT_Codec_DXT5}, {DXT_Codec_BC7, DXT_Codec_DXT1},
                            {DXT_Codec_DXT1, DXT_Codec_RGTC1}, {DXT_Codec_DXT5, DXT_Codec_DXT5}}) {
        DXT_Frame s = dxt5.frame, t = dxt5.frame;
        s.codec = from;
        t.codec = to;
        EXPECT_EQ(output_and_message_of([&] { convert_dxt_frame(&s, &t); }).second,
                  "conversion dxt invalide (src / cible codec non supporte");
    }
    Test_Frame wide(24, 12, DXT_Codec_DXT5), tall(20, 16, DXT_Codec_DXT5);
    EXPECT_EQ(message_of([&] { convert_dxt_frame(&dxt1.frame, &wide.frame); }),
              "conversion dxt : largeur non identique entre source et cible");
    EXPECT_EQ(message_of([&] { convert_dxt_frame(&dxt1.frame, &tall.frame); }),
              "conversion dxt : hauteur non identique entre source et cible");
}

TEST(DxtTools, NormalizeKeepsPixels) {
    // Every uniform-index colour block, in both colour orders and equal
    // colours, for DXT1 and for DXT5 colour halves.
    const uint16_t pairs[][2] = {{0xF800, 0x001F}, {0x001F, 0xF800}, {0x7BEF, 0x7BEF}, {0, 0}, {0xFFFF, 0}};
    // Decoding before and after must agree: the rewrite may change bytes but no pixel. Equal
    // colours matter because DXT1 then takes its three-colour form.
    for (const auto& pair : pairs)
        for (unsigned k = 0; k < 4; ++k) {
            SCOPED_TRACE(std::to_string(pair[0]) + "," + std::to_string(pair[1]) + " index " + std::to_string(k));
            Test_Frame d1(4, 4, DXT_Codec_DXT1), d5(4, 4, DXT_Codec_DXT5);
            d1.put(0, colour_block(pair[0], pair[1], colour_indices(k)));
            d5.put(0, alpha_block(200, 100, k));
            d5.put(0, colour_block(pair[0], pair[1], colour_indices(k)), 8);
            uint8_t before1[48], after1[48], before5[64], after5[64];
            decode_dxt1_block_rgb(&d1.frame, 0, before1);
            decode_dxt5_block_rgba(&d5.frame, 0, before5);
            normalize_uniform_dxt_blocks(&d1.frame);
            normalize_uniform_dxt_blocks(&d5.frame);
            decode_dxt1_block_rgb(&d1.frame, 0, after1);
            decode_dxt5_block_rgba(&d5.frame, 0, after5);
            EXPECT_EQ(0, std::memcmp(before1, after1, 48));
            EXPECT_EQ(0, std::memcmp(before5, after5, 64));
            // The colour in use moves to colour 0. Clearing colour 1 may switch a DXT1 block
            // between its two palettes, but entry 0 is colour 0 in both.
            if (k == 0 || k == 1) {  // colour 1 and the indices cleared
                EXPECT_EQ(load_bytes(d1.block(0) + 2), 0u);
                EXPECT_EQ(load_bytes(d5.block(0) + 10), 0u);
            }
            EXPECT_EQ(d5.block(0)[0], before5[0]);  // alpha: value, then zeros
            EXPECT_EQ(load_bytes(d5.block(0) + 2), 0u);
        }

    // The listed rewrites, byte for byte.
    struct Case {
        Block8 before, dxt1_after, dxt5_colour_after;
    };
    // Blends are left alone, since a mixed colour need not exist as a 16-bit colour. In 0x5555555A
    // pixels 0 and 1 have index 2 and the other fourteen index 1, so that block is not uniform.
    const Case cases[] = {
        {colour_block(0x1111, 0x2222, colour_indices(1)), colour_block(0x2222, 0, 0), colour_block(0x2222, 0, 0)},
        {colour_block(0x3333, 0x2222, colour_indices(0)), colour_block(0x3333, 0, 0), colour_block(0x3333, 0, 0)},
        // Black in three-colour DXT1; an ordinary colour in a DXT5 colour half.
        {colour_block(0x1111, 0x2222, colour_indices(3)), colour_block(0, 0, 0),
         colour_block(0x1111, 0x2222, colour_indices(3))},
        {colour_block(0x3333, 0x2222, colour_indices(3)), colour_block(0x3333, 0x2222, colour_indices(3)),
         colour_block(0x3333, 0x2222, colour_indices(3))},
        {colour_block(0x1111, 0x2222, colour_indices(2)), colour_block(0x1111, 0x2222, colour_indices(2)),
         colour_block(0x1111, 0x2222, colour_indices(2))},
        {colour_block(0x1111, 0x2222, 0x5555555A), colour_block(0x1111, 0x2222, 0x5555555A),
         colour_block(0x1111, 0x2222, 0x5555555A)},
    };
    for (const Case& c : cases) {
        Test_Frame d1(4, 4, DXT_Codec_DXT1), d5(4, 4, DXT_Codec_DXT5);
        d1.put(0, c.before);
        d5.put(0, c.before, 8);
        normalize_uniform_dxt_blocks(&d1.frame);
        normalize_uniform_dxt_blocks(&d5.frame);
        EXPECT_EQ(0, std::memcmp(d1.block(0), c.dxt1_after.data(), 8));
        EXPECT_EQ(0, std::memcmp(d5.block(0) + 8, c.dxt5_colour_after.data(), 8));
    }

    Test_Frame rgtc(8, 4, DXT_Codec_RGTC1);
    rgtc.put(0, alpha_block(0, 255, 6));  // transparent
    rgtc.put(1, alpha_block(10, 20, 3));  // uniform, value (3 * 10 + 2 * 20) / 5
    normalize_uniform_dxt_blocks(&rgtc.frame);
    EXPECT_EQ(std::vector<uint8_t>(rgtc.bytes.begin(), rgtc.bytes.begin() + 8), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(rgtc.block(1)[0], 14);
    EXPECT_EQ(load_bytes(rgtc.block(1) + 2), 0u);
    Test_Frame bc7(4, 4, DXT_Codec_BC7, 0x5A);
    normalize_uniform_dxt_blocks(&bc7.frame);
    EXPECT_EQ(bc7.bytes, std::vector<uint8_t>(16, 0x5A));
}

TEST(DxtTools, Printing) {
    Test_Frame d1(1920, 1080, DXT_Codec_DXT1);
    d1.put(0, colour_block(0xF800, 0x001F, 0xFFFFFFE4));
    const auto print = [](auto f) { return output_and_message_of(f).first; };
    EXPECT_EQ(print([&] { print_dxt_frame(&d1.frame); }),
              "Dxt Frame. Resolution : 1920 x 1080 ; Codec : DXT1 ; Data length : 1036800\n");
    // The index word is printed as a signed number, so 0xFFFFFFE4 appears as -28, and then as bits
    // from the highest down.
    EXPECT_EQ(print([&] { print_dxt_first_block(&d1.frame); }),
              "DXT1 :Color 0 : 63488 Color 1 :31 Index : -28\n"
              "Indexs Bits : 11111111111111111111111111100100\n");

    Test_Frame d5(4, 4, DXT_Codec_DXT5);
    const Block8 alpha = {255, 3, 1, 2, 4, 128, 0, 255};
    d5.put(0, alpha);
    d5.put(0, colour_block(5, 6, 7), 8);
    // The alpha indices are printed byte by byte in storage order, each with its high bit first,
    // whereas the colour indices are one 32-bit word: 7 ends in 111.
    EXPECT_EQ(print([&] { print_dxt_first_block(&d5.frame); }),
              "DXT5 : Partie 1 (Alpha) : \n"
              "Alpha 0 : 255 Alpha 1 :3\n"
              "Indexs uint8 : 1 2 4 128 0 255 \n"
              "Indexs Bits : 00000001 00000010 00000100 10000000 00000000 11111111 \n"
              "DXT5 : Partie 2 (RGB) : Color 0 : 5 Color 1 :6 Index : 7\n"
              "Indexs Bits : 00000000000000000000000000000111\n");
    Test_Frame r(4, 4, DXT_Codec_RGTC1);
    r.put(0, alpha);
    EXPECT_EQ(print([&] { print_dxt_first_block(&r.frame); }),
              "RGTC1 : Alpha 0 : 255 Alpha 1 :3\n"
              "Indexs uint8 : 1 2 4 128 0 255 \n"
              "Indexs Bits : 00000001 00000010 00000100 10000000 00000000 11111111 \n");
    Test_Frame b(4, 4, DXT_Codec_BC7);
    EXPECT_EQ(print([&] { print_dxt_first_block(&b.frame); }), "BC7 : NOT IMP");
    DXT_Frame bad = b.frame;
    bad.codec = 9;
    EXPECT_EQ(print([&] { print_dxt_first_block(&bad); }), "Codec Inconnu pour le print du premier bloc\n");
    EXPECT_EQ(print([&] { print_dxt_frame(&bad); }),
              "Dxt Frame. Resolution : 4 x 4 ; Codec : Codec invalide ; Data length : 16\n");
    EXPECT_EQ(print([] { print_bits_32(0x80000001u); }), "10000000000000000000000000000001");
    EXPECT_EQ(print([] { print_bits_8(0x41); }), "01000001");
}

}  // namespace
