/*
 * Pins down the behaviour of the float, 8-bit and 16-bit image records and of the free functions
 * that work on them. A test declares a record, fills it through an init, gradient, conversion or
 * extraction call, asserts on its fields and samples, and then hands it to the matching free call.
 * Float images are also the source from which the 8-bit and 16-bit ones are converted. Refusals
 * are run as lambdas through helpers that return the exception text, so exact wording and spelling
 * count as behaviour. Several tests also check what a refused call leaves in the record, since
 * that decides whether anything must be released.
 */
#include "image_data.h"

#include <cmath>
#include <limits>

#include "tools_test_util.h"

namespace {

// Lets a test pass numbers that the library refuses, such as 8 or 12, where a Pixel_Type is
// expected.
Pixel_Type type_of(uint32_t value) { return static_cast<Pixel_Type>(value); }

// The two lookups do not accept the same values: 7 has the name RGBA but no channel count, while 8
// has neither. Their refusal texts differ as well, "Invalide type" for the count and "Invalid
// pixel type" for the name, so each row tests them separately.
TEST(PixelType, ChannelCountsAndNames)
{
    struct Case {
        uint32_t type;
        int channels;  // -1: refused
        // nullptr means that the name lookup must throw. "Unknown" is a real name that must be
        // returned, even though that type has no channel count.
        const char* name;
    };
    const Case cases[] = {
        {0, -1, "Unknown"}, {1, 1, "Y"},    {2, 3, "BGR"},  {3, 3, "RGB"},         {4, 4, "ABGR"},
        {5, 4, "ARGB"},     {6, 4, "BGRA"}, {7, -1, "RGBA"}, {8, -1, nullptr},
    };
    for (const Case& c : cases) {
        // Adds the type number to any failure reported in this pass of the loop; without it a
        // failing row could not be told from the others.
        SCOPED_TRACE(c.type);
        if (c.channels < 0)
            EXPECT_EQ(thrown_text([&] { get_pixel_type_channel_count(type_of(c.type)); }), "Invalide type");
        else
            EXPECT_EQ(get_pixel_type_channel_count(type_of(c.type)), c.channels);
        if (c.name)
            EXPECT_STREQ(get_pixel_type_name(type_of(c.type)), c.name);
        else
            EXPECT_EQ(thrown_text([&] { get_pixel_type_name(type_of(c.type)); }), "Invalid pixel type");
    }
}

// The three sample widths differ in what they remember. Float keeps the type it was created with,
// the 16-bit record keeps only the channel count, and a record created from a bare channel count
// has no type to keep.
TEST(ImageCreate, ByTypeRecordsTypeAndChannels)
{
    Image_Data_Float f;
    init_image_data_float(&f, 5, 3, Pixel_Type::ARGB);
    EXPECT_EQ(f.width, 5u);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.channels, 4);
    EXPECT_EQ(f.pixel_type, Pixel_Type::ARGB);
    // The count is in samples, not pixels or bytes: 5 x 3 pixels x 4 channels = 60.
    EXPECT_EQ(get_image_data_float_sample_count(&f), 60u);
    free_image_data_float(&f);
    free_image_data_float(&f);  // a second release does nothing
    EXPECT_EQ(f.samples, nullptr);

    Image_Data_16b w;
    init_image_data_16b(&w, 2, 2, Pixel_Type::BGRA);
    EXPECT_EQ(w.channels, 4);
    // BGRA supplies the 4 channels and is then dropped. Code that needs the order of a 16-bit
    // image must therefore carry it separately.
    EXPECT_EQ(w.pixel_type, Pixel_Type::Unknown);
    EXPECT_EQ(get_image_data_16b_sample_count(&w), 16u);
    free_image_data_16b(&w);

    Image_Data_8b b;
    // Two channels match no type in the table of the first test, so such an image can be made only
    // by count. It holds 3 x 2 x 2 = 12 samples.
    init_image_data_8b_channels(&b, 3, 2, 2);
    EXPECT_EQ(b.channels, 2);
    EXPECT_EQ(b.pixel_type, Pixel_Type::Unknown);
    EXPECT_EQ(get_image_data_8b_sample_count(&b), 12u);
    free_image_data_8b(&b);
    free_image_data_8b(&b);
}

