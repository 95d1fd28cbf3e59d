// The frame tools on Hap frames made by the texture encoder from the test
// pictures: a logo with straight alpha, opaque photographs and a photograph
// on a black canvas.
#include "HAP_process.h"

#include <cstring>

#include "block_decoder.h"
#include "dxt_enc.h"
#include "hap_fixtures.h"
#include "hap_reader.h"
#include "test_images.h"
#include "tools_test_util.h"

namespace {

using fixtures::Owned_Buffer;
using test_decoder::decoded_window;
using test_decoder::rgb_of;

// The encoder's textures of a BGRA picture (rows top-down), one or two.
std::vector<std::vector<uint8_t>> encode_textures(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t height,
                                                  uint32_t encoder_codec)
{
    // Set-up leaves opaque_input to the owner. Every byte 1 first, so that a
    // field left unset here reads the same each run (for opaque_input: alpha
    // taken as 255), never what the stack held.
    DxtEnc enc;
    std::memset(&enc, 1, sizeof enc);
    enc.opaque_input = 0;  // alpha from the picture
    EXPECT_EQ(0, init_dxt_encoder(&enc, uint16_t(width), uint16_t(height), encoder_codec, 1, 0, PIX_FMT_BGRA8,
                                  PAD_REPLICATE, 1, SIMD_ALL));
    // The encoder reports the size for both textures of the two-texture codec, so one buffer takes
    // the whole output and is split afterwards.
    std::vector<uint8_t> out(get_encoded_texture_size(uint16_t(width), uint16_t(height), encoder_codec, PAD_REPLICATE));
    // BGRA is packed, so only the first plane is set. Its stride of width * 4 bytes means that
    // rows follow each other without padding.
    const uint8_t* planes[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int64_t strides[4] = {int64_t(width) * 4, 0, 0, 0};
    dxt_encode_frame(&enc, out.data(), planes, strides);
    if (encoder_codec != DXTENC_YCOCG_DXT5_ALPHA)
        return {out};
    // The two textures lie back to back, colour first. For an 8 x 8 picture the DXT5 colour takes
    // 4 blocks of 16 bytes, so the split falls at byte 64 and the alpha texture is everything
    // behind it.
    const size_t colour = fixtures::texture_length(width, height, DXT_Codec_DXT5);
    return {std::vector<uint8_t>(out.begin(), out.begin() + colour), std::vector<uint8_t>(out.begin() + colour, out.end())};
}

// Counts of whole empty blocks at each edge, not pixels. The member order top, bottom, left, right
// matters, because detect() and the tests fill it with brace lists.
struct Borders {
    int top = 0, bottom = 0, left = 0, right = 0;
};

// Each border on its own, so that a failure names the one that differs.
void expect_borders(const Borders& actual, const Borders& expected)
{
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.bottom, expected.bottom);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.right, expected.right);
}

// The empty borders of a grid of blocks, by the detector's rule, from a
// per-block emptiness map.
Borders borders_of(const std::vector<bool>& empty, uint32_t columns, uint32_t rows)
{
    // The map is row-major: block (2, 1) of a grid of 10 columns is entry 12.
    const auto at = [&](uint32_t x, uint32_t y) { return bool(empty[size_t(y) * columns + x]); };
    Borders b;
    // Two filled corners on one diagonal touch all four edges between them, so every border is 0
    // and no scan is needed. One empty corner on each diagonal is the least that a border can
    // have.
    const bool tl = at(0, 0), br = at(columns - 1, rows - 1), bl = at(0, rows - 1), tr = at(columns - 1, 0);
    if ((!tl && !br) || (!bl && !tr))
        return b;
    const auto row_empty = [&](uint32_t y) {
        for (uint32_t x = 0; x < columns; ++x)
            if (!at(x, y))
                return false;
        return true;
    };
    // Stops at rows, so a picture without any content ends here with top = rows and the other
    // three borders 0.
    while (uint32_t(b.top) < rows && row_empty(b.top))
        ++b.top;
    if (uint32_t(b.top) == rows)
        return b;
    // Needs no bound of its own: the return above leaves at least one filled row, and that row
    // ends the loop.
    while (row_empty(rows - 1 - b.bottom))
        ++b.bottom;
    // Both start at the full width, so the minimum over the rows between top and bottom can only
    // lower them. The row whose content reaches furthest out decides each side.
    b.left = b.right = int(columns);
    for (uint32_t y = b.top; y < rows - b.bottom; ++y) {
        int lead = 0, trail = 0;
        while (at(lead, y))
            ++lead;
        while (at(columns - 1 - trail, y))
            ++trail;
        b.left = std::min(b.left, lead);
        b.right = std::min(b.right, trail);
    }
    return b;
}

