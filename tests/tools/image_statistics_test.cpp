/*
 * Checks the figures computed from image samples: the median of a float image, the 256-bin
 * histogram of a grey 8-bit image and the median taken from it, the median of a single channel,
 * and a CRC-32 over the samples in memory order. Most inputs are one-row images made from literal
 * lists, so sample order is list order. The histogram median also takes the number of samples as
 * an argument, and the two have to agree for a median to be found.
 */
#include "image_statistics.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tools_test_util.h"

namespace {

// The caller owns the returned image and must pass it to free_image_data_8b. An empty list gives
// an image of width 0, which the CRC test uses for its empty text.
Image_Data_8b grey_image(const std::vector<uint8_t>& samples)
{
    Image_Data_8b image;
    init_image_data_8b(&image, uint32_t(samples.size()), 1, Pixel_Type::Y);
    std::copy(samples.begin(), samples.end(), image.samples);
    return image;
}

float float_median(const std::vector<float>& samples)
{
    Image_Data_Float image;
    init_image_data_float(&image, uint32_t(samples.size()), 1, Pixel_Type::Y);
    std::copy(samples.begin(), samples.end(), image.samples);
    const float median = get_image_data_float_median(&image);
    free_image_data_float(&image);
    return median;
}

// The median is the element at index n / 2 of the sorted samples, never an average: {4, 1, 3, 2}
// sorts to 1, 2, 3, 4 and index 2 holds 3.
TEST(FloatMedian, UpperMiddleOfSortedSamples)
{
    EXPECT_EQ(float_median({3, 1, 2}), 2.0f);
    EXPECT_EQ(float_median({4, 1, 3, 2}), 3.0f);
    EXPECT_EQ(float_median({-5}), -5.0f);
    EXPECT_EQ(float_median({0.5f, 0.5f, 0.1f, 0.9f, 0.5f, 0.2f}), 0.5f);

    // All channels together: a 2 x 1 RGB image holds six samples.
    Image_Data_Float rgb;
    init_image_data_float(&rgb, 2, 1, Pixel_Type::RGB);
    const float samples[] = {6, 5, 4, 3, 2, 1};
    std::copy(samples, samples + 6, rgb.samples);
    EXPECT_EQ(get_image_data_float_median(&rgb), 4.0f);
    free_image_data_float(&rgb);
}

// Not-a-number counts as a sample: {2, nan, 7, nan, 1} ranks as 1, 2, 7, nan, nan, so index 2
// gives 7. The ranking must be explicit, since a plain < on such values is not the consistent
// order that standard sorting requires.
TEST(FloatMedian, EmptyAndNotANumber)
{
    EXPECT_TRUE(std::isnan(float_median({})));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Not-a-number ranks above every number.
    EXPECT_EQ(float_median({nan, 1, 2}), 2.0f);
    EXPECT_EQ(float_median({2, nan, 7, nan, 1}), 7.0f);
    EXPECT_TRUE(std::isnan(float_median({nan, 5, nan})));
    EXPECT_EQ(float_median({-std::numeric_limits<float>::infinity(), nan, 3}), 3.0f);
}

TEST(Histogram, CountsGreySamples)
{
    Image_Data_8b image = grey_image({0, 7, 7, 255, 7, 0});
    uint32_t histogram[256];
    // Filled with junk so that the exact counts below prove the bins are cleared before counting
    // starts.
    std::fill(histogram, histogram + 256, 1234u);
    get_histogramme_8b(&image, histogram);
    for (int v = 0; v < 256; ++v) {
        const uint32_t expected = v == 0 ? 2 : v == 7 ? 3 : v == 255 ? 1 : 0;
        ASSERT_EQ(histogram[v], expected) << v;
    }
    free_image_data_8b(&image);

    Image_Data_8b rgb;
    init_image_data_8b(&rgb, 1, 1, Pixel_Type::RGB);
    // Junk again, this time to show that the refusal comes before the bins are cleared.
    std::fill(histogram, histogram + 256, 1234u);
    EXPECT_EQ(thrown_text([&] { get_histogramme_8b(&rgb, histogram); }), "histogram support only 1 channel 8b");
    EXPECT_EQ(histogram[0], 1234u);
    free_image_data_8b(&rgb);
}

// Follows the same upper-middle rule as the float median. For {10, 10, 20, 20} the running count
// at 10 is 2, which is not more than half of 4, so the answer is 20.
TEST(HistogramMedian, Table)
{
    struct Case {
        std::vector<uint8_t> samples;
        int32_t median;
    };
    const Case cases[] = {
        {{10, 10, 20, 20}, 20}, {{10, 20, 30}, 20}, {{0}, 0}, {{255, 255, 3}, 255}, {{9, 1, 200, 4, 4, 4, 250}, 4},
    };
    for (const Case& c : cases) {
        uint32_t histogram[256] = {};
        for (uint8_t v : c.samples)
            ++histogram[v];
        EXPECT_EQ(get_median_value_histogramme_8b(histogram, c.samples.size()), c.median);
    }
}

TEST(HistogramMedian, NoMedianPrintsAndGivesZero)
{
    const std::string line =
        "ERREUR : get_median_value_histogramme_8b. impossible de trouver la valeur median de l'histogramme\n";
    uint32_t empty[256] = {};
    int32_t median = -1;
    EXPECT_EQ(captured_stdout([&] { median = get_median_value_histogramme_8b(empty, 0); }), line);
    EXPECT_EQ(median, 0);
    uint32_t two[256] = {};
    // The histogram holds 2 samples but 4 are claimed; the running count never passes half of 4,
    // so no value qualifies. Starting median at -1 proves that the 0 was really returned.
    two[40] = 2;
    median = -1;
    EXPECT_EQ(captured_stdout([&] { median = get_median_value_histogramme_8b(two, 4); }), line);
    EXPECT_EQ(median, 0);
}

TEST(ChannelMedian, ReadsOnlyTheChosenChannel)
{
    Image_Data_8b bgr;
    init_image_data_8b(&bgr, 5, 1, Pixel_Type::BGR);
    // Unsorted greens between constant 0 and 255 neighbours: a wrong offset or stride would bring
    // in those extremes and move the result away from 30.
    const uint8_t greens[] = {50, 10, 40, 20, 30};
    for (uint32_t x = 0; x < 5; ++x) {
        bgr.samples[x * 3 + 0] = 0;
        bgr.samples[x * 3 + 1] = greens[x];
        bgr.samples[x * 3 + 2] = 255;
    }
    EXPECT_EQ(get_median_value_channel_8b(&bgr, 1), 30);
    EXPECT_EQ(get_median_value_channel_8b(&bgr, 0), 0);
    EXPECT_EQ(get_median_value_channel_8b(&bgr, 2), 255);
    EXPECT_EQ(thrown_text([&] { get_median_value_channel_8b(&bgr, 3); }), "Invalid channel number");
    // The pixel type is not examined.
    bgr.pixel_type = Pixel_Type::Unknown;
    EXPECT_EQ(get_median_value_channel_8b(&bgr, 1), 30);
    free_image_data_8b(&bgr);
}

// The expected numbers are those of the common CRC-32 used by zip and PNG, for which "123456789"
// is the customary check text and no data gives 0.
TEST(Crc32, CheckValues)
{
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {"a", 0xE8B7BE43u},
        {"", 0u},
    };
    for (const Case& c : cases) {
        const size_t n = std::strlen(c.text);
        Image_Data_8b image = grey_image(std::vector<uint8_t>(c.text, c.text + n));
        EXPECT_EQ(get_image_data_8b_crc32(&image), c.crc) << c.text;
        free_image_data_8b(&image);
    }
    // Channels are part of the memory order: nine samples as a 3 x 1 RGB image.
    Image_Data_8b rgb;
    init_image_data_8b(&rgb, 3, 1, Pixel_Type::RGB);
    std::memcpy(rgb.samples, "123456789", 9);
    EXPECT_EQ(get_image_data_8b_crc32(&rgb), 0xCBF43926u);
    free_image_data_8b(&rgb);
}

}  // namespace
