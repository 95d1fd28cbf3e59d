// Raw BGRA frames cut from the test photographs, as the tests feed them to
// the host from files and pipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_images.h"

// The first n frames of the photographs' raw video at width x height.
inline std::vector<uint8_t> photo_frames(uint32_t width, uint32_t height, uint32_t n) {
    const Photo_Frames source(width, height);
    std::vector<uint8_t> out(source.frame_bytes() * n);
    for (uint32_t i = 0; i < n; ++i) source.frame(i, out.data() + i * source.frame_bytes());
    return out;
}