// Blocks whose alpha, as the reference decoder reads it, is 0 everywhere.
std::vector<bool> transparent_blocks(const std::vector<uint8_t>& texture, uint32_t columns, uint32_t rows,
                                     test_decoder::Kind kind)
{
    const std::vector<uint8_t> rgba = test_decoder::decode_texture(texture.data(), columns, rows, kind);
    // Every block counts as empty until one of its 16 pixels has an alpha other than 0. Pixel (9,
    // 5) clears block (2, 1).
    std::vector<bool> empty(size_t(columns) * rows, true);
    for (uint32_t y = 0; y < rows * 4; ++y)
        for (uint32_t x = 0; x < columns * 4; ++x)
            if (rgba[(size_t(y) * columns * 4 + x) * 4 + 3] != 0)
                empty[size_t(y / 4) * columns + x / 4] = false;
    return empty;
}

// Blocks whose source pixels are all transparent.
std::vector<bool> transparent_source_blocks(const Test_Image& image)
{
    // Rounds up, so a partial block at the right or bottom edge has its own entry. The loops below
    // visit real pixels only, so the missing part of such a block does not count as content.
    const uint32_t columns = (image.width + 3) / 4, rows = (image.height + 3) / 4;
    std::vector<bool> empty(size_t(columns) * rows, true);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x)
            if (image.bgra[(size_t(y) * image.width + x) * 4 + 3] != 0)
                empty[size_t(y / 4) * columns + x / 4] = false;
    return empty;
}

// Runs the detector and checks that it succeeds. The texture buffer has the DXT5 length, 16 bytes
// a block, which also holds the 8-byte kinds. The outputs start at 9 and 77, so one that the
// detector leaves unwritten shows up in the comparison.
Borders detect(const std::vector<uint8_t>& frame, uint32_t codec, uint32_t width, uint32_t height, bool alpha_mode)
{
    Owned_Buffer buffer(frame), texture(uint32_t(fixtures::texture_length(width, height, DXT_Codec_DXT5)));
    uint32_t error = 9;
    uint16_t t = 77, b = 77, l = 77, r = 77;
    EXPECT_EQ(detect_hap_frame_crop(buffer.get(), texture.get(), codec, width, height, alpha_mode, &error, &t, &b, &l, &r),
              "");
    EXPECT_EQ(error, 0u);
    return {t, b, l, r};
}

// No codec is passed, so the call has only the frame itself to tell the variant from. In these
// tests 0 is the answer for the logo with transparency and 2 for fully opaque pictures; 9 would
// mean that nothing was written.
uint32_t need_alpha(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height)
{
    Owned_Buffer buffer(frame), texture(uint32_t(fixtures::texture_length(width, height, DXT_Codec_DXT5)));
    uint32_t result = 9;
    EXPECT_EQ(detect_hap_frame_need_alpha(buffer.get(), texture.get(), width, height, &result), "");
    return result;
}

// Checks the frame against its codec, chunk count and size, then compares the decoded textures
// byte for byte with those that went in. Owned_Buffer fills its memory with 0xEE first, so a
// texture that was never decoded does not pass by chance. A variant with one texture still hands
// over a second buffer, of 1 byte.
void expect_verified(const std::vector<uint8_t>& frame, uint32_t codec, uint16_t chunks, uint32_t width, uint32_t height,
                     const std::vector<std::vector<uint8_t>>& textures)
{
    Owned_Buffer buffer(frame), tex1(uint32_t(textures[0].size())),
        tex2(uint32_t(textures.size() > 1 ? textures[1].size() : 1));
    uint32_t error = 9;
    EXPECT_EQ(verify_hap_frame(buffer.get(), tex1.get(), tex2.get(), codec, chunks, width, height, &error), "");
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(tex1.used_bytes(), textures[0]);
    if (textures.size() > 1) {
        EXPECT_EQ(tex2.used_bytes(), textures[1]);
    }
}

// An empty text means success, and only then are there textures. Callers assert the text first, so
// that textures.at(0) is not reached after a refusal.
struct Crop_Result {
    std::string text;
    std::vector<std::vector<uint8_t>> textures;
};

