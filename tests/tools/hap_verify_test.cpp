// Verification and inspection of Hap frames: every outcome of the three
// checks on frames built with the frames library.
#include "HAP_process.h"

#include "hap_fixtures.h"
#include "hap_reader.h"
#include "tools_test_util.h"

namespace {

using fixtures::Owned_Buffer;
using fixtures::encode_frame;
using fixtures::kinds_of;
using fixtures::random_texture;
using fixtures::repetitive_texture;
using fixtures::texture_length;

// Keeps the source textures beside the encoded frame, so that a test can compare what was decoded
// with what went in.
struct Built_Frame {
    std::vector<std::vector<uint8_t>> textures;
    std::vector<uint8_t> bytes;
};

// Makes one texture for each kind the variant holds. The seed advances between them, so the two
// textures of a Hap Q Alpha frame come from different seeds and a mix-up of the two can show.
Built_Frame build(uint32_t codec, uint32_t width, uint32_t height, uint32_t chunks, uint32_t compressor,
                  uint32_t seed = 1)
{
    Built_Frame f;
    for (uint32_t kind : kinds_of(codec))
        f.textures.push_back(repetitive_texture(width, height, kind, seed++));
    f.bytes = encode_frame(codec, width, height, f.textures, chunks, compressor);
    return f;
}

// Indexed by the codec number, so the order has to follow the HAP_Codec values. The strings are
// also compared with the names in the codec error text, so their spelling matters, including the
// space in the alpha-only one.
const char* const codec_names[] = {"HAP", "HAPA", "HAPQ", "HAPQA", "HAPAlpha Only", "HAPBC7"};

// Each frame is verified twice: once with the chunk count it really holds, which must succeed and
// give back the source textures, and once with a count one too high, which must fail.
TEST(VerifyHapFrame, EveryVariantChunkingAndCompressorDecodes)
{
    const uint32_t width = 30, height = 18;  // partial edge blocks: 8 x 5 blocks
    for (uint32_t codec = 0; codec < 6; ++codec)
        for (uint32_t compressor : {0u, 1u})
            for (uint32_t chunks : {1u, 4u, 5u}) {
                SCOPED_TRACE(testing::Message() << codec_names[codec] << " compressor " << compressor << " chunks "
                                                << chunks);
                // The seed differs for each pair of variant and chunk count, for example 31 for
                // codec 3 with one chunk and 34 with four, while both compressors get the same
                // picture.
                const Built_Frame f = build(codec, width, height, chunks, compressor, codec * 10 + chunks);
                // The chunk counts the frame really holds, read independently.
                const test_hap::Frame read = test_hap::read_frame(f.bytes.data(), f.bytes.size());
                ASSERT_EQ(read.textures.size(), kinds_of(codec).size());
                // The count asked of the encoder is not taken for granted: the count found in the
                // frame is what the verification is given below.
                const uint32_t count = read.textures[0].chunk_count;
                // Without compression the frame holds a single chunk, even when 4 or 5 were asked
                // for.
                if (compressor == 0) {
                    EXPECT_EQ(count, 1u);
                }

                Owned_Buffer frame(f.bytes);
                // Sized for 16 bytes a block, the largest block of the variants: 40 blocks make
                // 640 bytes. The second buffer needs 8 bytes a block, so 320.
                Owned_Buffer tex1(uint32_t(texture_length(width, height, DXT_Codec_DXT5)));
                Owned_Buffer tex2(uint32_t(texture_length(width, height, DXT_Codec_RGTC1)));
                // Starts at a value that is neither success nor failure, so the zero expected
                // below must have been written by the call.
                uint32_t error = 7;
                EXPECT_EQ(verify_hap_frame(frame.get(), tex1.get(), tex2.get(), codec, uint16_t(count), width, height,
                                           &error),
                          "");
                EXPECT_EQ(error, 0u);
                // The used length must be that of the decoded texture and not the room in the
                // buffer, which is larger for variants with 8-byte blocks.
                EXPECT_EQ(tex1.buffer.used, f.textures[0].size());
                EXPECT_EQ(tex1.bytes(f.textures[0].size()), f.textures[0]);
                // Only this variant carries a second texture, so only here does the second buffer
                // have contents to compare.
                if (codec == HAP_Codec_HAPQA) {
                    EXPECT_EQ(tex2.bytes(f.textures[1].size()), f.textures[1]);
                }
                EXPECT_EQ(frame.used_bytes(), f.bytes);  // only read

                // Everything but the chunk count is right, so the text must come from that check.
                // It names texture 1 even for the two-texture variant, as the first mismatch ends
                // the verification.
                const std::string text = verify_hap_frame(frame.get(), tex1.get(), tex2.get(), codec,
                                                          uint16_t(count + 1), width, height, &error);
                EXPECT_EQ(text, "Erreur nombres de chunks (texture 1) : Attendu : " + std::to_string(count + 1) +
                                    " ; Trouve : " + std::to_string(count));
                EXPECT_EQ(error, 1u);
            }
}

// The frame is variant 0 and is checked against the five others in turn. The chunk count and
// picture size are correct, which leaves the variant as the only reason to fail.
TEST(VerifyHapFrame, WrongVariantStopsBeforeDecoding)
{
    const Built_Frame f = build(HAP_Codec_HAP, 16, 16, 1, 1);
    Owned_Buffer frame(f.bytes);
    // 16 x 16 pixels are 16 blocks, so 256 bytes at 16 bytes a block and 128 at 8.
    Owned_Buffer tex1(16 * 16), tex2(16 * 16 / 2);
    for (uint32_t expected = 1; expected < 6; ++expected) {
        uint32_t error = 0;
        EXPECT_EQ(verify_hap_frame(frame.get(), tex1.get(), tex2.get(), expected, 1, 16, 16, &error),
                  std::string("Erreur codec : Attendu : ") + codec_names[expected] + " ; Trouve : HAP");
        EXPECT_EQ(error, 1u);
    }
    // The buffers still hold their 0xEE fill after all five calls, which proves that the variant
    // is compared before anything is decoded.
    EXPECT_EQ(tex1.bytes(256), std::vector<uint8_t>(256, 0xEE));
    EXPECT_EQ(tex2.bytes(128), std::vector<uint8_t>(128, 0xEE));
}

TEST(VerifyHapFrame, ChunkCounts)
{
    // 16 blocks: 2 chunks verified against 4.
    const Built_Frame two = build(HAP_Codec_HAPA, 16, 16, 2, 1);
    // Both frames in this test share the texture buffers; the failed check on the first leaves
    // nothing that the second depends on.
    Owned_Buffer frame(two.bytes);
    Owned_Buffer tex1(256), tex2(128);
    uint32_t error = 0;
    EXPECT_EQ(verify_hap_frame(frame.get(), tex1.get(), tex2.get(), HAP_Codec_HAPA, 4, 16, 16, &error),
              "Erreur nombres de chunks (texture 1) : Attendu : 4 ; Trouve : 2");
    EXPECT_EQ(error, 1u);

    // An uncompressed frame verifies against 1 whatever chunk count it was asked for.
    const Built_Frame raw = build(HAP_Codec_HAPA, 16, 16, 8, 0);
    // Eight chunks were asked of the encoder, yet 1 is the count to expect because no compressor
    // was used.
    Owned_Buffer raw_frame(raw.bytes);
    EXPECT_EQ(verify_hap_frame(raw_frame.get(), tex1.get(), tex2.get(), HAP_Codec_HAPA, 1, 16, 16, &error), "");
    EXPECT_EQ(error, 0u);
}

// The expected count applies to both textures. With 4 expected, the colour texture passes and the
// alpha texture fails, which shows that the second texture is checked as well.
TEST(VerifyHapFrame, AlphaTextureWithItsOwnChunkCount)
{
    // A Hap Q Alpha frame whose colour texture has 4 chunks and alpha texture 2.
    const uint32_t w = 32, h = 32;
    const std::vector<uint8_t> colour = repetitive_texture(w, h, DXT_Codec_DXT5, 3);
    const std::vector<uint8_t> alpha = repetitive_texture(w, h, DXT_Codec_RGTC1, 4);
    // The frame is encoded by the library call directly, since build() gives the same chunk count
    // to every texture.
    const uint8_t* textures[2] = {colour.data(), alpha.data()};
    const uint64_t lengths[2] = {colour.size(), alpha.size()};
    const uint32_t formats[2] = {Hap_Texture_Format_YCoCg_DXT5, Hap_Texture_Format_RGTC1};
    const uint32_t compressors[2] = {Hap_Compressor_Snappy, Hap_Compressor_Snappy};
    const uint32_t chunks[2] = {4, 2};
    // The encoder needs room for the worst case and reports what it wrote. The vector is then cut
    // to that length, so the frame buffer does not carry the unused tail as frame data.
    std::vector<uint8_t> bytes(hap_max_encoded_size(2, lengths, formats, chunks));
    uint64_t used = 0;
    ASSERT_EQ(hap_encode_frame(2, textures, lengths, formats, compressors, chunks, bytes.data(), bytes.size(), &used),
              HapResult_No_Error);
    bytes.resize(used);
    // Confirms with the independent reader that the encoder kept 4 and 2. Had it lowered either
    // count, the expected message below would be testing something else.
    const test_hap::Frame read = test_hap::read_frame(bytes.data(), bytes.size());
    ASSERT_EQ(read.textures.at(0).chunk_count, 4u);
    ASSERT_EQ(read.textures.at(1).chunk_count, 2u);

    Owned_Buffer frame(bytes);
    Owned_Buffer tex1(uint32_t(colour.size())), tex2(uint32_t(alpha.size()));
    uint32_t error = 0;
    EXPECT_EQ(verify_hap_frame(frame.get(), tex1.get(), tex2.get(), HAP_Codec_HAPQA, 4, w, h, &error),
              "Erreur nombres de chunks (texture 2) : Attendu : 4 ; Trouve : 2");
    EXPECT_EQ(error, 1u);
    // Texture 1 had the right count but was still not decoded: the counts of both textures are
    // checked before the decoding starts.
    EXPECT_EQ(tex1.bytes(colour.size()), std::vector<uint8_t>(colour.size(), 0xEE));
}

// Five cases fail while the header is parsed, and the last has a sound header but a wrong picture
// size. The expected variant is the same for all, and the header error takes precedence over the
// variant check.
TEST(VerifyHapFrame, MalformedFramesFailInTheHeaderOrTheDecoding)
{
    const uint32_t w = 32, h = 16;
    const Built_Frame f = build(HAP_Codec_HAPQA, w, h, 2, 1);
    // Room for the larger picture size of the last case.
    Owned_Buffer tex1(uint32_t(texture_length(w + 4, h, DXT_Codec_DXT5)));
    Owned_Buffer tex2(uint32_t(texture_length(w + 4, h, DXT_Codec_RGTC1)));

    // The width and height are what the verification is told, which may differ from the size the
    // frame was encoded with.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t width, height;
        std::string text;
    };
    // Read as a section header, 5A 5A 5A gives a size of 5921370 bytes, far more than the 60 that
    // follow the header.
    std::vector<uint8_t> garbage(64, 0x5A);
    // Starts from a valid frame and changes only its type byte, which is byte 3 in both the short
    // and the long header. The sizes stay right, so the format nibble alone causes the failure.
    std::vector<uint8_t> wrong_format = build(HAP_Codec_HAP, w, h, 1, 0).bytes;
    wrong_format[3] = 0xA7;  // uncompressed, texture format nibble 7: none
    // For the larger picture, 36 x 16 pixels are 36 blocks and need 576 bytes of colour, while the
    // frame decodes to the 512 bytes of 32 x 16. The header does not give the picture size, so
    // this appears only after decoding.
    const Case cases[] = {
        {"nothing used", {f.bytes.begin(), f.bytes.begin()}, w, h, "Erreur header : HapResult_Bad_Frame"},
        {"three bytes", {f.bytes.begin(), f.bytes.begin() + 3}, w, h, "Erreur header : HapResult_Bad_Frame"},
        {"truncated", {f.bytes.begin(), f.bytes.end() - 1}, w, h, "Erreur header : HapResult_Bad_Frame"},
        {"garbage", garbage, w, h, "Erreur header : HapResult_Bad_Frame"},
        {"unknown texture format", wrong_format, w, h, "Erreur header : HapResult_Bad_Frame"},
        // A size that does not fit the frame shows as a decoding failure.
        {"larger picture", f.bytes, w + 4, h, "Erreur decodage (texture 1) : Nb bytes decode != nb bytes dxt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The frame's bytes in a buffer with room beyond them.
        Owned_Buffer frame(uint32_t(c.bytes.size() + 16));
        std::copy(c.bytes.begin(), c.bytes.end(), frame.buffer.data);
        frame.buffer.used = uint32_t(c.bytes.size());
        uint32_t error = 0;
        EXPECT_EQ(verify_hap_frame(frame.get(), tex1.get(), tex2.get(), HAP_Codec_HAPQA, 2, c.width, c.height, &error),
                  c.text);
        EXPECT_EQ(error, 1u);
    }
}

// The header, variant and chunk counts all stay valid, so the damage can only be found while
// texture 2 is inflated, after texture 1 has succeeded.
TEST(VerifyHapFrame, DamagedAlphaChunkFailsOnTextureTwo)
{
    const uint32_t w = 64, h = 64;
    const Built_Frame f = build(HAP_Codec_HAPQA, w, h, 1, 1);
    std::vector<uint8_t> bytes = f.bytes;
    // Walk to the first chunk of the alpha texture and make its snappy
    // length claim more bytes than the texture holds.
    const test_hap::Section outer = test_hap::read_section(bytes.data(), bytes.size());
    const test_hap::Section colour = test_hap::read_section(outer.payload, outer.size);
    const uint8_t* alpha_at = colour.payload + colour.size;
    // The alpha section follows the colour section directly, so the room left for it is the outer
    // payload less the distance already walked.
    const test_hap::Section alpha = test_hap::read_section(alpha_at, outer.size - (alpha_at - outer.payload));
    // Type 0xC1 means chunked with format nibble 1. The walk below relies on decode instructions,
    // which a texture stored without chunks would not have.
    ASSERT_EQ(alpha.type, 0xC1) << "alpha texture expected chunked";
    const test_hap::Section instructions = test_hap::read_section(alpha.payload, alpha.size);
    // The compressor table is expected as the first section in the instructions; the assertion on
    // its first byte stops the test if the first chunk is not snappy.
    const test_hap::Section compressors = test_hap::read_section(instructions.payload, instructions.size);
    ASSERT_EQ(compressors.payload[0], 0x0B) << "first alpha chunk expected snappy";
    // The section pointers are const, so the position is turned into an index for writing through
    // the vector. The first chunk begins where the instructions end.
    const size_t chunk_at = size_t(instructions.payload + instructions.size - bytes.data());
    // A snappy stream opens with its length, seven bits a byte, low bits first. FF 7F reads as 127
    // + 127 * 128 = 16383, against the 2048 bytes of a 64 x 64 alpha texture. The true length also
    // takes two bytes, so the rest of the stream keeps its place.
    bytes[chunk_at] = 0xFF;
    bytes[chunk_at + 1] = 0x7F;

    Owned_Buffer frame(bytes);
    Owned_Buffer tex1(uint32_t(texture_length(w, h, DXT_Codec_DXT5)));
    Owned_Buffer tex2(uint32_t(texture_length(w, h, DXT_Codec_RGTC1)));
    uint32_t error = 0;
    const std::string text = verify_hap_frame(frame.get(), tex1.get(), tex2.get(), HAP_Codec_HAPQA, 1, w, h, &error);
    EXPECT_EQ(text, "Erreur decodage (texture 2) : HapResult_Buffer_Too_Small");
    EXPECT_EQ(error, 1u);
    EXPECT_EQ(tex1.bytes(f.textures[0].size()), f.textures[0]);  // texture 1 decoded before the failure
}

// These failures leave the function as exceptions and not as returned text. The error value is
// zero afterwards although it was 5 before, so a caller cannot detect them by the error value and
// has to catch them.
TEST(VerifyHapFrame, UnguardedSetUpErrorsReachTheCaller)
{
    const Built_Frame f = build(HAP_Codec_HAPQA, 16, 8, 1, 1);
    Owned_Buffer frame(f.bytes);
    // The frame has 8 blocks, so the textures take 128 and 64 bytes. Each short buffer lacks one
    // byte, which tests the exact limit, and is paired with a full one so that only one buffer can
    // be at fault.
    Owned_Buffer short1(uint32_t(f.textures[0].size() - 1)), tex1(uint32_t(f.textures[0].size()));
    Owned_Buffer short2(uint32_t(f.textures[1].size() - 1)), tex2(uint32_t(f.textures[1].size()));
    const std::string small = "set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt";
    uint32_t error = 5;
    EXPECT_EQ(runtime_error_text([&] {
                  verify_hap_frame(frame.get(), short1.get(), tex2.get(), HAP_Codec_HAPQA, 1, 16, 8, &error);
              }),
              small);
    EXPECT_EQ(error, 0u);
    error = 5;
    EXPECT_EQ(runtime_error_text([&] {
                  verify_hap_frame(frame.get(), tex1.get(), short2.get(), HAP_Codec_HAPQA, 1, 16, 8, &error);
              }),
              small);
    EXPECT_EQ(error, 0u);
    // The variants are numbered 0 to 5, so 6 is the first invalid number. Both buffers are large
    // enough here, which leaves the codec as the only cause.
    EXPECT_EQ(runtime_error_text([&] {
                  verify_hap_frame(frame.get(), tex1.get(), tex2.get(), 6, 1, 16, 8, &error);
              }),
              "Invalid codec");
    EXPECT_EQ(error, 0u);
}

// --- alpha need ---------------------------------------------------------

std::vector<uint8_t> opaque_alpha_block() { return {255, 0, 0, 0, 0, 0, 0, 0}; }

// Alpha textures of 16 x 8 pixels (4 x 2 blocks) in the three opaque forms.
std::vector<uint8_t> opaque_alpha_texture()
{
    std::vector<uint8_t> t;
    // A block is two end values followed by sixteen 3-bit indices. When the first value is not
    // above the second, index 7 stands for 255 whatever the end values are. The bytes 49 92 24 are
    // the index 1 repeated eight times.
    const std::vector<uint8_t> forms[] = {
        {255, 0, 0, 0, 0, 0, 0, 0},                    // 255, indices 0
        {254, 255, 0x49, 0x92, 0x24, 0x49, 0x92, 0x24},  // second value 255, indices 1
        {10, 200, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},   // first not above second, indices 7 (255)
    };
    // Cycles through the forms over the 8 blocks: 0, 1, 2, 0, 1, 2, 0, 1. A detection that knew
    // only the plain 255 form would therefore fail.
    for (int b = 0; b < 8; ++b)
        t.insert(t.end(), forms[b % 3].begin(), forms[b % 3].end());
    return t;
}

// 255 everywhere but one pixel at 254.
std::vector<uint8_t> almost_opaque_alpha_texture()
{
    std::vector<uint8_t> t = opaque_alpha_texture();
    // Replaces block 5, at byte 40, so the blocks before it and after it stay opaque. With 255
    // above 254, index 1 selects the second value, and the other fifteen pixels keep index 0,
    // which is 255.
    const uint8_t block[8] = {255, 254, 0x01, 0, 0, 0, 0, 0};  // pixel 0 takes index 1
    std::copy(block, block + 8, t.begin() + 8 * 5);
    return t;
}

// Builds DXT5 blocks, each 8 bytes of alpha followed by 8 bytes of colour. The colour comes from a
// DXT1 texture one block high with as many blocks as the alpha: 64 alpha bytes give 8 blocks, so
// 32 x 4 pixels. Being random, it must not influence the alpha result.
std::vector<uint8_t> with_colour_halves(const std::vector<uint8_t>& alpha)
{
    std::vector<uint8_t> dxt5;
    const std::vector<uint8_t> colour = random_texture(4 * uint32_t(alpha.size() / 8), 4, DXT_Codec_DXT1, 9);
    for (size_t b = 0; b < alpha.size() / 8; ++b) {
        dxt5.insert(dxt5.end(), alpha.begin() + b * 8, alpha.begin() + b * 8 + 8);
        dxt5.insert(dxt5.end(), colour.begin() + b * 8, colour.begin() + b * 8 + 8);
    }
    return dxt5;
}

// The result is 2 when the whole alpha is opaque and 0 when a single pixel is not. HAP and HAPQ
// give 0 too, without their pixels being examined.
TEST(DetectHapFrameNeedAlpha, Results)
{
    const uint32_t w = 16, h = 8;
    const std::vector<uint8_t> opaque = opaque_alpha_texture(), almost = almost_opaque_alpha_texture();
    const std::vector<uint8_t> colour = random_texture(w, h, DXT_Codec_DXT5, 2);
    // The last texture is the one examined for alpha: the second for HAPQA and the only one for
    // the other alpha variants.
    struct Case {
        const char* what;
        uint32_t codec;
        std::vector<std::vector<uint8_t>> textures;
        uint32_t result;
    };
    const Case cases[] = {
        {"HAPA opaque", HAP_Codec_HAPA, {with_colour_halves(opaque)}, 2},
        {"HAPA one pixel at 254", HAP_Codec_HAPA, {with_colour_halves(almost)}, 0},
        {"HAPAlphaOnly opaque", HAP_Codec_HAPAlphaOnly, {opaque}, 2},
        {"HAPAlphaOnly not opaque", HAP_Codec_HAPAlphaOnly, {almost}, 0},
        {"HAPQA opaque alpha", HAP_Codec_HAPQA, {colour, opaque}, 2},
        {"HAPQA alpha not opaque", HAP_Codec_HAPQA, {colour, almost}, 0},
        {"HAP", HAP_Codec_HAP, {random_texture(w, h, DXT_Codec_DXT1, 1)}, 0},
        {"HAPQ", HAP_Codec_HAPQ, {colour}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t compressor : {0u, 1u}) {
            Owned_Buffer frame(encode_frame(c.codec, w, h, c.textures, 2, compressor));
            Owned_Buffer texture(uint32_t(texture_length(w, h, DXT_Codec_DXT5)));
            // The value 9 is not a result any case expects, so a call that failed to write the
            // result would be noticed.
            uint32_t result = 9;
            EXPECT_EQ(detect_hap_frame_need_alpha(frame.get(), texture.get(), w, h, &result), "");
            EXPECT_EQ(result, c.result);
            // The fill is intact, so these two variants are answered from the header without
            // decoding the texture.
            if (c.codec == HAP_Codec_HAP || c.codec == HAP_Codec_HAPQ) {
                EXPECT_EQ(texture.bytes(texture.buffer.used), std::vector<uint8_t>(texture.buffer.used, 0xEE));
            } else {
                // For HAPQA this is the alpha texture, so the single buffer received the second
                // texture of the frame and not the colour.
                const std::vector<uint8_t>& alpha = c.textures.back();
                EXPECT_EQ(texture.bytes(alpha.size()), alpha);  // the examined texture stays decoded
            }
        }
    }
}

// Each failure gives result 1 along with its text, which keeps it apart from the answers 0 and 2.
TEST(DetectHapFrameNeedAlpha, Failures)
{
    const uint32_t w = 16, h = 8;
    const std::vector<uint8_t> opaque = with_colour_halves(opaque_alpha_texture());
    const std::vector<uint8_t> hapa = encode_frame(HAP_Codec_HAPA, w, h, {opaque}, 1, 1);
    const std::vector<uint8_t> bc7 =
        encode_frame(HAP_Codec_HAPBC7, w, h, {random_texture(w, h, DXT_Codec_BC7, 5)}, 1, 1);
    // The texture room is given for each case because one of them tests a buffer that is too
    // small; 256 bytes is twice the 128 that these frames decode to.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t texture_room;
        std::string text;
    };
    const Case cases[] = {
        {"BC7", bc7, 256, "Erreur process hap frame : Detect need alpha : codec inconnu"},
        {"buffer one byte short", hapa, uint32_t(opaque.size() - 1),
         "Erreur process hap frame : set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la frame dxt"},
        {"truncated", {hapa.begin(), hapa.end() - 3}, 256, "Erreur process hap frame : HapResult_Bad_Frame"},
        {"nothing used", {hapa.begin(), hapa.begin()}, 256, "Erreur process hap frame : HapResult_Bad_Frame"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // As with the malformed frames above, the spare bytes make the used length the only sign
        // of where the frame ends.
        Owned_Buffer frame(uint32_t(c.bytes.size() + 16));
        std::copy(c.bytes.begin(), c.bytes.end(), frame.buffer.data);
        frame.buffer.used = uint32_t(c.bytes.size());
        Owned_Buffer texture(c.texture_room);
        // Starts at 0, which would be a valid answer, so the 1 expected below proves that the
        // failure was recorded.
        uint32_t result = 0;
        EXPECT_EQ(detect_hap_frame_need_alpha(frame.get(), texture.get(), w, h, &result), c.text);
        EXPECT_EQ(result, 1u);
    }
}

// --- empty borders --------------------------------------------------------

struct Border_Case {
    const char* what;
    uint32_t codec;
    bool alpha_mode;
};

// A 10 x 6 block picture with content in block columns 2 to 6 and rows 1 to
// 3: top 1, bottom 2, left 2, right 3.
std::vector<std::vector<uint8_t>> bordered_textures(uint32_t codec)
{
    // Block coordinates, not pixels. Of the rows 0 to 5, row 0 is empty above and rows 4 and 5
    // below; of the columns 0 to 9, 0 and 1 are empty on the left and 7 to 9 on the right.
    const auto inside = [](uint32_t x, uint32_t y) { return x >= 2 && x <= 6 && y >= 1 && y <= 3; };
    // The zero block serves two purposes: as a DXT1 block it is black, and as an alpha block it is
    // alpha 0 throughout. The white block has 0xFFFF as its first colour and selects it for every
    // pixel.
    const std::vector<uint8_t> clear(8, 0), white = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
    const std::vector<uint8_t> colour = {0x34, 0x12, 0x00, 0x10, 0x1B, 0x1B, 0x1B, 0x1B};
    // Content and empty blocks get the same colour half and differ only in alpha, so the borders
    // of a DXT5 texture can only be found through the alpha.
    std::vector<uint8_t> content5 = opaque_alpha_block(), empty5 = clear;
    content5.insert(content5.end(), colour.begin(), colour.end());
    empty5.insert(empty5.end(), colour.begin(), colour.end());  // colour behind zero alpha is still empty
    switch (codec) {
    case HAP_Codec_HAP: return {fixtures::masked_texture(10, 6, white, clear, inside)};
    case HAP_Codec_HAPA:
    case HAP_Codec_HAPQ: return {fixtures::masked_texture(10, 6, content5, empty5, inside)};
    case HAP_Codec_HAPQA:
        // Colour texture: content everywhere but the left column, alpha
        // texture: the window; the two modes read different textures.
        return {fixtures::masked_texture(10, 6, content5, empty5, [](uint32_t x, uint32_t) { return x > 0; }),
                fixtures::masked_texture(10, 6, opaque_alpha_block(), clear, inside)};
    case HAP_Codec_HAPAlphaOnly: return {fixtures::masked_texture(10, 6, opaque_alpha_block(), clear, inside)};
    // The BC7 frame has no prepared border, as the tests expect either untouched counts or a
    // refusal for it.
    default: return {random_texture(40, 24, DXT_Codec_BC7, 3)};
    }
}

// The same picture must give the same borders in every variant that can be examined, and HAPQA
// must give different ones in its two modes because each mode reads another texture.
TEST(DetectHapFrameCrop, BordersByVariantAndMode)
{
    struct Case {
        uint32_t codec;
        bool alpha_mode;
        int top, bottom, left, right;  // -1: untouched (sentinel 77)
    };
    // In colour mode HAPQA sees content everywhere except column 0, hence 0, 0, 1, 0. The last two
    // rows succeed without an error but write no counts, so a caller has to set them beforehand.
    const Case cases[] = {
        {HAP_Codec_HAP, false, 1, 2, 2, 3},
        {HAP_Codec_HAPA, false, 1, 2, 2, 3},
        {HAP_Codec_HAPA, true, 1, 2, 2, 3},
        {HAP_Codec_HAPQ, false, 1, 2, 2, 3},
        {HAP_Codec_HAPQ, true, 1, 2, 2, 3},
        {HAP_Codec_HAPQA, false, 0, 0, 1, 0},
        {HAP_Codec_HAPQA, true, 1, 2, 2, 3},
        {HAP_Codec_HAPAlphaOnly, true, 1, 2, 2, 3},
        {HAP_Codec_HAPAlphaOnly, false, -1, -1, -1, -1},
        {HAP_Codec_HAPBC7, false, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << codec_names[c.codec] << (c.alpha_mode ? " alpha mode" : ""));
        // 40 x 24 pixels make the 10 x 6 blocks that the textures were drawn for. Three chunks are
        // asked for, so the detection is also run on frames encoded with chunking.
        Owned_Buffer frame(encode_frame(c.codec, 40, 24, bordered_textures(c.codec), 3, 1));
        Owned_Buffer texture(uint32_t(texture_length(40, 24, DXT_Codec_DXT5)));
        uint32_t error = 9;
        // 77 is more than the 10 columns or 6 rows could ever give, so a count left unwritten
        // cannot pass for a real one.
        uint16_t top = 77, bottom = 77, left = 77, right = 77;
        EXPECT_EQ(detect_hap_frame_crop(frame.get(), texture.get(), c.codec, 40, 24, c.alpha_mode, &error, &top,
                                        &bottom, &left, &right),
                  "");
        EXPECT_EQ(error, 0u);
        const auto expect = [](int v) { return v < 0 ? 77 : v; };
        EXPECT_EQ(top, expect(c.top));
        EXPECT_EQ(bottom, expect(c.bottom));
        EXPECT_EQ(left, expect(c.left));
        EXPECT_EQ(right, expect(c.right));
    }
}

TEST(DetectHapFrameCrop, TransparentAndCornerFrames)
{
    // A fully transparent Hap Alpha frame of 64 x 32: every one of the 8 rows is empty.
    const std::vector<uint8_t> transparent(16 * 8 * 16, 0);
    Owned_Buffer frame(encode_frame(HAP_Codec_HAPA, 64, 32, {transparent}, 1, 1));
    Owned_Buffer texture(uint32_t(transparent.size()));
    uint32_t error = 9;
    uint16_t top = 77, bottom = 77, left = 77, right = 77;
    EXPECT_EQ(detect_hap_frame_crop(frame.get(), texture.get(), HAP_Codec_HAPA, 64, 32, true, &error, &top, &bottom,
                                    &left, &right),
              "");
    EXPECT_EQ(error, 0u);
    // The empty rows are all counted at the top and the other sides stay at 0. Counting them from
    // both ends would give 8 + 8, more than the height of the picture.
    EXPECT_EQ(top, 8);
    EXPECT_EQ(bottom, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 0);

    // Content in the top-left and bottom-right corner blocks only.
    const auto corners = [](uint32_t x, uint32_t y) { return (x == 0 && y == 0) || (x == 9 && y == 5); };
    Owned_Buffer corner_frame(encode_frame(HAP_Codec_HAPAlphaOnly, 40, 24,
                                           {fixtures::masked_texture(10, 6, opaque_alpha_block(),
                                                                     std::vector<uint8_t>(8, 0), corners)},
                                           1, 0));
    // Reset so that the counts left by the transparent frame cannot satisfy the check below.
    top = bottom = left = right = 77;
    EXPECT_EQ(detect_hap_frame_crop(corner_frame.get(), texture.get(), HAP_Codec_HAPAlphaOnly, 40, 24, true, &error,
                                    &top, &bottom, &left, &right),
              "");
    // The counts are unsigned, so a sum of zero means that each one is zero.
    EXPECT_EQ(top + bottom + left + right, 0);
}

// Every case returns a text and sets the error to 1. Where the failure comes before the search for
// borders, the counts must also keep their old values.
TEST(DetectHapFrameCrop, Failures)
{
    const std::vector<std::vector<uint8_t>> hap_textures = bordered_textures(HAP_Codec_HAP);
    const std::vector<uint8_t> hap = encode_frame(HAP_Codec_HAP, 40, 24, hap_textures, 1, 1);
    const std::vector<uint8_t> bc7 = encode_frame(HAP_Codec_HAPBC7, 40, 24, bordered_textures(HAP_Codec_HAPBC7), 1, 1);
    const std::string alpha_refused =
        "Erreur process detect crop hap frame : Crop detect alpha DXT non supporte pour detection sur crop "
        "(DXT5(alpha) ou RGTC1 supporte)";
    // counts_untouched is false for the refused alpha modes; for those the test makes no demand on
    // the four counts.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        uint32_t expected;
        bool alpha_mode;
        uint32_t texture_room;
        std::string text;
        bool counts_untouched;
    };
    // A variant mismatch returns its short text without the process prefix, whereas an invalid
    // variant number gives the prefixed one. The HAP texture has 60 blocks of 8 bytes, so the last
    // case offers 479 bytes where 480 are needed.
    const Case cases[] = {
        {"another variant", hap, HAP_Codec_HAPA, false, 4096, "Erreur codec", true},
        {"invalid expected variant", hap, 6, false, 4096, "Erreur process detect crop hap frame : Invalid codec", true},
        {"HAP in alpha mode", hap, HAP_Codec_HAP, true, 4096, alpha_refused, false},
        {"HAPBC7 in alpha mode", bc7, HAP_Codec_HAPBC7, true, 4096, alpha_refused, false},
        {"truncated", {hap.begin(), hap.end() - 1}, HAP_Codec_HAP, false, 4096,
         "Erreur process detect crop hap frame : HapResult_Bad_Frame", true},
        {"buffer too small", hap, HAP_Codec_HAP, false, uint32_t(hap_textures[0].size() - 1),
         "Erreur process detect crop hap frame : set_dxt_frame_from_buffer, le buffer n'est pas assez grand pour la "
         "frame dxt",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owned_Buffer frame(c.bytes);
        Owned_Buffer texture(c.texture_room);
        // Cleared for each case, so the 1 expected below comes from this call and not from the
        // case before.
        uint32_t error = 0;
        uint16_t top = 77, bottom = 77, left = 77, right = 77;
        EXPECT_EQ(detect_hap_frame_crop(frame.get(), texture.get(), c.expected, 40, 24, c.alpha_mode, &error, &top,
                                        &bottom, &left, &right),
                  c.text);
        EXPECT_EQ(error, 1u);
        if (c.counts_untouched) {
            EXPECT_EQ(top, 77);
            EXPECT_EQ(bottom, 77);
            EXPECT_EQ(left, 77);
            EXPECT_EQ(right, 77);
        }
    }
}

}  // namespace
