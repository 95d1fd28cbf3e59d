/*
 * Reduces an image's samples to one figure or to bin counts, without changing the image. The float
 * median partially orders a copy of the samples, while the 8-bit channel median counts into 256
 * bins and lets the histogram median walk them. The checksum runs bytes through a table computed
 * at compile time.
 */
#include "image_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <vector>

namespace {

// Reflected CRC-32 table of the polynomial 0xEDB88320.
constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        // One step per bit of the index: a set low bit shifts out and folds the polynomial in.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();

}  // namespace

float get_image_data_float_median(const Image_Data_Float* image)
{
    const uint32_t count = get_image_data_float_sample_count(image);
    if (count == 0)
        return std::numeric_limits<float>::quiet_NaN();
    // Selection reorders its range, so it works on a copy.
    std::vector<float> sorted(image->samples, image->samples + count);
    // A strict weak order even with not-a-number samples: they rank above
    // every number and equal to each other.
    const auto less = [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); };
    // The count is at least 1 here, so this position is inside the vector and can be dereferenced.
    const auto middle = sorted.begin() + count / 2;
    std::nth_element(sorted.begin(), middle, sorted.end(), less);
    return *middle;
}

void get_histogramme_8b(const Image_Data_8b* image, uint32_t histogram[256])
{
    if (image->pixel_type != Pixel_Type::Y)
        throw "histogram support only 1 channel 8b";
    std::fill(histogram, histogram + 256, 0u);
    const uint32_t count = get_image_data_8b_sample_count(image);
    for (uint32_t i = 0; i < count; ++i)
        ++histogram[image->samples[i]];
}

int32_t get_median_value_channel_8b(const Image_Data_8b* image, uint8_t channel)
{
    if (channel >= image->channels)
        throw "Invalid channel number";
    // Widened before multiplying, so the product cannot wrap at 32 bits.
    const uint64_t pixels = uint64_t(image->width) * image->height;
    uint32_t histogram[256] = {};
    for (uint64_t k = 0; k < pixels; ++k)
        ++histogram[image->samples[k * image->channels + channel]];
    return get_median_value_histogramme_8b(histogram, pixels);
}

int32_t get_median_value_histogramme_8b(const uint32_t histogram[256], uint64_t count)
{
    const uint64_t half = count / 2;
    uint64_t sum = 0;
    for (int32_t bin = 0; bin < 256; ++bin) {
        sum += histogram[bin];
        // The strict comparison picks the upper middle: for 10, 10, 20, 30 half is 2, bin 10
        // reaches only 2, and bin 20 reaches 3 and is returned.
        if (sum > half)
            return bin;
    }
    std::cout << "ERREUR : get_median_value_histogramme_8b. impossible de trouver la valeur median de l'histogramme"
              << std::endl;
    return 0;
}

uint32_t get_image_data_8b_crc32(const Image_Data_8b* image)
{
    const uint32_t count = get_image_data_8b_sample_count(image);
    // Starts at all ones and is inverted at the end, so an image without samples gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i)
        crc = crc32_table[(crc ^ image->samples[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}
