// Lossless modification of Hap frames: the full matrix of source and target
// variants with and without crop, read back with the tests' own frame reader
// and compared as decoded pictures; re-chunking, canonical blocks and every
// failure text.
#include "HAP_process.h"

#include "block_decoder.h"
#include "hap_fixtures.h"
#include "hap_reader.h"
#include "tools_test_util.h"

namespace {

using fixtures::Modification;
using fixtures::Owned_Buffer;
using fixtures::Window;
using fixtures::block_bytes;
using fixtures::blocks_of;
using fixtures::encode_frame;
using fixtures::kinds_of;
using fixtures::random_texture;
using test_decoder::rgb_of;

// Indexed by the codec value itself: the matrix test passes its loop counters 0 to 5 as codecs, so
// this order and that of the matrix must follow the HAP_Codec_ constants.
const char* const codec_names[] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAPAlphaOnly", "HAPBC7"};
// Put before every failure text in the comparisons below. Success is an empty string, without the
// prefix.
const std::string prefix = "Erreur process frame hap : ";

// What a source variant becomes for each target variant.
enum class Result { Keep, Dxt1_To_Dxt5, Colour_Halves, Alpha_Halves, Colour_Texture, Both_Textures, Alpha_Texture };
// When accepted is false only refusal counts and result is a filler. When it is true refusal is
// null and must not be read.
struct Expectation {
    bool accepted;
    Result result;
    const char* refusal;
};
// Compared character by character, so these must stay exactly as the tool returns them, without
// accents.
constexpr const char* R1 = "src HAP, impossible a convertir vers le format cible";
constexpr const char* R2 = "src HAPA, impossible a convertir vers le format cible";
// Serves two rows of the matrix: HAPQ and HAPQA sources are refused with the same text.
constexpr const char* R3 = "src HAPQ, impossible a convertir vers le format cible";
constexpr const char* R4 = "src Hap Alpha Only, impossible a convertir vers le format cible";
// A HAPBC7 source is refused for every target, its own variant included.
constexpr const char* R5 = "src codec non supporte, impossible a convertir vers le format cible";
constexpr Expectation ok(Result r) { return {true, r, nullptr}; }
constexpr Expectation no(const char* refusal) { return {false, Result::Keep, refusal}; }

// Rows: source variant; columns: target variant (HAP, HAPA, HAPQ, HAPQA, HAPAlphaOnly, HAPBC7).
const Expectation matrix[6][6] = {
    {ok(Result::Keep), ok(Result::Dxt1_To_Dxt5), no(R1), no(R1), no(R1), no(R1)},
    {ok(Result::Colour_Halves), ok(Result::Keep), no(R2), no(R2), ok(Result::Alpha_Halves), no(R2)},
    {no(R3), no(R3), ok(Result::Keep), no(R3), no(R3), no(R3)},
    {no(R3), no(R3), ok(Result::Colour_Texture), ok(Result::Both_Textures), ok(Result::Alpha_Texture), no(R3)},
    {no(R4), no(R4), no(R4), no(R4), ok(Result::Keep), no(R4)},
    {no(R5), no(R5), no(R5), no(R5), no(R5), no(R5)},
};

// The blocks of a window of a texture of `columns` block columns.
std::vector<uint8_t> window_of(const std::vector<uint8_t>& texture, uint32_t columns, uint32_t kind, Window win)
{
    const uint32_t bb = block_bytes(kind);
    std::vector<uint8_t> out;
    for (uint32_t y = win.y; y < win.y + win.h; ++y) {
        // Blocks are stored row after row. For window {2, 1, 5, 3} in 10 columns of 8-byte blocks
        // the first row starts at (1 * 10 + 2) * 8 = 96 and gives 40 bytes.
        const auto row = texture.begin() + (size_t(y) * columns + win.x) * bb;
        out.insert(out.end(), row, row + size_t(win.w) * bb);
    }
    return out;
}

// Per-block byte rearrangements of the conversions.
std::vector<uint8_t> halves(const std::vector<uint8_t>& dxt5, size_t offset)
{
    // A DXT5 block is 8 bytes of alpha followed by 8 bytes of colour. Offset 0 therefore collects
    // RGTC1 blocks and offset 8 DXT1 blocks, each result being half as long as the input.
    std::vector<uint8_t> out;
    for (size_t b = 0; b < dxt5.size(); b += 16)
        out.insert(out.end(), dxt5.begin() + b + offset, dxt5.begin() + b + offset + 8);
    return out;
}

std::vector<uint8_t> behind_opaque_alpha(const std::vector<uint8_t>& dxt1)
{
    std::vector<uint8_t> out;
    for (size_t b = 0; b < dxt1.size(); b += 8) {
        // End values 255 and 0 with all indices 0: every pixel takes the first value, so the block
        // is fully opaque. The colour block follows unchanged.
        out.insert(out.end(), {255, 0, 0, 0, 0, 0, 0, 0});
        out.insert(out.end(), dxt1.begin() + b, dxt1.begin() + b + 8);
    }
    return out;
}

test_decoder::Kind decoder_kind(uint32_t kind)
{
    // Whatever is neither DXT1 nor DXT5 is taken as RGTC1, so a BC7 texture must not get here. The
    // matrix test leaves its loop before decoding one.
    return kind == DXT_Codec_DXT1 ? test_decoder::Kind::DXT1
           : kind == DXT_Codec_DXT5 ? test_decoder::Kind::DXT5
                                    : test_decoder::Kind::RGTC1;
}

// RGBA pixels of the window of a decoded texture.
std::vector<uint8_t> picture_window(const std::vector<uint8_t>& texture, uint32_t columns, uint32_t rows,
                                    uint32_t kind, Window win)
{
    return test_decoder::decoded_window(texture, columns, rows, decoder_kind(kind), win.x, win.y, win.w, win.h);
}

std::vector<uint8_t> channel(const std::vector<uint8_t>& rgba, int c)
{
    std::vector<uint8_t> out;
    // Starts at the wanted channel and steps one RGBA pixel at a time, giving one byte per pixel.
    for (size_t i = c; i < rgba.size(); i += 4)
        out.push_back(rgba[i]);
    return out;
}

// Runs all 36 pairs of variants, each with and without crop. Each run checks which working buffers
// were filled, then the refusal text or the exact result bytes, and at last the decoded pictures.
// The byte check pins the layout, and the picture check shows that the rearranged blocks still
// mean the same image.
TEST(LosslessHapFrameModification, MatrixOfVariantsWithAndWithoutCrop)
{
    const uint32_t width = 38, height = 22;  // 10 x 6 blocks, partial at the edges
    const uint32_t columns = blocks_of(width), rows = blocks_of(height);
    // The inner window covers block columns 2 to 6 and rows 1 to 3. It touches no edge, so a
    // mistake in any of the four offsets changes the result.
    const Window whole = {0, 0, columns, rows}, inner = {2, 1, 5, 3};

    for (uint32_t src = 0; src < 6; ++src) {
        std::vector<std::vector<uint8_t>> textures;
        // The seed depends on variant and texture index: source 3 gets 106 for its first texture
        // and 107 for its second, so taking one for the other cannot go unnoticed.
        for (uint32_t kind : kinds_of(src))
            textures.push_back(random_texture(width, height, kind, 100 + src * 2 + uint32_t(textures.size())));
        const std::vector<uint8_t> frame = encode_frame(src, width, height, textures, 2, 1);

        for (uint32_t dst = 0; dst < 6; ++dst)
            for (bool crop : {false, true}) {
                SCOPED_TRACE(testing::Message() << codec_names[src] << " to " << codec_names[dst]
                                                << (crop ? " cropped" : ""));
                const Expectation& expect = matrix[src][dst];
                const Window win = crop ? inner : whole;
                // A new object for each run. The checks for null data below rely on working
                // buffers that nothing has allocated yet.
                Modification m(frame, width, height);
                if (crop)
                    m.set_crop(win);
                m.params.dst_codec = dst;
                // Remembered before the run, to show afterwards that the call does not shrink it
                // to the frame's length.
                const uint32_t room = m.target.buffer.used;
                uint32_t error = 9;
                const std::string text = m.run(&error);

                // A HAPBC7 source is refused before anything is decoded. From HAPQA the colour
                // texture is decoded only for a target that keeps it, so the alpha-only target and
                // the refused ones leave this buffer untouched.
                const bool colour_decoded = src != HAP_Codec_HAPBC7 &&
                                            (src != HAP_Codec_HAPQA || dst == HAP_Codec_HAPQ || dst == HAP_Codec_HAPQA);
                // Only HAPQA has a second texture, and it is decoded only when the target variant
                // contains alpha in that form.
                const bool alpha_decoded = src == HAP_Codec_HAPQA && (dst == HAP_Codec_HAPQA || dst == HAP_Codec_HAPAlphaOnly);
                // The decoded source textures stay in their working buffers,
                // after a refusal too; the others are never touched.
                if (colour_decoded)
                    EXPECT_EQ(m.src_texture_1.used_bytes(), textures[0]);
                else
                    EXPECT_EQ(m.src_texture_1.buffer.data, nullptr);
                if (alpha_decoded)
                    EXPECT_EQ(m.src_texture_2.used_bytes(), textures[1]);
                else
                    EXPECT_EQ(m.src_texture_2.buffer.data, nullptr);
                // This stands before the check for refusals on purpose: the window is cut even
                // when the conversion is then refused, as for HAP to HAPQ.
                if (crop && colour_decoded) {
                    EXPECT_EQ(m.crop_texture_1.used_bytes(), window_of(textures[0], columns, kinds_of(src)[0], win));
                }
                // Without a crop the decoded texture goes on as it is, and no crop buffer is
                // allocated.
                if (!crop) {
                    EXPECT_EQ(m.crop_texture_1.buffer.data, nullptr);
                }

                if (!expect.accepted) {
                    EXPECT_EQ(text, prefix + expect.refusal);
                    EXPECT_EQ(error, 1u);
                    continue;
                }
                // Has to be an assertion, because m.result() further down parses the target as a
                // finished frame.
                ASSERT_EQ(text, "");
                EXPECT_EQ(error, 0u);
                // m.result() is therefore handed the whole room and not the exact length of the
                // frame.
                EXPECT_EQ(m.target.buffer.used, room);  // the room offered is left as it was

                // Expected result textures from the source bytes.
                const std::vector<uint8_t> first = window_of(textures[0], columns, kinds_of(src)[0], win);
                // Without a crop the window is the whole grid, so `first` is then the complete
                // first texture and one switch serves both cases.
                std::vector<std::vector<uint8_t>> expected;
                switch (expect.result) {
                case Result::Keep: expected = {first}; break;
                case Result::Dxt1_To_Dxt5: expected = {behind_opaque_alpha(first)}; break;
                case Result::Colour_Halves: expected = {halves(first, 8)}; break;
                case Result::Alpha_Halves: expected = {halves(first, 0)}; break;
                case Result::Colour_Texture: expected = {first}; break;
                // One window applies to both textures, since they share the same block grid,
                // although their blocks are 16 and 8 bytes long.
                case Result::Both_Textures: expected = {first, window_of(textures[1], columns, DXT_Codec_RGTC1, win)}; break;
                case Result::Alpha_Texture: expected = {window_of(textures[1], columns, DXT_Codec_RGTC1, win)}; break;
                }
                const test_hap::Frame result = m.result();
                // The loop below indexes the result by the expected count, so a missing texture
                // must stop the test first.
                ASSERT_EQ(result.textures.size(), expected.size());
                for (size_t t = 0; t < expected.size(); ++t) {
                    // The format follows the target variant, not the source: the same colour
                    // blocks are 0xB in a HAP frame and would be 0xE behind an alpha half in HAPA.
                    EXPECT_EQ(result.textures[t].format, fixtures::format_nibble(dst, uint32_t(t)));
                    EXPECT_EQ(result.textures[t].bytes, expected[t]) << "texture " << t;
                }

                // The pictures: the source's window as the reference decoder sees it.
                if (src == HAP_Codec_HAPBC7)
                    continue;
                // Only Alpha_Texture takes its picture from the second source texture. All other
                // results start from the first.
                const uint32_t src_kind = kinds_of(src)[expect.result == Result::Alpha_Texture ? 1 : 0];
                const std::vector<uint8_t>& src_texture = textures[expect.result == Result::Alpha_Texture ? 1 : 0];
                const std::vector<uint8_t> before = picture_window(src_texture, columns, rows, src_kind, win);
                const uint32_t dst_kind = kinds_of(dst)[0];
                // The result holds just the window, so it is decoded as a grid of win.w x win.h
                // blocks and taken whole.
                const std::vector<uint8_t> after =
                    picture_window(result.textures[0].bytes, win.w, win.h, dst_kind, {0, 0, win.w, win.h});
                switch (expect.result) {
                case Result::Dxt1_To_Dxt5:
                    // DXT5 reads its colour half in the four-colour mode whatever the order of the
                    // two colours. The random blocks keep the first colour above the second, so
                    // DXT1 reads them the same way and the colours can match exactly.
                    EXPECT_EQ(rgb_of(after), rgb_of(before));
                    // One 255 for each pixel; the cropped case has 5 x 3 blocks, so 240 of them.
                    EXPECT_EQ(channel(after, 3), std::vector<uint8_t>(after.size() / 4, 255));
                    break;
                case Result::Colour_Halves: EXPECT_EQ(rgb_of(after), rgb_of(before)); break;
                // The alpha of a DXT5 pixel is channel 3, while the decoded RGTC1 texture carries
                // its value in channel 0.
                case Result::Alpha_Halves: EXPECT_EQ(channel(after, 0), channel(before, 3)); break;
                // The remaining results keep the block kind, so all four channels must agree.
                default: EXPECT_EQ(after, before);
                }
            }
    }
}

TEST(LosslessHapFrameModification, CropOfAFullHdFrame)
{
    const uint32_t width = 1920, height = 1080;
    const std::vector<uint8_t> texture = random_texture(width, height, DXT_Codec_DXT1, 7);
    Modification m(encode_frame(HAP_Codec_HAP, width, height, {texture}, 8, 1), width, height);
    // The window is in blocks, and the target size set below is the same area in pixels: 100 x 50
    // blocks are 400 x 200.
    m.set_crop({10, 5, 100, 50});
    m.params.dst_codec = HAP_Codec_HAP;
    m.params.dst_width = 400;
    m.params.dst_height = 200;
    m.params.chunk_count = 8;
    uint32_t error = 9;
    ASSERT_EQ(m.run(&error), "");
    EXPECT_EQ(error, 0u);
    const test_hap::Frame result = m.result();
    ASSERT_EQ(result.textures.size(), 1u);
    const std::vector<uint8_t>& blocks = result.textures[0].bytes;
    ASSERT_EQ(blocks.size(), 100u * 50u * 8u);
    // Block (10, 5) of a grid of 480 columns is number 2410, at byte 19280. Written out here, it
    // checks the first block without relying on window_of.
    const size_t source_block = (5 * 480 + 10) * 8;
    EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 8, texture.begin() + source_block));
    EXPECT_EQ(blocks, window_of(texture, 480, DXT_Codec_DXT1, {10, 5, 100, 50}));
    // The window's 5000 blocks divide evenly into 8 chunks of 625, so the requested count is kept.
    EXPECT_EQ(result.textures[0].chunk_count, 8u);
}