// Width and height are already set when the type is refused, so a record may report 7 x 9 and hold
// no samples. A caller that catches the exception has to look at samples, not at the size, and has
// nothing to release.
TEST(ImageCreate, RefusedTypeStoresSizeAndNoArray)
{
    for (Pixel_Type type : {Pixel_Type::Unknown, Pixel_Type::RGBA, type_of(12)}) {
        Image_Data_Float f;
        EXPECT_EQ(thrown_text([&] { init_image_data_float(&f, 7, 9, type); }), "Invalide type");
        EXPECT_EQ(f.width, 7u);
        EXPECT_EQ(f.height, 9u);
        EXPECT_EQ(f.pixel_type, type);
        EXPECT_EQ(f.samples, nullptr);

        Image_Data_8b b;
        EXPECT_EQ(thrown_text([&] { init_image_data_8b(&b, 7, 9, type); }), "Invalide type");
        EXPECT_EQ(b.samples, nullptr);

        Image_Data_16b w;
        EXPECT_EQ(thrown_text([&] { init_image_data_16b(&w, 7, 9, type); }), "Invalide type");
        EXPECT_EQ(w.width, 7u);
        EXPECT_EQ(w.samples, nullptr);
    }
}

// Sample counts that do not fit 32 bits are refused instead of wrapping
// around to a small allocation.
TEST(ImageCreate, SampleCountBeyond32BitsIsRefused)
{
    // 65536 x 65536 is exactly 2^32, which a 32-bit product would turn into 0.
    Image_Data_Float f;
    EXPECT_EQ(thrown_text([&] { init_image_data_float(&f, 65536, 65536, Pixel_Type::Y); }),
              image_too_large_message);
    EXPECT_EQ(f.samples, nullptr);
    // Here the pixel count, 2^30, still fits; only the multiplication by 4 channels reaches 2^32.
    // The limit must therefore be applied to the full product and not to width x height alone.
    Image_Data_8b b;
    EXPECT_EQ(thrown_text([&] { init_image_data_8b(&b, 65536, 16384, Pixel_Type::BGRA); }),
              image_too_large_message);
    // Creation by channel count has to apply the same limit: 2^31 x 1 x 2 is again 2^32.
    EXPECT_EQ(thrown_text([&] { init_image_data_8b_channels(&b, 1u << 31, 1, 2); }), image_too_large_message);
    // This product does not wrap to zero. 0x10000 x 0x5556 x 3 is 0x100020000, whose low 32 bits
    // are 131072, a believable size that a mere test for zero would let through.
    Image_Data_16b w;
    EXPECT_EQ(thrown_text([&] { init_image_data_16b(&w, 0x10000, 0x5556, Pixel_Type::RGB); }),
              image_too_large_message);
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(w.samples, nullptr);
}

