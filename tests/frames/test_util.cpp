/*
 * Fills a buffer with consecutive photograph bytes, wrapping round to the beginning when they run
 * out.
 */
#include "test_util.h"

#include "test_images.h"

std::vector<uint8_t> image_bytes(size_t n, size_t start) {
    const std::vector<uint8_t>& source = test_image("astronaut").bgra;
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = source[(start + i) % source.size()];
    return v;
}