// A size of 30 is not a multiple of 4: it takes 8 blocks, the last one partial. The conversion
// must work on all 64 blocks and not on 30 / 4 = 7 a side.
TEST(LosslessHapFrameModification, WithoutCropTheBlockGridIsKept)
{
    const std::vector<uint8_t> texture = random_texture(30, 30, DXT_Codec_DXT1, 8);
    ASSERT_EQ(texture.size(), 8u * 8u * 8u);
    Modification m(encode_frame(HAP_Codec_HAP, 30, 30, {texture}, 1, 0), 30, 30);
    m.params.dst_codec = HAP_Codec_HAPA;
    uint32_t error = 9;
    ASSERT_EQ(m.run(&error), "");
    const test_hap::Frame result = m.result();
    EXPECT_EQ(result.textures.at(0).bytes, behind_opaque_alpha(texture));
    // The added alpha halves double the texture, from 512 to 1024 bytes.
    EXPECT_EQ(m.converted.buffer.used, 8u * 8u * 16u);
}

TEST(LosslessHapFrameModification, ChunkingOfTheNewFrame)
{
    // 60 blocks that snappy shrinks in chunks of six blocks or more, then
    // 60 blocks of noise.
    const std::vector<uint8_t> repetitive = fixtures::repetitive_texture(40, 24, DXT_Codec_DXT1, 11);
    std::vector<uint8_t> noise(repetitive.size());
    // A fixed seed, so that the noise is the same in each run.
    std::mt19937 rng(5);
    for (uint8_t& b : noise)
        b = uint8_t(rng());
    struct Case {
        const std::vector<uint8_t>* texture;
        uint32_t compressor, chunks;
        // The low nibble B is the DXT1 format. The high nibble tells how the data is stored: C for
        // the chunked form with its table, A for plain bytes.
        uint8_t section_type;
        uint32_t chunk_count;
    };
    // The chunks must hold equal numbers of blocks. 7 does not divide 60, so 6 chunks of 10 blocks
    // are made; 11 becomes 10 chunks of 6 blocks, the smallest size at which the repeating pattern
    // still shrinks. A count of 1 still gives the chunked form.
    const Case cases[] = {
        {&repetitive, 1, 4, 0xCB, 4},
        {&repetitive, 1, 7, 0xCB, 6},    // lowered until it divides the 60 blocks
        {&repetitive, 1, 11, 0xCB, 10},
        {&repetitive, 1, 1, 0xCB, 1},
        {&repetitive, 0, 16, 0xAB, 1},   // uncompressed: one section whatever the count
        {&noise, 1, 4, 0xAB, 1},         // chunked form not smaller: stored raw
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "compressor " << c.compressor << " chunks " << c.chunks);
        // The source always has 2 chunks with snappy, whatever the case asks for, so the layout
        // found below comes from the parameters and not from the source.
        Modification m(encode_frame(HAP_Codec_HAP, 40, 24, {*c.texture}, 2, 1), 40, 24);
        m.params.dst_codec = HAP_Codec_HAP;
        m.params.compressor = c.compressor;
        m.params.chunk_count = c.chunks;
        uint32_t error = 9;
        ASSERT_EQ(m.run(&error), "");
        const test_hap::Section section = test_hap::read_section(m.target.buffer.data, m.target.buffer.used);
        EXPECT_EQ(section.type, c.section_type);
        const test_hap::Frame result = m.result();
        EXPECT_EQ(result.textures.at(0).chunk_count, c.chunk_count);
        // However the data is chunked or stored, the texture itself must come back unchanged.
        EXPECT_EQ(result.textures.at(0).bytes, *c.texture);
    }
}

