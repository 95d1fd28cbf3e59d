// Exhausted memory, simulated: this executable replaces the allocation
// functions so that, while a Failing_Allocations scope is open, every request
// of a size in its range throws std::bad_alloc.
#include <cstdlib>
#include <new>

#include "HAP_process.h"
#include "dxt_block_image.h"
#include "hap_fixtures.h"
#include "image_data.h"
#include "tools_test_util.h"

namespace {

// The refused range is half-open: a size equal to failing_from fails, one equal to failing_to
// doesn't. Both are plain globals shared by the whole program.
size_t failing_from = 0;  // 0: nothing fails
size_t failing_to = 0;

void* allocate(size_t size)
{
    if (failing_from != 0 && size >= failing_from && size < failing_to)
        throw std::bad_alloc();
    // A request for zero bytes must still give a non-null pointer, and malloc(0) may return null,
    // so one byte is asked for.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

// Scopes don't nest: the destructor switches failing off altogether rather than restoring an
// earlier range. It runs on exceptions too, so a test can't leave allocation broken for the next
// one.
struct Failing_Allocations {
    explicit Failing_Allocations(size_t from, size_t to = SIZE_MAX)
    {
        failing_from = from;
        failing_to = to;
    }
    ~Failing_Allocations() { failing_from = 0; }
};

}  // namespace

// These replacements serve the whole executable, standard containers included. Memory comes from
// malloc, so all the matching deletes must go to free.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow form is noexcept, so letting bad_alloc out would end the program; it reports
    // failure as null.
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(AllocationFailure, ModificationReportsExhaustedMemory)
{
    const uint32_t width = 1920, height = 1080;  // a decoded DXT1 texture of 1,036,800 bytes
    const std::vector<uint8_t> frame = fixtures::encode_frame(
        HAP_Codec_HAP, width, height, {fixtures::random_texture(width, height, DXT_Codec_DXT1, 1)}, 4, 1);
    // Built before the scope opens, so that the buffers' own requests aren't refused.
    fixtures::Owned_Buffer source(frame), target(4 << 20), texture_1, texture_2, crop_1, crop_2, converted;
    HAP_Modification_Params params;
    params.src_frame = source.get();
    params.dst_frame = target.get();
    params.src_width = params.dst_width = width;
    params.src_height = params.dst_height = height;
    params.src_texture_1 = texture_1.get();
    params.src_texture_2 = texture_2.get();
    params.crop_texture_1 = crop_1.get();
    params.crop_texture_2 = crop_2.get();
    params.converted_texture = converted.get();
    params.dst_codec = HAP_Codec_HAP;
    params.compressor = 1;
    params.chunk_count = 4;
    uint32_t error = 0;
    std::string text;
    {
        // The limit lies just under the 1,036,800 bytes of the decoded texture, so that size is
        // refused while small requests, such as those for the error text, still succeed.
        Failing_Allocations failing(1000000);
        text = lossless_hap_frame_modification(&error, params);
    }
    EXPECT_EQ(text, "Erreur memoire process frame hap : std::bad_alloc");
    EXPECT_EQ(error, 1u);
    EXPECT_EQ(source.bytes(frame.size()), frame);

    // With memory again the same call succeeds.
    EXPECT_EQ(lossless_hap_frame_modification(&error, params), "");
    EXPECT_EQ(error, 0u);
}

TEST(AllocationFailure, BlockImageKeepsNothingToRelease)
{
    DXT_Block_Image image;
    init_dxt_block_image(&image, Resolution{8, 8});
    // The copy is taken before the release, so it starts out with the address of an array that is
    // then freed. If the failed creation left that address in place, the releases at the end would
    // free it again.
    DXT_Block_Image again = image;
    free_dxt_block_image(&image);
    {
        // 64 x 64 pixels are 16 * 16 blocks of 8 bytes, 2048 in all, well above the limit.
        Failing_Allocations failing(16);
        EXPECT_THROW(init_dxt_block_image(&again, Resolution{64, 64}), std::bad_alloc);
    }
    EXPECT_EQ(again.width, 64u);
    EXPECT_EQ(again.height, 64u);
    EXPECT_EQ(again.data, nullptr);  // not the array released above
    free_dxt_block_image(&again);
    free_dxt_block_image(&again);
}

TEST(AllocationFailure, ImageCreationLeavesNoArray)
{
    Image_Data_8b image;
    init_image_data_8b(&image, 4, 4, Pixel_Type::Y);
    free_image_data_8b(&image);
    {
        // The image needs 100 * 100 * 4 = 40,000 bytes, so its array is refused.
        Failing_Allocations failing(64);
        EXPECT_THROW(init_image_data_8b(&image, 100, 100, Pixel_Type::BGRA), std::bad_alloc);
    }
    EXPECT_EQ(image.width, 100u);
    EXPECT_EQ(image.samples, nullptr);
    free_image_data_8b(&image);

    // The 8-bit gradient releases its float temporary (160,000 bytes) when
    // the conversion's 40,000 bytes cannot be had; the leak checker of the
    // sanitizer build sees a lost temporary.
    Image_Data_8b gradient;
    {
        // The range holds the single size 40,000: the float temporary of 160,000 bytes is granted
        // first, and the failure comes with the temporary already held.
        Failing_Allocations failing(40000, 40001);
        EXPECT_THROW(init_image_data_8b_gradient(&gradient, 100, 100, Pixel_Type::BGRA), std::bad_alloc);
    }
    EXPECT_EQ(gradient.samples, nullptr);
    init_image_data_8b_gradient(&gradient, 100, 100, Pixel_Type::BGRA);
    // Offset 2 in a BGRA pixel is the red sample.
    EXPECT_EQ(gradient.samples[get_image_data_8b_index(&gradient, 50, 0) + 2], 127);
    free_image_data_8b(&gradient);
}

}  // namespace
