// Pictures of DXT1, DXT5 and RGTC1 textures, decoded without the code under
// test, to compare what textures hold before and after lossless modifications.
#pragma once

#include <cstdint>
#include <vector>

#include "texture_decoders.h"

namespace test_decoder {

enum class Kind { DXT1, DXT5, RGTC1 };

// RGBA pixels, rows top-down, of a texture of whole blocks (width and height
// in blocks), through the tests' shared reference decoders. RGTC1 gives its
// value in all four channels.
inline std::vector<uint8_t> decode_texture(const uint8_t* data, uint32_t blocks_x, uint32_t blocks_y, Kind kind)
{
    const Reference_Texture reference = kind == Kind::DXT1   ? REFERENCE_DXT1
                                        : kind == Kind::DXT5 ? REFERENCE_DXT5
                                                             : REFERENCE_RGTC1;
    return ::decode_texture(reference, data, blocks_x * 4, blocks_y * 4);
}

// RGBA pixels of a window of a decoded texture (window in blocks, texture of
// `blocks_x` x `blocks_y` blocks).
inline std::vector<uint8_t> decoded_window(const std::vector<uint8_t>& texture, uint32_t blocks_x, uint32_t blocks_y,
                                           Kind kind, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h)
{
    const std::vector<uint8_t> rgba = decode_texture(texture.data(), blocks_x, blocks_y, kind);
    std::vector<uint8_t> out;
    for (uint32_t y = y0 * 4; y < (y0 + h) * 4; ++y) {
        const auto row = rgba.begin() + (size_t(y) * blocks_x * 4 + x0 * 4) * 4;
        out.insert(out.end(), row, row + size_t(w) * 16);
    }
    return out;
}

// The colour bytes of RGBA pixels.
inline std::vector<uint8_t> rgb_of(const std::vector<uint8_t>& rgba)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < rgba.size(); i += 4)
        out.insert(out.end(), rgba.begin() + i, rgba.begin() + i + 3);
    return out;
}

}  // namespace test_decoder