// Uniform blocks of every form, then random ones.
std::vector<uint8_t> uniform_colour_blocks()
{
    // Each block is two little-endian 16-bit colours and sixteen 2-bit indices, so 00 F8 is 0xF800
    // and the byte 0x55 is four indices of 1. The order of the two colours selects the mode: first
    // above second gives four colours, otherwise three and black.
    return {
        0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,  // indices 0, colours 0xF800 > 0x001F
        0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55,  // indices 1
        0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA,  // indices 2: kept
        0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  // indices 3, first colour above: kept
        0x1F, 0x00, 0x00, 0xF8, 0x00, 0x00, 0x00, 0x00,  // indices 0, three-colour order
        0x1F, 0x00, 0x00, 0xF8, 0x55, 0x55, 0x55, 0x55,  // indices 1, three-colour order
        0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF,  // indices 3, three-colour order: black
        0x34, 0x12, 0x00, 0x00, 0x55, 0x55, 0x55, 0x55,  // indices 1 with second colour 0
    };
}

std::vector<uint8_t> uniform_colour_blocks_canonical()
{
    // The canonical form has the block's colour first and all the rest 0, as index 0 gives the
    // first colour in either mode. In the second block every index is 1, so 0x001F moves to the
    // front. Indices 2 and 3 of the four-colour mode are mixtures of both colours, and those
    // blocks stay as they are.
    return {
        0x00, 0xF8, 0, 0, 0, 0, 0, 0,  //
        0x1F, 0x00, 0, 0, 0, 0, 0, 0,  //
        0x00, 0xF8, 0x1F, 0x00, 0xAA, 0xAA, 0xAA, 0xAA,  //
        0x00, 0xF8, 0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,  //
        0x1F, 0x00, 0, 0, 0, 0, 0, 0,  //
        0x00, 0xF8, 0, 0, 0, 0, 0, 0,  //
        0, 0, 0, 0, 0, 0, 0, 0,        //
        0, 0, 0, 0, 0, 0, 0, 0,        //
    };
}

