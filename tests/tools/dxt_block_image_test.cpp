/*
 * Checks the creation, release and size arithmetic of DXT block images. Creation accepts sides
 * that are multiples of four, zero included, and otherwise throws before touching the sizes. The
 * size functions are tested apart from creation, as they round partial blocks up and must hold for
 * sides near the 32-bit limit.
 */
#include "dxt_block_image.h"

#include "tools_test_util.h"

namespace {

TEST(DxtBlockImage, CreationSizes)
{
    struct Case {
        uint32_t width, height;
        uint64_t bytes;
    };
    // Sizes are blocks times 8 bytes: 8 x 4 pixels make 2 blocks, 16 bytes. An empty image still
    // gets a non-null array.
    const Case cases[] = {{4, 4, 8}, {0, 0, 0}, {0, 8, 0}, {8, 4, 16}, {1920, 1080, 480 * 270 * 8}};
    for (const Case& c : cases) {
        DXT_Block_Image image;
        init_dxt_block_image(&image, Resolution{c.width, c.height});
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_NE(image.data, nullptr);
        EXPECT_EQ(get_dxt_block_image_size(&image), c.bytes);
        if (c.bytes)
            image.data[c.bytes - 1] = 0xAB;  // the whole array is ours (ASan checks the bound)
        free_dxt_block_image(&image);
        EXPECT_EQ(image.data, nullptr);
        free_dxt_block_image(&image);  // a second release does nothing
    }
}

TEST(DxtBlockImage, RefusesSidesNotMultipleOfFour)
{
    for (Resolution bad : {Resolution{6, 8}, Resolution{8, 6}, Resolution{1, 1}, Resolution{4, 0x7FFFFFFF}}) {
        DXT_Block_Image image;
        // Recognisable sizes show that a refused creation leaves the fields as they were.
        image.width = 12;
        image.height = 16;
        EXPECT_EQ(thrown_text([&] { init_dxt_block_image(&image, bad); }),
                  "Resolution non multiple de 4 non supporte pour le moment");
        EXPECT_EQ(image.width, 12u);
        EXPECT_EQ(image.height, 16u);
        EXPECT_EQ(image.data, nullptr);
    }
}

// The product is formed in 64 bits: a request beyond the address space
// fails as an allocation, it does not wrap around to a small array.
TEST(DxtBlockImage, HugeSizeFailsAsAllocationAndLeavesNothingToRelease)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer aborts on oversized allocations";
#endif
    DXT_Block_Image image;
    init_dxt_block_image(&image, Resolution{4, 4});
    uint8_t* previous = image.data;
    // The copy starts with a live array's address; creation must replace it without freeing it, as
    // image still owns that array.
    DXT_Block_Image huge = image;
    EXPECT_THROW(init_dxt_block_image(&huge, Resolution{0xFFFFFFFC, 0xFFFFFFFC}), std::bad_alloc);
    EXPECT_EQ(huge.width, 0xFFFFFFFCu);
    EXPECT_EQ(huge.data, nullptr);
    free_dxt_block_image(&huge);
    // 0xFFFFFFFC / 4 is 0x3FFFFFFF blocks a side, and at 16 bytes each the total stays just below
    // 2^64.
    EXPECT_EQ(get_dxt16_block_image_size(0xFFFFFFFC, 0xFFFFFFFC), 0x3FFFFFFFull * 0x3FFFFFFFull * 16);
    EXPECT_EQ(image.data, previous);
    free_dxt_block_image(&image);
}

TEST(DxtBlockImage, BlockCounts)
{
    struct Case {
        uint32_t pixels, blocks;
    };
    // The largest side guards the rounding: adding 3 to 0xFFFFFFFF in 32 bits would wrap to 2 and
    // give 0 blocks.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 2}, {8, 2}, {9, 3},
                          {0xFFFFFFFF, 0x40000000}, {0xFFFFFFFC, 0x3FFFFFFF}};
    for (const Case& c : cases) {
        EXPECT_EQ(get_width_in_blocks(c.pixels), c.blocks) << c.pixels;
        EXPECT_EQ(get_height_in_blocks(c.pixels), c.blocks) << c.pixels;
    }
    EXPECT_EQ(get_dxt16_block_image_size(5, 5), 64u);
    EXPECT_EQ(get_dxt16_block_image_size(0, 5), 0u);
    DXT_Block_Image odd;
    // Set by hand because creation refuses such sides; 5 x 9 pixels round up to 2 x 3 blocks, 48
    // bytes.
    odd.width = 5;
    odd.height = 9;
    EXPECT_EQ(get_dxt_block_image_size(&odd), 2u * 3u * 8u);
}

}  // namespace
