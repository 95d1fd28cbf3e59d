// Whole test images: quality floors, the ordering of the three qualities,
// the modes chosen, and bytes that do not depend on the threads.
#include <gtest/gtest.h>

#include <map>

#include "bc7_test_util.h"

namespace {

using bc7_test::compress_image;
using bc7_test::measure;
using bc7_test::quality_params;

// The compressed blocks of one image at one quality, kept together with their error against the
// source.
struct Quality_Run {
    std::vector<uint8_t> blocks;
    bc7_test::Image_Error error;
};

// Compresses and measures on the first request for an image and quality, then answers from the
// static cache, so the tests can share results. The returned reference stays valid as further
// entries are added, because std::map does not move its nodes. The cache takes no lock, so call
// this from one thread at a time.
const Quality_Run& run(const std::string& image, int quality) {
    static std::map<std::pair<std::string, int>, Quality_Run> cache;
    auto it = cache.find({image, quality});
    if (it == cache.end()) {
        Quality_Run r;
        r.blocks = compress_image(test_image(image), quality_params(quality));
        r.error = measure(test_image(image), r.blocks);
        it = cache.emplace(std::pair(image, quality), std::move(r)).first;
    }
    return it->second;
}

TEST(Bc7Images, PhotographsReachTheirQualityFloors) {
    for (int quality = 1; quality <= 3; ++quality) {
        double sum = 0;
        for (const Test_Image* image : test_photographs()) {
            const double psnr = run(image->name, quality).error.rgb_psnr();
            std::printf("q%d %-10s %.2f dB\n", quality, image->name.c_str(), psnr);
            sum += psnr;
        }
        // The divisor is fixed at three photographs and must change with the size of that set.
        EXPECT_GE(sum / 3, bc7_test::photograph_psnr_floor[quality]) << "quality " << quality;
    }
}

TEST(Bc7Images, HigherQualitiesNeverLoseOnAnyImage) {
    for (const char* image : {"astronaut", "coffee", "chelsea", "logo", "logo_alpha"}) {
        // Colour and alpha errors are added, so a higher quality may trade one against the other
        // as long as the total does not rise.
        const double e1 = run(image, 1).error.rgb_sse + run(image, 1).error.alpha_sse;
        const double e2 = run(image, 2).error.rgb_sse + run(image, 2).error.alpha_sse;
        const double e3 = run(image, 3).error.rgb_sse + run(image, 3).error.alpha_sse;
        EXPECT_LE(e2, e1) << image;
        EXPECT_LE(e3, e2) << image;
    }
}

TEST(Bc7Images, OpaqueImagesDecodeOpaqueAndAlphaImagesKeepTheirAlpha) {
    for (const char* image : {"astronaut", "logo"})
        for (int quality = 1; quality <= 3; ++quality) EXPECT_EQ(run(image, quality).error.alpha_sse, 0) << image;
    for (int quality = 1; quality <= 3; ++quality)
        EXPECT_GE(run("logo_alpha", quality).error.rgba_psnr(), bc7_test::alpha_logo_psnr_floor) << quality;
}

// Every mode the compressor may choose turns up, and every block decodes to
// exactly the error the compressor measured for it.
TEST(Bc7Images, EveryChosenModeDecodesAsIntended) {
    std::map<int, int> opaque_modes, alpha_modes;
    for (const char* name : {"coffee", "logo", "logo_alpha"}) {
        const Test_Image& image = test_image(name);
        // Steps of 3 down and 2 across sample about a sixth of the blocks.
        for (uint32_t by = 0; by < bc7_test::blocks_down(image); by += 3)
            for (uint32_t bx = 0; bx < bc7_test::blocks_across(image); bx += 2) {
                uint8_t pixels[64], block[16], decoded[64];
                bc7_test::image_block(image, bx, by, pixels);
                // A sum of squares cannot be negative, so -1 fails the comparison below if the
                // compressor leaves the value unset.
                float reported = -1;
                const int mode = bc7_compress_block(block, pixels, quality_params(3), &reported);
                ASSERT_EQ(bc7_reference::decode_block(block, decoded), mode);
                // Exact equality is possible: the largest sum, 64 * 255 * 255 = 4161600, is an
                // integer below 2^24, which a float holds without rounding.
                ASSERT_EQ(bc7_test::block_sse(pixels, decoded), double(reported)) << name << " mode " << mode;
                bool opaque = true;
                for (int i = 0; i < 16; ++i) opaque &= pixels[4 * i + 3] == 255;
                ++(opaque ? opaque_modes : alpha_modes)[mode];
            }
    }
    for (auto [mode, count] : opaque_modes) std::printf("opaque mode %d: %d blocks\n", mode, count);
    for (auto [mode, count] : alpha_modes) std::printf("alpha mode %d: %d blocks\n", mode, count);
    // Indexing a std::map inserts a zero entry for a mode that is absent. The count() checks below
    // would then find that entry, so their mode lists must not overlap the lists used here.
    for (int mode : {0, 1, 2, 3, 6}) EXPECT_GT(opaque_modes[mode], 0) << "opaque mode " << mode;
    for (int mode : {5, 6, 7}) EXPECT_GT(alpha_modes[mode], 0) << "alpha mode " << mode;
    for (int mode : {4, 5, 7}) EXPECT_EQ(opaque_modes.count(mode), 0u) << "opaque mode " << mode;
    for (int mode : {0, 1, 2, 3, 4}) EXPECT_EQ(alpha_modes.count(mode), 0u) << "alpha mode " << mode;
}

TEST(Bc7Images, BytesDoNotDependOnThreadsOrRepeatedInitialisation) {
    for (int quality = 1; quality <= 3; ++quality) {
        const Test_Image& image = test_image("logo_alpha");
        const std::vector<uint8_t> serial = compress_image(image, quality_params(quality), false);
        // The tables are built again between the two runs, so the comparison covers both the
        // repeated set-up and the change from serial to parallel rows.
        bc7_init_tables();
        EXPECT_EQ(compress_image(image, quality_params(quality), true), serial) << quality;
    }
}

}  // namespace