std::vector<uint8_t> uniform_alpha_blocks()
{
    // Two end values, then sixteen 3-bit indices in 6 bytes. Read from the low end, 49 92 24 is
    // eight times index 1 and B6 6D DB eight times index 6. With the first value not above the
    // second the six-value mode applies, where index 6 means 0 and index 7 means 255.
    return {
        200, 10, 0, 0, 0, 0, 0, 0,                    // index 0 everywhere: 200
        200, 10, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24,  // index 1 everywhere: 10
        10, 200, 0xB6, 0x6D, 0xDB, 0xB6, 0x6D, 0xDB,  // index 6 in the six-value mode: 0
        10, 200, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // index 7 in the six-value mode: 255
        90, 90, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24,   // equal values, index 1: 90
        0, 0, 0, 0, 0, 0, 0, 0,                       // already canonical
        200, 10, 0x01, 0, 0, 0, 0, 0,                 // not uniform: kept
        30, 40, 0, 0, 0, 0, 0, 0,                     // first below second, index 0: 30
    };
}

std::vector<uint8_t> uniform_alpha_blocks_canonical()
{
    // The block's value comes first and the rest is 0. Index 0 gives the first value in both
    // modes, so a second value of 0 does no harm. One differing index, as in the seventh block, is
    // enough to keep a block unchanged.
    return {
        200, 0, 0, 0, 0, 0, 0, 0,      //
        10, 0, 0, 0, 0, 0, 0, 0,       //
        0, 0, 0, 0, 0, 0, 0, 0,        //
        255, 0, 0, 0, 0, 0, 0, 0,      //
        90, 0, 0, 0, 0, 0, 0, 0,       //
        0, 0, 0, 0, 0, 0, 0, 0,        //
        200, 10, 0x01, 0, 0, 0, 0, 0,  //
        30, 0, 0, 0, 0, 0, 0, 0,       //
    };
}

