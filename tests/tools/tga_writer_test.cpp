/*
 * Checks the exact bytes that write_tga puts on disk: an 18-byte header, then the rows from bottom
 * to top, each pixel as blue, green, red and, at 32 bits, alpha. Expected files are assembled by
 * hand from tga_header and concat and compared with what is read back from a scratch path. The
 * header is written before the pixel type is judged, so refusal tests look at the leftover file as
 * well as the message. The last test has ffmpeg decode the output, which would expose a mistake
 * shared by the writer and the handmade bytes.
 */
#include "tga_writer.h"

#include <cstdio>
#include <filesystem>

#include "test_images.h"
#include "tools_test_util.h"

namespace {

// Builds the 18 header bytes of an uncompressed true-colour TGA, which is image type 2. Sizes are
// stored low byte first, so a width of 300 would become 44, 1. The final 0 places the origin at
// the bottom left, which is why the pixel rows must run upwards.
std::vector<uint8_t> tga_header(uint16_t width, uint16_t height, uint8_t bits)
{
    return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), bits, 0};
}

// The caller must release the image. A size mismatch is recorded as a failure but does not stop
// the copy, so the list has to hold exactly width x height x channels values.
Image_Data_8b make_image(uint32_t width, uint32_t height, Pixel_Type type, const std::vector<uint8_t>& samples)
{
    Image_Data_8b image;
    init_image_data_8b(&image, width, height, type);
    EXPECT_EQ(samples.size(), get_image_data_8b_sample_count(&image));
    std::copy(samples.begin(), samples.end(), image.samples);
    return image;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(TgaWriter, RgbTwoByTwoByteForByte)
{
    // Pixel (x, y) holds red 10y+x, green 100+10y+x, blue 200+10y+x.
    Image_Data_8b image = make_image(2, 2, Pixel_Type::RGB,
                                     {0, 100, 200, 1, 101, 201, 10, 110, 210, 11, 111, 211});
    const std::string path = scratch_path("rgb.tga");
    write_tga(&image, path);
    // Bottom row first: (0, 1), (1, 1), (0, 0), (1, 0), each blue, green, red.
    const std::vector<uint8_t> expected =
        concat(tga_header(2, 2, 24), {210, 110, 10, 211, 111, 11, 200, 100, 0, 201, 101, 1});
    EXPECT_EQ(read_file(path), expected);
    // 18 header bytes plus 2 x 2 x 3 colour bytes: rows are not padded and nothing follows the
    // last pixel.
    EXPECT_EQ(expected.size(), 30u);
    std::remove(path.c_str());
    free_image_data_8b(&image);
}

// Each type is reordered to blue, green, red, alpha. ARGB {255, 10, 20, 30} has red 10 and blue
// 30, so it becomes {30, 20, 10, 255}. Grey has no format of its own here: the sample is repeated
// three times and stored at 24 bits.
TEST(TgaWriter, PixelOrders)
{
    struct Case {
        Pixel_Type type;
        std::vector<uint8_t> samples;
        uint8_t bits;
        std::vector<uint8_t> pixel;
    };
    const Case cases[] = {
        {Pixel_Type::Y, {7}, 24, {7, 7, 7}},
        {Pixel_Type::BGR, {1, 2, 3}, 24, {1, 2, 3}},
        {Pixel_Type::BGRA, {1, 2, 3, 4}, 32, {1, 2, 3, 4}},
        {Pixel_Type::ARGB, {255, 10, 20, 30}, 32, {30, 20, 10, 255}},
        {Pixel_Type::ABGR, {255, 10, 20, 30}, 32, {10, 20, 30, 255}},
        {Pixel_Type::RGB, {10, 20, 30}, 24, {30, 20, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(get_pixel_type_name(c.type));
        Image_Data_8b image = make_image(1, 1, c.type, c.samples);
        const std::string path = scratch_path("pixel.tga");
        write_tga(&image, path);
        EXPECT_EQ(read_file(path), concat(tga_header(1, 1, c.bits), c.pixel));
        std::remove(path.c_str());
        free_image_data_8b(&image);
    }
}

TEST(TgaWriter, RefusalsKeepTheHeaderBytesWritten)
{
    const std::string path = scratch_path("refused.tga");
    Image_Data_8b two;
    init_image_data_8b_channels(&two, 3, 2, 2);
    EXPECT_EQ(runtime_error_text([&] { write_tga(&two, path); }), "TGA write support with 3 ou 4 channels only");
    // Two channels are refused before the depth byte is written, so the file stops after the
    // height, at 16 bytes. The depth of 0 passed here is cut off by the resize.
    std::vector<uint8_t> header = tga_header(3, 2, 0);
    header.resize(16);
    EXPECT_EQ(read_file(path), header);
    free_image_data_8b(&two);

    for (Pixel_Type type : {Pixel_Type::Unknown, Pixel_Type::RGBA, static_cast<Pixel_Type>(11)}) {
        Image_Data_8b untyped;
        // These types pass the channel test and fail only when the pixel order is chosen, so the
        // whole header is already on disk. Its depth follows the channel count, 24 for three and
        // 32 for four, whatever the type says.
        init_image_data_8b_channels(&untyped, 3, 2, type == Pixel_Type::Unknown ? 3 : 4);
        untyped.pixel_type = type;
        EXPECT_EQ(runtime_error_text([&] { write_tga(&untyped, path); }), "Image data mode invalid for tga save");
        EXPECT_EQ(read_file(path), tga_header(3, 2, untyped.channels == 3 ? 24 : 32));
        free_image_data_8b(&untyped);
    }

    // A BGRA type over three channels would read a fourth sample past the
    // end of every row.
    Image_Data_8b mismatched;
    init_image_data_8b_channels(&mismatched, 2, 2, 3);
    mismatched.pixel_type = Pixel_Type::BGRA;
    EXPECT_EQ(runtime_error_text([&] { write_tga(&mismatched, path); }), channel_count_mismatch_message);
    // Only the header: the mismatch is found before any pixel is written.
    EXPECT_EQ(read_file(path).size(), 18u);
    free_image_data_8b(&mismatched);
    std::remove(path.c_str());
}

TEST(TgaWriter, UnwritablePathsAreReported)
{
    Image_Data_8b image = make_image(1, 1, Pixel_Type::Y, {1});
    const std::string missing = scratch_path("no_such_folder") + "/x.tga";
    const std::string text = runtime_error_text([&] { write_tga(&image, missing); });
    // rfind with start position 0 tests for a prefix, which leaves the rest of the message free to
    // vary.
    EXPECT_EQ(text.rfind("write_tga : impossible d'ouvrir le fichier " + missing, 0), 0u) << text;
    EXPECT_FALSE(std::filesystem::exists(missing));
    // On Linux this device opens normally but fails every write for lack of space, so it reaches
    // the write error and not the open error. Systems without it skip this part.
    if (std::filesystem::exists("/dev/full")) {
        const std::string full = runtime_error_text([&] { write_tga(&image, "/dev/full"); });
        EXPECT_EQ(full.rfind("write_tga : erreur d'ecriture du fichier /dev/full", 0), 0u) << full;
    }
    free_image_data_8b(&image);
}

// ffmpeg decodes the file as an independent reader; rows come back top-down.
std::vector<uint8_t> ffmpeg_decode_bgra(const std::string& path)
{
    // Asks for bare BGRA bytes on standard output, so they can be compared directly with the
    // source samples. Error output is discarded, and a failed decode shows up as missing bytes.
    const std::string command = "ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgra - 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<uint8_t> bytes;
    if (!pipe)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    // A pipe delivers the picture in pieces, so reading goes on until fread returns 0.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    pclose(pipe);
    return bytes;
}

TEST(TgaWriter, IndependentReaderSeesThePicture)
{
    // A missing ffmpeg skips the test and does not fail it, since the writer itself would not be
    // at fault.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    const Test_Image& source = test_image("logo_alpha");
    const uint32_t w = 123, h = 77;  // odd sizes catch row-stride faults
    const std::vector<uint8_t> bgra = tile_image(source, w, h);

    Image_Data_8b with_alpha = make_image(w, h, Pixel_Type::BGRA, bgra);
    const std::string path = scratch_path("bgra.tga");
    write_tga(&with_alpha, path);
    EXPECT_EQ(ffmpeg_decode_bgra(path), bgra);

    // As RGB: the reader gives back the same colours with opaque alpha.
    std::vector<uint8_t> rgb, expected;
    for (size_t i = 0; i < bgra.size(); i += 4) {
        // Samples 2, 1, 0 of each BGRA pixel are its red, green and blue. Alpha is dropped, so the
        // 24-bit file has none and the decoder is expected to supply 255.
        rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
        expected.insert(expected.end(), {bgra[i], bgra[i + 1], bgra[i + 2], 255});
    }
    Image_Data_8b opaque = make_image(w, h, Pixel_Type::RGB, rgb);
    write_tga(&opaque, path);
    EXPECT_EQ(ffmpeg_decode_bgra(path), expected);
    std::remove(path.c_str());
    free_image_data_8b(&with_alpha);
    free_image_data_8b(&opaque);
}

}  // namespace
