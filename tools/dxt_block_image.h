// A block-compressed image of 8 bytes per 4x4 block (DXT1, RGTC1) and block
// counting helpers. A bad size is thrown as a plain character string.
#pragma once

#include <cstdint>

struct Resolution {
    uint32_t width = 0;
    uint32_t height = 0;
};

// Width and height are multiples of 4; data holds (width / 4) * (height / 4)
// * 8 bytes, owned by the record.
struct DXT_Block_Image {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* data = nullptr;
};

// Throws "Resolution non multiple de 4 non supporte pour le moment" before
// touching the record when a side is not a multiple of 4. The new bytes are
// not cleared. The previous array is not released: free it first.
void init_dxt_block_image(DXT_Block_Image* image, const Resolution& resolution);
uint64_t get_dxt_block_image_size(const DXT_Block_Image* image);
// Releases the data and clears the pointer, so releasing again is harmless.
void free_dxt_block_image(DXT_Block_Image* image);

uint32_t get_width_in_blocks(uint32_t width);
uint32_t get_height_in_blocks(uint32_t height);
uint64_t get_dxt16_block_image_size(uint32_t width, uint32_t height);