TEST(LosslessHapFrameModification, NormalisationKeepsThePictures)
{
    // 8 x 2 blocks: the uniform blocks, then random ones.
    const uint32_t width = 32, height = 8;
    std::vector<uint8_t> colour = uniform_colour_blocks();
    // Each random colour block has 0x1B as its first index byte, that is indices 3, 2, 1 and 0. It
    // is never uniform, so normalising must leave it alone.
    std::vector<uint8_t> colour_random = random_texture(32, 4, DXT_Codec_DXT1, 21);
    colour.insert(colour.end(), colour_random.begin(), colour_random.end());
    std::vector<uint8_t> alpha = uniform_alpha_blocks();
    std::vector<uint8_t> alpha_random = random_texture(32, 4, DXT_Codec_RGTC1, 22);
    alpha.insert(alpha.end(), alpha_random.begin(), alpha_random.end());

    std::vector<uint8_t> colour_canonical = uniform_colour_blocks_canonical();
    // The random row is appended unchanged to the expected bytes as well, which shows that blocks
    // with a mixed content are not altered.
    colour_canonical.insert(colour_canonical.end(), colour_random.begin(), colour_random.end());
    std::vector<uint8_t> alpha_canonical = uniform_alpha_blocks_canonical();
    alpha_canonical.insert(alpha_canonical.end(), alpha_random.begin(), alpha_random.end());

    {
        Modification m(encode_frame(HAP_Codec_HAP, width, height, {colour}, 1, 1), width, height);
        m.params.dst_codec = HAP_Codec_HAP;
        m.params.normalize = true;
        uint32_t error = 9;
        ASSERT_EQ(m.run(&error), "");
        const std::vector<uint8_t> result = m.result().textures.at(0).bytes;
        EXPECT_EQ(result, colour_canonical);
        // Same colours; only the transparent black of the three-colour
        // block of index 3 becomes opaque black.
        const auto before = test_decoder::decode_texture(colour.data(), 8, 2, test_decoder::Kind::DXT1);
        const auto after = test_decoder::decode_texture(result.data(), 8, 2, test_decoder::Kind::DXT1);
        EXPECT_EQ(rgb_of(after), rgb_of(before));
    }
    {
        Modification m(encode_frame(HAP_Codec_HAPAlphaOnly, width, height, {alpha}, 1, 1), width, height);
        m.params.dst_codec = HAP_Codec_HAPAlphaOnly;
        m.params.normalize = true;
        uint32_t error = 9;
        ASSERT_EQ(m.run(&error), "");
        const std::vector<uint8_t> result = m.result().textures.at(0).bytes;
        EXPECT_EQ(result, alpha_canonical);
        // Here the whole pixels are compared, because rewriting a uniform alpha block changes no
        // channel.
        EXPECT_EQ(test_decoder::decode_texture(result.data(), 8, 2, test_decoder::Kind::RGTC1),
                  test_decoder::decode_texture(alpha.data(), 8, 2, test_decoder::Kind::RGTC1));
    }
    {
        // Cropped first, then canonicalised: the window holds blocks 1 to 4
        // of the first row of both halves of a DXT5 texture.
        std::vector<uint8_t> dxt5;
        // Joins alpha block b and colour block b into one DXT5 block, giving 16 blocks in the same
        // 8 x 2 grid.
        for (size_t b = 0; b < colour.size() / 8; ++b) {
            dxt5.insert(dxt5.end(), alpha.begin() + b * 8, alpha.begin() + b * 8 + 8);
            dxt5.insert(dxt5.end(), colour.begin() + b * 8, colour.begin() + b * 8 + 8);
        }
        Modification m(encode_frame(HAP_Codec_HAPA, width, height, {dxt5}, 1, 1), width, height);
        m.params.dst_codec = HAP_Codec_HAPA;
        m.params.normalize = true;
        m.set_crop({1, 0, 4, 1});
        uint32_t error = 9;
        ASSERT_EQ(m.run(&error), "");
        std::vector<uint8_t> expected;
        // The two halves are normalised independently. In block 2 the alpha half becomes all 0,
        // while its colour half with indices 2 is kept.
        for (size_t b = 1; b < 5; ++b) {
            expected.insert(expected.end(), alpha_canonical.begin() + b * 8, alpha_canonical.begin() + b * 8 + 8);
            expected.insert(expected.end(), colour_canonical.begin() + b * 8, colour_canonical.begin() + b * 8 + 8);
        }
        EXPECT_EQ(m.result().textures.at(0).bytes, expected);
        // The source's decoded texture is left as it was decoded.
        EXPECT_EQ(m.src_texture_1.used_bytes(), dxt5);
    }
}

