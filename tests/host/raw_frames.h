// Raw BGRA frames cut from the test photographs, as the tests feed them to
// the host from files and pipes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_images.h"

// n frames of width x height, rows top-down: photograph i % 3 tiled into the
// frame and its rows turned by 7 i, so that every frame differs.
inline std::vector<uint8_t> photo_frames(uint32_t width, uint32_t height, uint32_t n) {
    const std::vector<const Test_Image*> photos = test_photographs();
    const size_t line = size_t(width) * 4, frame = line * height;
    std::vector<uint8_t> out(frame * n);
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> tiled = tile_image(*photos[i % photos.size()], width, height);
        for (uint32_t y = 0; y < height; ++y)
            std::copy_n(tiled.begin() + ptrdiff_t(((y + 7 * i) % height) * line), line,
                        out.begin() + ptrdiff_t(i * frame + y * line));
    }
    return out;
}