Crop_Result crop_and_convert(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint32_t dst_codec,
                             const Borders& b)
{
    fixtures::Modification m(frame, width, height, 8 << 20);
    HAP_Modification_Params& p = m.params;
    p.chunk_count = 8;
    p.dst_codec = dst_codec;
    // Turns borders into a window in blocks. On a 640 x 400 picture borders of 8, 17, 16 and 31
    // give x 16, y 8 and 160 - 16 - 31 = 113 by 100 - 8 - 17 = 75 blocks.
    m.set_crop({uint32_t(b.left), uint32_t(b.top), (width + 3) / 4 - b.left - b.right,
                (height + 3) / 4 - b.top - b.bottom});
    // The target size is in pixels while the window is in blocks, hence the factor 4: 113 x 75
    // blocks become 452 x 300.
    p.dst_width = p.crop_width * 4u;
    p.dst_height = p.crop_height * 4u;
    uint32_t error = 9;
    Crop_Result r;
    r.text = m.run(&error);
    if (r.text.empty()) {
        // The loop's reference to the member keeps the whole temporary frame alive, so its bytes
        // can be moved out instead of copied.
        for (test_hap::Texture& t : m.result().textures)
            r.textures.push_back(std::move(t.bytes));
    }
    return r;
}

TEST(EncodedFrames, LogoWithAlphaAsHapAlpha)
{
    const Test_Image& logo = test_image("logo_alpha");
    const uint32_t w = logo.width, h = logo.height, columns = (w + 3) / 4, rows = (h + 3) / 4;
    const auto textures = encode_textures(logo.bgra, w, h, DXTENC_DXT5);
    // 25 divides the 15625 blocks into chunks of 625, so the frame can keep the requested count
    // that expect_verified asks for.
    const std::vector<uint8_t> frame = fixtures::encode_frame(HAP_Codec_HAPA, w, h, textures, 25, 1);  // 125 x 125 blocks

    expect_verified(frame, HAP_Codec_HAPA, 25, w, h, textures);
    EXPECT_EQ(need_alpha(frame, w, h), 0u);

    // The expected borders come from the reference decoder's view of the encoded texture, so the
    // detector is not compared with itself.
    const Borders expected = borders_of(transparent_blocks(textures[0], columns, rows, test_decoder::Kind::DXT5),
                                        columns, rows);
    // The encoder keeps the picture's transparent margin.
    const Borders margin = borders_of(transparent_source_blocks(logo), columns, rows);
    // Pins a real margin. Without it a picture that had lost its border would still pass, with 0
    // compared to 0.
    EXPECT_EQ(margin.top, 2);
    expect_borders(expected, margin);
    for (bool alpha_mode : {true, false}) {
        SCOPED_TRACE(alpha_mode ? "alpha mode" : "colour mode");
        expect_borders(detect(frame, HAP_Codec_HAPA, w, h, alpha_mode), expected);
    }

    // Cropped to the content and turned into Hap: the same colours.
    const Crop_Result cropped = crop_and_convert(frame, w, h, HAP_Codec_HAP, expected);
    ASSERT_EQ(cropped.text, "");
    const uint32_t cw = columns - expected.left - expected.right, ch = rows - expected.top - expected.bottom;
    // An exact match is possible because the conversion moves the colour blocks and does not
    // compress them again. Alpha is left out, since the Hap target drops the alpha half of each
    // block.
    EXPECT_EQ(rgb_of(test_decoder::decode_texture(cropped.textures.at(0).data(), cw, ch, test_decoder::Kind::DXT1)),
              rgb_of(decoded_window(textures[0], columns, rows, test_decoder::Kind::DXT5, expected.left, expected.top,
                                    cw, ch)));
}

TEST(EncodedFrames, LogoWithAlphaAsHapQAlpha)
{
    const Test_Image& logo = test_image("logo_alpha");
    const uint32_t w = logo.width, h = logo.height, columns = (w + 3) / 4, rows = (h + 3) / 4;
    const auto textures = encode_textures(logo.bgra, w, h, DXTENC_YCOCG_DXT5_ALPHA);
    // The code below indexes textures[1], so a missing alpha texture has to end the test here.
    ASSERT_EQ(textures.size(), 2u);
    const std::vector<uint8_t> frame = fixtures::encode_frame(HAP_Codec_HAPQA, w, h, textures, 5, 1);

    expect_verified(frame, HAP_Codec_HAPQA, 5, w, h, textures);
    EXPECT_EQ(need_alpha(frame, w, h), 0u);

    // In this variant the transparency is in the second texture, so the borders are derived from
    // that one and not from the colour.
    const Borders expected = borders_of(transparent_blocks(textures[1], columns, rows, test_decoder::Kind::RGTC1),
                                        columns, rows);
    expect_borders(detect(frame, HAP_Codec_HAPQA, w, h, true), expected);

    const Crop_Result alpha_only = crop_and_convert(frame, w, h, HAP_Codec_HAPAlphaOnly, expected);
    ASSERT_EQ(alpha_only.text, "");
    const uint32_t cw = columns - expected.left - expected.right, ch = rows - expected.top - expected.bottom;
    // Both sides are the same block kind, so every channel is compared and not only the colours.
    EXPECT_EQ(test_decoder::decode_texture(alpha_only.textures.at(0).data(), cw, ch, test_decoder::Kind::RGTC1),
              decoded_window(textures[1], columns, rows, test_decoder::Kind::RGTC1, expected.left, expected.top, cw, ch));
}

