// Reference decoders of the texture formats, written from the block formats
// alone (no encoder code), for round-trip and quality tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One DXT1 colour block to 16 RGBA pixels (pixel i = 4 * row + column).
// four_colour forces the four-colour palette, as in the colour half of DXT5.
void decode_dxt1_block(const uint8_t block[8], uint8_t rgba[64], bool four_colour = false);
// One single-channel (RGTC1 / DXT5 alpha) block to 16 values.
void decode_single_channel_block(const uint8_t block[8], uint8_t values[16]);
// One DXT5 block: alpha half then a colour half with the four-colour palette.
void decode_dxt5_block(const uint8_t block[16], uint8_t rgba[64]);
// One scaled YCoCg-DXT5 block to 16 RGB pixels (alpha 255), as a player
// converts it: Co, Cg and the scale from the colour half, Y from the alpha half.
void decode_ycocg_dxt5_block(const uint8_t block[16], uint8_t rgba[64]);

enum Reference_Texture : uint32_t {
    REFERENCE_DXT1 = 0,
    REFERENCE_DXT5 = 1,
    REFERENCE_RGTC1 = 2,  // the value goes to R, G, B and A
    REFERENCE_YCOCG_DXT5 = 3,
};

// A whole texture of ceil(width/4) x ceil(height/4) blocks back to a
// width x height RGBA image, rows top-down.
std::vector<uint8_t> decode_texture(Reference_Texture kind, const uint8_t* blocks, uint32_t width,
                                    uint32_t height);

// Peak signal-to-noise ratio in dB between two images over the chosen channel
// offsets (e.g. {0, 1, 2} for RGB of RGBA images); both images have the same
// layout, 4 bytes per pixel.
double psnr(const uint8_t* a, const uint8_t* b, size_t pixels, std::vector<int> channels);

// BGRA source pixels as RGBA.
std::vector<uint8_t> bgra_to_rgba(const uint8_t* bgra, size_t pixels);
