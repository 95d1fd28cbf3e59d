// Statistics of the image records: medians, histogram, CRC-32.
#pragma once

#include <cstdint>

#include "image_data.h"

// Median of all samples, channels together: the element at index n / 2 of
// the sorted samples (the upper middle one for even n). Not-a-number samples
// sort after every number; an image without samples gives not-a-number.
float get_image_data_float_median(const Image_Data_Float* image);

// Counts every sample of a Y image into 256 bins; other types throw
// "histogram support only 1 channel 8b" before the histogram is touched.
void get_histogramme_8b(const Image_Data_8b* image, uint32_t histogram[256]);

// Median of one channel's width x height samples; a channel not below the
// channel count throws "Invalid channel number".
int32_t get_median_value_channel_8b(const Image_Data_8b* image, uint8_t channel);

// First bin at which the running sum exceeds count / 2. When none does it
// prints a line and returns 0.
int32_t get_median_value_histogramme_8b(const uint32_t histogram[256], uint64_t count);

// CRC-32 (IEEE 802.3 / zlib / PNG) of all samples in memory order.
uint32_t get_image_data_8b_crc32(const Image_Data_8b* image);