TEST(EncodedFrames, OpaquePhotographsNeedNoAlpha)
{
    for (const Test_Image* photo : test_photographs()) {
        SCOPED_TRACE(photo->name);
        const uint32_t w = photo->width, h = photo->height;
        std::vector<uint8_t> bgra = photo->bgra;
        // Byte 3 of each BGRA pixel is alpha. It is forced to 255, so the test does not depend on
        // what the picture file holds there.
        for (size_t i = 3; i < bgra.size(); i += 4)
            bgra[i] = 255;
        const auto dxt5 = encode_textures(bgra, w, h, DXTENC_DXT5);
        EXPECT_EQ(need_alpha(fixtures::encode_frame(HAP_Codec_HAPA, w, h, dxt5, 2, 1), w, h), 2u);
        const auto qa = encode_textures(bgra, w, h, DXTENC_YCOCG_DXT5_ALPHA);
        EXPECT_EQ(need_alpha(fixtures::encode_frame(HAP_Codec_HAPQA, w, h, qa, 2, 1), w, h), 2u);
        // The alpha-only texture of an opaque picture is 255 throughout, and it too must be
        // reported as 2.
        const auto rgtc = encode_textures(bgra, w, h, DXTENC_RGTC1_FROM_ALPHA);
        EXPECT_EQ(need_alpha(fixtures::encode_frame(HAP_Codec_HAPAlphaOnly, w, h, rgtc, 2, 1), w, h), 2u);
    }
}

TEST(EncodedFrames, PhotographOnABlackCanvas)
{
    // chelsea (451 x 300) at (64, 32) on a 640 x 400 black canvas: content
    // in pixel columns 64..514 and rows 32..331.
    const Test_Image& photo = test_image("chelsea");
    const uint32_t w = 640, h = 400;
    // Zero bytes give black, but transparent black; the loop below makes the canvas opaque.
    std::vector<uint8_t> canvas(size_t(w) * h * 4, 0);
    for (size_t i = 3; i < canvas.size(); i += 4)
        canvas[i] = 255;
    // Copies row by row, because the canvas is wider than the photograph. The first row lands at
    // byte (32 * 640 + 64) * 4 = 82176.
    for (uint32_t y = 0; y < photo.height; ++y)
        std::copy(photo.bgra.begin() + size_t(y) * photo.width * 4, photo.bgra.begin() + size_t(y + 1) * photo.width * 4,
                  canvas.begin() + (size_t(y + 32) * w + 64) * 4);
    // The photograph has no pure black block of its own at its edges.
    const auto textures = encode_textures(canvas, w, h, DXTENC_DXT1);
    const std::vector<uint8_t> frame = fixtures::encode_frame(HAP_Codec_HAP, w, h, textures, 8, 1);
    expect_verified(frame, HAP_Codec_HAP, 8, w, h, textures);
    const Borders found = detect(frame, HAP_Codec_HAP, w, h, false);
    // Top is 32 / 4 = 8 and left 64 / 4 = 16. The last content row 331 is in block row 82, which
    // leaves 100 - 83 = 17 below. The last content column 514 is in block column 128, which leaves
    // 160 - 129 = 31. That block also holds one black column and still counts as content.
    expect_borders(found, {8, 17, 16, 31});

    const Crop_Result cropped = crop_and_convert(frame, w, h, HAP_Codec_HAPA, found);
    ASSERT_EQ(cropped.text, "");
    const uint32_t cw = 160 - 16 - 31, ch = 100 - 8 - 17;
    const std::vector<uint8_t> after =
        test_decoder::decode_texture(cropped.textures.at(0).data(), cw, ch, test_decoder::Kind::DXT5);
    // The source side is decoded as DXT1 and the result as DXT5. Only the colours are compared,
    // because the new alpha half has no counterpart in the source.
    EXPECT_EQ(rgb_of(after), rgb_of(decoded_window(textures[0], 160, 100, test_decoder::Kind::DXT1, 16, 8, cw, ch)));
}

}  // namespace
