// Hap R and Hap R Alpha exports of the test images read back by an
// independent reader: each sample is taken out of the movie and its Hap frame
// with the tests' own walkers, the BC7 texture goes into a DDS file (DX10
// header, BC7_UNORM) and Pillow decodes it. Its pixels must equal the tests'
// own BC7 decoder's, bit for bit; their error must be what the compressor
// measured for every block; and the images must reach the BC7 quality floors.
// Pillow is part of the test command's packages: a missing one fails here.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bc7_test_util.h"
#include "ffmpeg_reader.h"
#include "hap_walker.h"
#include "host_fixture.h"
#include "movie_walker.h"

namespace {

constexpr const char* kPython = "/usr/bin/python3";

// Pillow decodes argv[1] and writes its pixels as RGBA bytes to argv[2];
// the first line printed is the mode and size it read.
constexpr const char* kDecodeScript = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1])
image.load()
print(image.format, image.mode, image.size[0], image.size[1])
with open(sys.argv[2], "wb") as out:
    out.write(image.convert("RGBA").tobytes())
)";

void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A DDS file of one BC7 texture: the magic, the 124-byte header with a
// "DX10" pixel format, the DX10 header (DXGI format 98, a 2D texture) and the
// blocks.
std::vector<uint8_t> bc7_dds(uint32_t width, uint32_t height, const std::vector<uint8_t>& blocks) {
    std::vector<uint8_t> f = {'D', 'D', 'S', ' '};
    put_u32(f, 124);
    put_u32(f, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    put_u32(f, height);
    put_u32(f, width);
    put_u32(f, uint32_t(blocks.size()));
    put_u32(f, 0);                                    // depth
    put_u32(f, 1);                                    // mip levels
    for (int i = 0; i < 11; ++i) put_u32(f, 0);
    put_u32(f, 32);                                   // pixel format: size
    put_u32(f, 0x4);                                  // four-character code
    f.insert(f.end(), {'D', 'X', '1', '0'});
    for (int i = 0; i < 5; ++i) put_u32(f, 0);        // bit count and masks
    put_u32(f, 0x1000);                               // a texture
    for (int i = 0; i < 4; ++i) put_u32(f, 0);
    put_u32(f, 98);                                   // DXGI_FORMAT_BC7_UNORM
    put_u32(f, 3);                                    // 2D texture
    put_u32(f, 0);
    put_u32(f, 1);                                    // array size
    put_u32(f, 0);
    f.insert(f.end(), blocks.begin(), blocks.end());
    return f;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image's pixels as the compressor received them, RGBA rows top-down:
// alpha 255 for Hap R, the straight alpha for Hap R Alpha.
std::vector<uint8_t> source_rgba(const Test_Image& image, bool alpha) {
    std::vector<uint8_t> rgba(image.bgra.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = image.bgra[i + 2], rgba[i + 1] = image.bgra[i + 1], rgba[i + 2] = image.bgra[i];
        rgba[i + 3] = alpha ? image.bgra[i + 3] : 255;
    }
    return rgba;
}

// The BC7 texture of the movie's only frame, through the tests' walkers.
std::vector<uint8_t> exported_texture(const std::string& path) {
    const Walked_Movie movie = walk_movie(path);
    const Walked_Track* video = movie.track("vide");
    if (!video || video->sample_type != "Hap7" || video->sample_sizes.size() != 1)
        throw std::runtime_error("expected one Hap R sample");
    const std::vector<uint8_t> sample = video_sample(movie, 0);
    const Walked_Frame frame = walk_hap_frame(sample.data(), sample.size());
    if (!frame.error.empty()) throw std::runtime_error("Hap frame: " + frame.error);
    if (frame.textures.size() != 1 || (frame.textures[0].type & 0x0F) != 0xC)
        throw std::runtime_error("expected one BC7 texture");
    return frame.textures[0].bytes;
}

// Exports the image at the quality (1 to 3), reads it back through Pillow
// and checks it block by block, adding a test failure for every difference;
// returns the error of Pillow's pixels against the source.
bc7_test::Image_Error export_and_read(const Test_Image& image, bool alpha, int quality) {
    SCOPED_TRACE(image.name + (alpha ? " Hap R Alpha" : " Hap R") + " quality " + std::to_string(quality));
    bc7_test::Image_Error error;
    const std::string base = test_path(image.name + "_q" + std::to_string(quality));
    const std::string movie_path = base + ".mov", dds_path = base + ".dds", rgba_path = base + ".rgba",
                      script_path = base + ".py";
    struct Removed_At_End {
        std::vector<std::string> paths;
        ~Removed_At_End() {
            for (const std::string& p : paths) unlink(p.c_str());
        }
    } files{{movie_path, dds_path, rgba_path, script_path}};

    Host_Config config = quiet_config();
    config.width = image.width, config.height = image.height;
    config.frame_count = 0;  // every frame of the file: one
    config.raw_video_path = std::string(ORVEL_TEST_IMAGES_DIR) + "/" + image.name + "_" +
                            std::to_string(image.width) + "x" + std::to_string(image.height) + ".bgra";
    Export_Request request;
    request.output_path = movie_path;
    request.export_audio = false;
    request.changes = {{"ADBEVideoCodec", int_param(alpha ? 8 : 7)},
                       {"ComboboxQuality", int_param(quality - 1)},
                       {"CheckboxPremult", int_param(0)},
                       {"SliderChunkCount", int_param(8)},
                       {"checkboxFrameThreading", int_param(0)}};
    {
        Stand_In_Host host(config);
        const Export_Outcome outcome = host.run_export(request);
        EXPECT_TRUE(outcome.ok()) << outcome.export_result();
        if (!outcome.ok()) return error;
    }

    std::vector<uint8_t> texture;
    try {
        texture = exported_texture(movie_path);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return error;
    }
    const uint32_t across = bc7_test::blocks_across(image), down = bc7_test::blocks_down(image);
    EXPECT_EQ(texture.size(), size_t(across) * down * 16);
    if (texture.size() != size_t(across) * down * 16) return error;

    write_file(dds_path, bc7_dds(image.width, image.height, texture));
    write_file(script_path, std::vector<uint8_t>(kDecodeScript, kDecodeScript + std::strlen(kDecodeScript)));
    std::string printed;
    const bool decoded = run_command(std::string(kPython) + " '" + script_path + "' '" + dds_path + "' '" +
                                         rgba_path + "' 2>&1",
                                     printed);
    EXPECT_TRUE(decoded) << kPython << " with Pillow could not decode the DDS file:\n" << printed;
    EXPECT_EQ(printed, "DDS RGBA " + std::to_string(image.width) + " " + std::to_string(image.height) + "\n");
    const std::vector<uint8_t> pillow = read_file(rgba_path);
    EXPECT_EQ(pillow.size(), size_t(image.width) * image.height * 4);
    if (!decoded || pillow.size() != size_t(image.width) * image.height * 4) return error;

    // Block by block: the compressor's own bytes and error for the block as
    // the encoder fetched it (edges replicated), the reference decoder's
    // pixels, and Pillow's pixels inside the picture.
    const std::vector<uint8_t> source = source_rgba(image, alpha);
    const Bc7_Block_Params params = bc7_test::quality_params(quality);
    uint32_t differing_pixels = 0, wrong_errors = 0, other_bytes = 0;
    for (uint32_t by = 0; by < down; ++by)
        for (uint32_t bx = 0; bx < across; ++bx) {
            const uint8_t* block = &texture[(size_t(by) * across + bx) * 16];
            uint8_t fetched[64], reference[64], compressed[16];
            bc7_test::image_block(image, bx, by, fetched);
            if (!alpha)
                for (int i = 0; i < 16; ++i) fetched[4 * i + 3] = 255;
            float reported = -1;
            bc7_compress_block(compressed, fetched, params, &reported);
            other_bytes += std::memcmp(compressed, block, 16) != 0;
            bc7_reference::decode_block(block, reference);
            double sse = 0;
            bool whole = true;
            for (uint32_t i = 0; i < 16; ++i) {
                const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x >= image.width || y >= image.height) {
                    whole = false;
                    continue;
                }
                const uint8_t* p = &pillow[(size_t(y) * image.width + x) * 4];
                const uint8_t* s = &source[(size_t(y) * image.width + x) * 4];
                differing_pixels += std::memcmp(p, reference + 4 * i, 4) != 0;
                for (int c = 0; c < 4; ++c) {
                    const double d = double(p[c]) - s[c];
                    sse += d * d;
                    (c < 3 ? error.rgb_sse : error.alpha_sse) += d * d;
                }
                error.pixels += 1;
            }
            // An edge block's error also counts its replicated pixels.
            wrong_errors += whole ? sse != double(reported) : sse > double(reported);
        }
    EXPECT_EQ(other_bytes, 0u) << "blocks the compressor writes otherwise for the same pixels";
    EXPECT_EQ(differing_pixels, 0u) << "pixels where Pillow and the reference decoder differ";
    EXPECT_EQ(wrong_errors, 0u) << "blocks whose decoded error is not the compressor's";
    return error;
}

class Hap_R_Through_Pillow : public testing::TestWithParam<int> {};

TEST_P(Hap_R_Through_Pillow, DecodesAsTheReferenceWithTheCompressorsErrorAndReachesTheFloors) {
    const int quality = GetParam();
    double psnr_sum = 0;
    for (const Test_Image* image : test_photographs()) {
        const bc7_test::Image_Error e = export_and_read(*image, false, quality);
        std::printf("q%d %-10s %.2f dB\n", quality, image->name.c_str(), e.rgb_psnr());
        EXPECT_EQ(e.alpha_sse, 0) << image->name << " decodes opaque";
        psnr_sum += e.rgb_psnr();
    }
    EXPECT_GE(psnr_sum / 3, bc7_test::photograph_psnr_floor[quality]);
    EXPECT_EQ(export_and_read(test_image("logo"), false, quality).alpha_sse, 0) << "logo decodes opaque";
    const bc7_test::Image_Error logo = export_and_read(test_image("logo_alpha"), true, quality);
    std::printf("q%d logo_alpha %.2f dB RGBA\n", quality, logo.rgba_psnr());
    EXPECT_GT(logo.alpha_sse, 0) << "the alpha is kept, not made opaque";
    EXPECT_GE(logo.rgba_psnr(), bc7_test::alpha_logo_psnr_floor);
}

std::string quality_name(const testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"", "fast", "normal", "slow"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Qualities, Hap_R_Through_Pillow, testing::Values(1, 2, 3), quality_name);

}  // namespace