// Red is x / width and green is y / height, with blue at 0, so the last column of a 4-wide image
// is 0.75 and never 1. The sides are powers of two, which makes these fractions exact in float and
// allows EXPECT_EQ without a tolerance.
TEST(ImageGradient, FloatValues)
{
    Image_Data_Float rgb;
    init_image_data_float_gradient(&rgb, 4, 2, Pixel_Type::RGB);
    const float* p11 = rgb.samples + get_image_data_float_index(&rgb, 1, 1);
    EXPECT_EQ(p11[0], 0.25f);
    EXPECT_EQ(p11[1], 0.5f);
    EXPECT_EQ(p11[2], 0.0f);
    const float* p30 = rgb.samples + get_image_data_float_index(&rgb, 3, 0);
    EXPECT_EQ(p30[0], 0.75f);
    EXPECT_EQ(p30[1], 0.0f);
    EXPECT_EQ(p30[2], 0.0f);
    free_image_data_float(&rgb);

    Image_Data_Float y;
    // Grey does not follow the red ramp: with a height of 1 the vertical fraction y / height is 0
    // everywhere, and all 256 samples must stay 0 although x / width climbs to 255 / 256.
    init_image_data_float_gradient(&y, 256, 1, Pixel_Type::Y);
    for (uint32_t i = 0; i < 256; ++i)
        ASSERT_EQ(y.samples[i], 0.0f);
    free_image_data_float(&y);

    // Pixel (1, 2) of 4 x 8: r = 0.25, g = 0.25.
    struct Case {
        Pixel_Type type;
        // Always four entries, with missing ones set to zero by the initializer. The loop below
        // compares only the first g.channels of them, so the Y row is judged on its single value.
        float pixel[4];
    };
    // Alpha is 1 and blue is 0 in both four-channel rows, so the position of the 1 shows whether
    // the order of the type was respected.
    const Case cases[] = {
        {Pixel_Type::Y, {0.25f}},
        {Pixel_Type::ARGB, {1.0f, 0.25f, 0.25f, 0.0f}},
        {Pixel_Type::BGRA, {0.0f, 0.25f, 0.25f, 1.0f}},
    };
    for (const Case& c : cases) {
        Image_Data_Float g;
        init_image_data_float_gradient(&g, 4, 8, c.type);
        EXPECT_EQ(g.pixel_type, c.type);
        const float* p = g.samples + get_image_data_float_index(&g, 1, 2);
        for (int k = 0; k < g.channels; ++k)
            EXPECT_EQ(p[k], c.pixel[k]) << get_pixel_type_name(c.type) << " sample " << k;
        free_image_data_float(&g);
    }
}

// Both integer versions scale the float gradient by their largest value and drop the fraction.
// Green at y = 1 of 2 is 0.5, giving 127.5 and 32767.5 before truncation, hence 127 and 32767 and
// not the rounded 128 and 32768.
TEST(ImageGradient, EightAndSixteenBitConvertTheFloatGradient)
{
    Image_Data_8b b;
    init_image_data_8b_gradient(&b, 4, 2, Pixel_Type::RGB);
    EXPECT_EQ(b.pixel_type, Pixel_Type::RGB);
    const uint8_t* p = b.samples + get_image_data_8b_index(&b, 1, 1);
    EXPECT_EQ(p[0], 63);  // 0.25 x 255 = 63.75
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2], 0);
    free_image_data_8b(&b);

    Image_Data_16b w;
    init_image_data_16b_gradient(&w, 4, 2, Pixel_Type::BGRA);
    // The type is not recorded, yet the samples still lie in BGRA order: pixel (3, 1) reads blue
    // 0, green 0.5, red 0.75 and alpha 1, each scaled to 16 bits.
    EXPECT_EQ(w.pixel_type, Pixel_Type::Unknown);
    EXPECT_EQ(w.channels, 4);
    const uint16_t* q = w.samples + get_image_data_16b_index(&w, 3, 1);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 32767);
    EXPECT_EQ(q[2], 49151);  // 0.75 x 65535 = 49151.25
    EXPECT_EQ(q[3], 65535);
    free_image_data_16b(&w);
}

// BGR and ABGR have a channel count, so an image of these types can be allocated, but the gradient
// cannot fill them. The float version throws after allocating, which leaves samples to free; the
// 8-bit and 16-bit versions throw before they touch their destination.
TEST(ImageGradient, UnfillableTypes)
{
    for (Pixel_Type type : {Pixel_Type::BGR, Pixel_Type::ABGR}) {
        Image_Data_Float f;
        EXPECT_EQ(thrown_text([&] { init_image_data_float_gradient(&f, 2, 2, type); }), "Invalid channel type");
        EXPECT_NE(f.samples, nullptr);  // left for the caller to release
        EXPECT_EQ(f.channels, get_pixel_type_channel_count(type));
        free_image_data_float(&f);

        Image_Data_8b b;
        // A marker value: had the 8-bit call stored its own width of 2 before failing, 99 would be
        // gone.
        b.width = 99;
        EXPECT_EQ(thrown_text([&] { init_image_data_8b_gradient(&b, 2, 2, type); }), "Invalid channel type");
        EXPECT_EQ(b.width, 99u);  // destination untouched
        Image_Data_16b w;
        EXPECT_EQ(thrown_text([&] { init_image_data_16b_gradient(&w, 2, 2, type); }), "Invalid channel type");
        EXPECT_EQ(w.samples, nullptr);
    }
    // RGBA fails earlier than BGR and ABGR, at the channel count, and so reports the creation
    // error and not the filling error.
    Image_Data_8b b;
    EXPECT_EQ(thrown_text([&] { init_image_data_8b_gradient(&b, 2, 2, Pixel_Type::RGBA); }), "Invalide type");
}

