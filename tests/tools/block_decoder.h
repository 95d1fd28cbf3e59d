// A reference decoder of DXT1, DXT5 and RGTC1 blocks written for the tests,
// to compare the pictures that textures hold before and after lossless
// modifications without trusting the code under test.
#pragma once

#include <cstdint>
#include <vector>

namespace test_decoder {

enum class Kind { DXT1, DXT5, RGTC1 };

// The 16 values of an 8-byte alpha (or RGTC1) block, in pixel order.
inline void decode_alpha_block(const uint8_t* block, uint8_t out[16])
{
    const int a0 = block[0], a1 = block[1];
    int palette[8] = {a0, a1};
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i)
            palette[i + 1] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i <= 4; ++i)
            palette[i + 1] = ((5 - i) * a0 + i * a1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    uint64_t bits = 0;
    for (int i = 0; i < 6; ++i)
        bits |= uint64_t(block[2 + i]) << (8 * i);
    for (int p = 0; p < 16; ++p)
        out[p] = uint8_t(palette[(bits >> (3 * p)) & 7]);
}

// RGBA of the 16 pixels of an 8-byte colour block. In a DXT1 block the
// three-colour mode (first colour not above the second) gives transparent
// black at index 3; the colour half of a DXT5 block always has four colours.
inline void decode_colour_block(const uint8_t* block, uint8_t out[16][4], bool dxt5_half = false)
{
    const unsigned c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    const bool four_colours = dxt5_half || c0 > c1;
    int palette[4][4];
    const auto expand = [](unsigned c, int* rgba) {
        rgba[0] = ((c >> 11) & 31) * 255 / 31;
        rgba[1] = ((c >> 5) & 63) * 255 / 63;
        rgba[2] = (c & 31) * 255 / 31;
        rgba[3] = 255;
    };
    expand(c0, palette[0]);
    expand(c1, palette[1]);
    for (int k = 0; k < 3; ++k) {
        if (four_colours) {
            palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
            palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
        } else {
            palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
            palette[3][k] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = four_colours ? 255 : 0;
    const uint32_t bits = block[4] | block[5] << 8 | block[6] << 16 | uint32_t(block[7]) << 24;
    for (int p = 0; p < 16; ++p)
        for (int k = 0; k < 4; ++k)
            out[p][k] = uint8_t(palette[(bits >> (2 * p)) & 3][k]);
}

// RGBA pixels, rows top-down, of a texture of whole blocks (width and height
// in blocks). RGTC1 gives its value in all four channels.
inline std::vector<uint8_t> decode_texture(const uint8_t* data, uint32_t blocks_x, uint32_t blocks_y, Kind kind)
{
    const uint32_t width = blocks_x * 4;
    std::vector<uint8_t> rgba(size_t(width) * blocks_y * 4 * 4);
    const uint32_t block_bytes = kind == Kind::DXT5 ? 16 : 8;
    for (uint32_t by = 0; by < blocks_y; ++by)
        for (uint32_t bx = 0; bx < blocks_x; ++bx) {
            const uint8_t* block = data + (size_t(by) * blocks_x + bx) * block_bytes;
            uint8_t pixels[16][4];
            uint8_t alpha[16];
            if (kind == Kind::RGTC1) {
                decode_alpha_block(block, alpha);
                for (int p = 0; p < 16; ++p)
                    pixels[p][0] = pixels[p][1] = pixels[p][2] = pixels[p][3] = alpha[p];
            } else if (kind == Kind::DXT5) {
                decode_alpha_block(block, alpha);
                decode_colour_block(block + 8, pixels, true);
                for (int p = 0; p < 16; ++p)
                    pixels[p][3] = alpha[p];
            } else {
                decode_colour_block(block, pixels);
            }
            for (int p = 0; p < 16; ++p) {
                uint8_t* out = &rgba[((size_t(by) * 4 + p / 4) * width + bx * 4 + p % 4) * 4];
                for (int k = 0; k < 4; ++k)
                    out[k] = pixels[p][k];
            }
        }
    return rgba;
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