TEST(LosslessHapFrameModification, Failures)
{
    const uint32_t width = 40, height = 24;  // 10 x 6 blocks
    const std::vector<uint8_t> texture = random_texture(width, height, DXT_Codec_DXT1, 31);
    const std::vector<uint8_t> frame = encode_frame(HAP_Codec_HAP, width, height, {texture}, 2, 1);

    // `change` spoils one otherwise valid modification, `text` is the returned failure without the
    // common prefix, and `printed` is what must appear on standard output.
    struct Case {
        const char* what;
        std::function<void(Modification&)> change;
        std::string text;
        std::string printed;
    };
    // The window and the source size in these messages are in blocks, not pixels.
    const std::string outside = "Fenetre de crop hors de l'image source : ";
    // The first three failures are printed as well as returned; the others are only returned. A
    // window is refused when position plus size passes the grid, as 6 + 5 = 11 does for 10
    // columns. The target size in the text is in pixels: 0 x 3 blocks read 0 x 12. With no picture
    // and a crop the window is reported first. A width of 44 means 11 x 6 blocks, 528 bytes,
    // against the 480 decoded.
    const Case cases[] = {
        {"chunk count 0", [](Modification& m) { m.params.chunk_count = 0; }, "HapResult_Bad_Arguments",
         "ERROR : HapResult_Bad_Arguments\n"},
        {"compressor 2", [](Modification& m) { m.params.compressor = 2; }, "HapResult_Bad_Arguments",
         "ERROR : HapResult_Bad_Arguments\n"},
        {"target too small", [](Modification& m) { m.target.buffer.used = 100; }, "HapResult_Buffer_Too_Small",
         "ERROR : HapResult_Buffer_Too_Small\n"},
        {"malformed source", [](Modification& m) { m.source.buffer.used -= 1; }, "HapResult_Bad_Frame", ""},
        {"empty source", [](Modification& m) { m.source.buffer.used = 0; }, "HapResult_Bad_Frame", ""},
        {"window past the right edge", [](Modification& m) { m.set_crop({6, 0, 5, 2}); },
         outside + "x 6 y 0 largeur 5 hauteur 2 ; source 10 x 6 blocs", ""},
        {"window past the bottom edge", [](Modification& m) { m.set_crop({0, 5, 1, 2}); },
         outside + "x 0 y 5 largeur 1 hauteur 2 ; source 10 x 6 blocs", ""},
        {"window far outside", [](Modification& m) { m.set_crop({65535, 65535, 65535, 65535}); },
         outside + "x 65535 y 65535 largeur 65535 hauteur 65535 ; source 10 x 6 blocs", ""},
        {"empty window", [](Modification& m) { m.set_crop({0, 0, 0, 3}); }, "Taille cible nulle : 0 x 12", ""},
        {"no picture", [](Modification& m) { m.params.src_height = 0; }, "Taille cible nulle : 40 x 0", ""},
        {"crop of no picture", [](Modification& m) { m.params.src_width = 0; m.set_crop({0, 0, 1, 1}); },
         outside + "x 0 y 0 largeur 1 hauteur 1 ; source 0 x 6 blocs", ""},
        {"source size too large", [](Modification& m) { m.params.src_width = 44; },
         "Nb bytes decode != nb bytes dxt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Modification m(frame, width, height);
        m.params.dst_codec = HAP_Codec_HAP;
        // Applied last, so that the case overrides the valid set-up. Each case has its own object
        // and cannot affect the next.
        c.change(m);
        uint32_t error = 9;
        std::string text;
        // The text is assigned inside the captured call but declared outside, so it can be checked
        // after the capture has ended.
        EXPECT_EQ(captured_stdout([&] { text = m.run(&error); }), c.printed);
        EXPECT_EQ(text, prefix + c.text);
        EXPECT_EQ(error, 1u);
        // Compares the full original length and not used_bytes(), because two cases lower the used
        // size of the source.
        EXPECT_EQ(m.source.bytes(frame.size()), frame);  // the source is only read
    }

    // The window may reach the last block column and row, also a partial
    // one of a picture whose size is not a multiple of 4.
    const struct {
        // The first window is the last block of a 10 x 6 grid. The other two pictures have 3 x 2
        // blocks: 10 pixels leave a last column 2 pixels wide, and a height of 6 leaves a last row
        // 2 pixels high.
        uint32_t width, height;
        Window win;
    } edges[] = {{40, 24, {9, 5, 1, 1}}, {10, 8, {2, 0, 1, 2}}, {10, 6, {0, 1, 3, 1}}};
    for (const auto& e : edges) {
        SCOPED_TRACE(std::to_string(e.width) + "x" + std::to_string(e.height));
        const std::vector<uint8_t> source = random_texture(e.width, e.height, DXT_Codec_DXT1, 31);
        Modification m(encode_frame(HAP_Codec_HAP, e.width, e.height, {source}, 2, 1), e.width, e.height);
        m.params.dst_codec = HAP_Codec_HAP;
        m.set_crop(e.win);
        uint32_t error = 9;
        ASSERT_EQ(m.run(&error), "");
        // Partial blocks are copied whole, all 8 bytes, like any other block.
        EXPECT_EQ(m.result().textures.at(0).bytes, window_of(source, blocks_of(e.width), DXT_Codec_DXT1, e.win));
    }
}

}  // namespace