// A zero side is accepted, not refused. The sides keep the values given, the sample count is 0,
// and the free calls must cope with an image that has no samples.
TEST(ImageGradient, EmptySidesFillNothing)
{
    Image_Data_Float f;
    init_image_data_float_gradient(&f, 0, 5, Pixel_Type::RGB);
    EXPECT_EQ(f.width, 0u);
    EXPECT_EQ(f.height, 5u);
    EXPECT_EQ(get_image_data_float_sample_count(&f), 0u);
    free_image_data_float(&f);
    Image_Data_8b b;
    init_image_data_8b_gradient(&b, 3, 0, Pixel_Type::BGRA);
    EXPECT_EQ(get_image_data_8b_sample_count(&b), 0u);
    free_image_data_8b(&b);
}

// Samples are limited to 0..1, scaled and truncated: 0.999 x 255 = 254.745 gives 254, and 0.999 x
// 65535 = 65469.465 gives 65469. Infinities go to the nearer end and not-a-number becomes 0. The
// limiting has to come before the cast, because converting an out-of-range or not-a-number float
// to an integer is undefined in C++.
TEST(ImageConvert, SampleTable)
{
    struct Case {
        float sample;
        uint8_t eight;
        uint16_t sixteen;
    };
    const Case cases[] = {
        {0.5f, 127, 32767},  {0.999f, 254, 65469}, {1.0f, 255, 65535},  {1.0001f, 255, 65535},
        {-0.1f, 0, 0},       {1.5f, 255, 65535},   {0.0f, 0, 0},        {-0.0f, 0, 0},
        {std::numeric_limits<float>::infinity(), 255, 65535},
        {-std::numeric_limits<float>::infinity(), 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    // One row of n grey pixels, so that sample i belongs to case i in the source and in both
    // results.
    const uint32_t n = sizeof cases / sizeof cases[0];
    Image_Data_Float src;
    init_image_data_float(&src, n, 1, Pixel_Type::Y);
    for (uint32_t i = 0; i < n; ++i)
        src.samples[i] = cases[i].sample;
    Image_Data_8b b;
    convert_image_data_float_to_8b(&b, &src);
    Image_Data_16b w;
    convert_image_data_float_to_16b(&w, &src);
    EXPECT_EQ(b.pixel_type, Pixel_Type::Y);
    EXPECT_EQ(w.pixel_type, Pixel_Type::Unknown);
    EXPECT_EQ(b.width, n);
    EXPECT_EQ(w.channels, 1);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(b.samples[i], cases[i].eight) << cases[i].sample;
        EXPECT_EQ(w.samples[i], cases[i].sixteen) << cases[i].sample;
    }
    free_image_data_float(&src);
    free_image_data_8b(&b);
    free_image_data_16b(&w);
}

// The number of samples to convert must be known from the type and also agree with the channels
// field. The first source has three real channels but no type, and is refused for that reason
// alone.
TEST(ImageConvert, RefusesUntypedAndMismatchedSources)
{
    Image_Data_Float untyped;
    init_image_data_float_channels(&untyped, 2, 2, 3);
    Image_Data_8b b;
    Image_Data_16b w;
    EXPECT_EQ(thrown_text([&] { convert_image_data_float_to_8b(&b, &untyped); }), "Invalide type");
    EXPECT_EQ(thrown_text([&] { convert_image_data_float_to_16b(&w, &untyped); }), "Invalide type");
    // Sized by one channel but typed as four: converting by the type would
    // read past the samples.
    Image_Data_Float mismatched;
    init_image_data_float_channels(&mismatched, 2, 2, 1);
    mismatched.pixel_type = Pixel_Type::BGRA;
    EXPECT_EQ(thrown_text([&] { convert_image_data_float_to_8b(&b, &mismatched); }),
              channel_count_mismatch_message);
    EXPECT_EQ(thrown_text([&] { convert_image_data_float_to_16b(&w, &mismatched); }),
              channel_count_mismatch_message);
    // The same two destinations went through both refusals and still hold nothing, so only the
    // sources are released.
    EXPECT_EQ(b.samples, nullptr);
    EXPECT_EQ(w.samples, nullptr);
    free_image_data_float(&untyped);
    free_image_data_float(&mismatched);
}

// The offset is (y x width + x) x channels: pixel (2, 1) of a 4-wide RGB image starts at (4 + 2) x
// 3 = 18. A coordinate equal to the side, such as x = 4 here, is the first one refused.
TEST(ImageIndex, OffsetsAndRefusals)
{
    Image_Data_Float f;
    init_image_data_float(&f, 4, 2, Pixel_Type::RGB);
    Image_Data_16b w;
    init_image_data_16b(&w, 4, 2, Pixel_Type::RGB);
    Image_Data_8b b;
    init_image_data_8b(&b, 4, 2, Pixel_Type::RGB);
    EXPECT_EQ(get_image_data_float_index(&f, 2, 1), 18u);
    EXPECT_EQ(get_image_data_16b_index(&w, 3, 1), 21u);
    EXPECT_EQ(get_image_data_8b_index(&b, 0, 1), 12u);

    // The accessor prints the bad coordinate and then throws. The exception is caught inside the
    // output capture, so one call yields both texts. The printed wording is "invalide" for float
    // and 16-bit images but "invalid" for 8-bit ones.
    std::string text;
    EXPECT_EQ(captured_stdout([&] { text = thrown_text([&] { get_image_data_float_index(&f, 4, 0); }); }),
              "Index X invalide : 4\n");
    EXPECT_EQ(text, "invalide x coord");
    EXPECT_EQ(captured_stdout([&] { text = thrown_text([&] { get_image_data_16b_index(&w, 0, 2); }); }),
              "Index Y invalide : 2\n");
    EXPECT_EQ(text, "invalid y coord");
    EXPECT_EQ(captured_stdout([&] { text = runtime_error_text([&] { get_image_data_8b_index(&b, 9, 0); }); }),
              "Index X invalid : 9\n");
    EXPECT_EQ(text, "invalide x coord");
    EXPECT_EQ(captured_stdout([&] { text = runtime_error_text([&] { get_image_data_8b_index(&b, 1, 5); }); }),
              "Index Y invalid : 5\n");
    EXPECT_EQ(text, "invalid y coord");
    free_image_data_float(&f);
    free_image_data_16b(&w);
    free_image_data_8b(&b);
}

// Float reads accept Y, BGR and ABGR only. Y gives its one sample to all three colours, and ABGR
// skips sample 0, the alpha.
TEST(ImageRgb, FloatReads)
{
    Image_Data_Float f;
    init_image_data_float(&f, 1, 1, Pixel_Type::BGR);
    f.samples[0] = 0.1f;
    f.samples[1] = 0.2f;
    f.samples[2] = 0.3f;
    float r, g, b;
    get_image_data_float_rgb(&f, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 0.3f);
    EXPECT_EQ(g, 0.2f);
    EXPECT_EQ(b, 0.1f);
    free_image_data_float(&f);

    init_image_data_float(&f, 2, 1, Pixel_Type::Y);
    f.samples[1] = 0.4f;
    get_image_data_float_rgb(&f, 1, 0, &r, &g, &b);
    EXPECT_EQ(r, 0.4f);
    EXPECT_EQ(g, 0.4f);
    EXPECT_EQ(b, 0.4f);
    free_image_data_float(&f);

    init_image_data_float(&f, 1, 1, Pixel_Type::ABGR);
    for (int k = 0; k < 4; ++k)
        f.samples[k] = float(k);
    get_image_data_float_rgb(&f, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 3.0f);
    EXPECT_EQ(g, 2.0f);
    EXPECT_EQ(b, 1.0f);

    // The image keeps its four channels while only its type is relabelled. RGB would need three,
    // yet the answer is the unsupported-type text, so the type is judged before the channel count
    // is compared.
    for (uint32_t type : {0u, 3u, 5u, 6u, 7u, 8u}) {
        f.pixel_type = type_of(type);
        EXPECT_EQ(thrown_text([&] { get_image_data_float_rgb(&f, 0, 0, &r, &g, &b); }), "Pixel type non support")
            << type;
    }
    // The coordinates are tested before the type.
    captured_stdout([&] { EXPECT_EQ(thrown_text([&] { get_image_data_float_rgb(&f, 1, 0, &r, &g, &b); }),
                                    "invalide x coord"); });
    free_image_data_float(&f);

    // Typed ABGR but holding one channel: refused rather than read past.
    init_image_data_float_channels(&f, 1, 1, 1);
    f.pixel_type = Pixel_Type::ABGR;
    EXPECT_EQ(thrown_text([&] { get_image_data_float_rgb(&f, 0, 0, &r, &g, &b); }), channel_count_mismatch_message);
    free_image_data_float(&f);
}

// The 8-bit read accepts more types than the float one, RGB, BGRA and RGBA among them, but refuses
// ARGB. It also returns the red value besides writing it through the pointer.
TEST(ImageRgb, EightBitReads)
{
    struct Case {
        uint32_t type;
        uint8_t channels;
        uint8_t red, green, blue;  // from the samples 1, 2, 3, 4
    };
    const Case cases[] = {
        {1, 1, 1, 1, 1}, {2, 3, 3, 2, 1}, {6, 4, 3, 2, 1}, {3, 3, 1, 2, 3}, {7, 4, 1, 2, 3}, {4, 4, 4, 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Image_Data_8b b;
        // Created by count and typed by hand, because creation by type refuses RGBA.
        init_image_data_8b_channels(&b, 1, 1, c.channels);
        b.pixel_type = type_of(c.type);
        // Sample k holds k + 1, so an expected colour tells where it came from: ABGR red is 4, the
        // fourth sample.
        for (int k = 0; k < c.channels; ++k)
            b.samples[k] = uint8_t(k + 1);
        uint8_t r = 0, g = 0, bl = 0;
        EXPECT_EQ(get_image_data_8b_rgb(&b, 0, 0, &r, &g, &bl), c.red);
        EXPECT_EQ(r, c.red);
        EXPECT_EQ(g, c.green);
        EXPECT_EQ(bl, c.blue);
        free_image_data_8b(&b);
    }
    Image_Data_8b b;
    init_image_data_8b_channels(&b, 1, 1, 4);
    uint8_t r, g, bl;
    for (uint32_t type : {0u, 5u, 8u}) {
        b.pixel_type = type_of(type);
        EXPECT_EQ(thrown_text([&] { get_image_data_8b_rgb(&b, 0, 0, &r, &g, &bl); }), "Invalid pixel type") << type;
    }
    b.pixel_type = Pixel_Type::BGRA;
    captured_stdout([&] { EXPECT_EQ(runtime_error_text([&] { get_image_data_8b_rgb(&b, 0, 1, &r, &g, &bl); }),
                                    "invalid y coord"); });
    b.channels = 3;  // typed BGRA, indexed by 3 channels
    EXPECT_EQ(thrown_text([&] { get_image_data_8b_rgb(&b, 0, 0, &r, &g, &bl); }), channel_count_mismatch_message);
    free_image_data_8b(&b);
}

TEST(ImageExtract, ChannelPlanes)
{
    Image_Data_Float f;
    init_image_data_float(&f, 3, 2, Pixel_Type::BGR);
    // Each sample equals its own index, so an extracted value is the offset it was read from:
    // plane sample 4 of channel 2 must be 4 x 3 + 2 = 14.
    for (uint32_t i = 0; i < 18; ++i)
        f.samples[i] = float(i);
    Image_Data_Float red;
    extract_image_data_float_channel(&f, &red, 2);
    EXPECT_EQ(red.width, 3u);
    EXPECT_EQ(red.height, 2u);
    EXPECT_EQ(red.channels, 1);
    EXPECT_EQ(red.pixel_type, Pixel_Type::Y);
    for (uint32_t k = 0; k < 6; ++k)
        EXPECT_EQ(red.samples[k], float(k * 3 + 2));
    // Channels count from 0, so 3 is the first invalid one for BGR. The refused call reuses red,
    // which is still released just once below.
    EXPECT_EQ(thrown_text([&] { extract_image_data_float_channel(&f, &red, 3); }), "Invalid channel number");
    free_image_data_float(&red);
    free_image_data_float(&f);

    Image_Data_8b b;
    init_image_data_8b(&b, 2, 2, Pixel_Type::ARGB);
    for (uint32_t i = 0; i < 16; ++i)
        b.samples[i] = uint8_t(100 + i);
    Image_Data_8b alpha;
    extract_image_data_8b_channel(&b, &alpha, 0);
    EXPECT_EQ(alpha.pixel_type, Pixel_Type::Y);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(alpha.samples[k], 100 + 4 * k);
    EXPECT_EQ(thrown_text([&] { extract_image_data_8b_channel(&b, &alpha, 4); }), "Invalid channel number");
    free_image_data_8b(&alpha);
    free_image_data_8b(&b);
}

// Integer samples are padded with zeros to at least three digits, so 7 prints as 007 while 65535
// keeps all five. Floats show six significant digits. A space follows each sample and a line break
// each row.
TEST(ImagePrint, Texts)
{
    Image_Data_8b b;
    init_image_data_8b(&b, 2, 1, Pixel_Type::RGB);
    const uint8_t samples[] = {1, 2, 3, 10, 20, 255};
    std::copy(samples, samples + 6, b.samples);
    EXPECT_EQ(captured_stdout([&] { print_image_data_8b(&b); }),
              "Image Data 8 b : 2 x 1. 3 channels ; Type : RGB.\n\n001 002 003 010 020 255 \n");
    free_image_data_8b(&b);

    Image_Data_Float f;
    init_image_data_float(&f, 2, 2, Pixel_Type::Y);
    const float values[] = {0.5f, 0.25f, 1.0f, 1.0f / 3.0f};
    std::copy(values, values + 4, f.samples);
    EXPECT_EQ(captured_stdout([&] { print_image_data_float(&f); }),
              "Image Data Float b : 2 x 2. 1 channels ; Type : Y.\n\n0.5 0.25 \n1 0.333333 \n");
    free_image_data_float(&f);

    Image_Data_16b w;
    init_image_data_16b(&w, 1, 2, Pixel_Type::BGRA);
    const uint16_t words[] = {0, 7, 65535, 1000, 42, 99, 100, 5};
    std::copy(words, words + 8, w.samples);
    EXPECT_EQ(captured_stdout([&] { print_image_data_16b(&w); }),
              "Image Data 16 b : 1 x 2. 4 channels ; Type : Unknown.\n\n000 007 65535 1000 \n042 099 100 005 \n");
    free_image_data_16b(&w);

    // With a width of 0 no row lines appear, even though the height is 3; only the heading and its
    // blank line are printed.
    Image_Data_8b empty;
    init_image_data_8b(&empty, 0, 3, Pixel_Type::Y);
    EXPECT_EQ(captured_stdout([&] { print_image_data_8b(&empty); }),
              "Image Data 8 b : 0 x 3. 1 channels ; Type : Y.\n\n");
    // The heading is printed up to the type before the name lookup throws, so the partial line has
    // already reached the output.
    empty.pixel_type = type_of(9);
    std::string text;
    EXPECT_EQ(captured_stdout([&] { text = thrown_text([&] { print_image_data_8b(&empty); }); }),
              "Image Data 8 b : 0 x 3. 1 channels ; Type : ");
    EXPECT_EQ(text, "Invalid pixel type");
    free_image_data_8b(&empty);
}

}  // namespace
