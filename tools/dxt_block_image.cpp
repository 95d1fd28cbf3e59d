/*
 * Sizes, allocates and releases images stored as compressed 4x4 blocks, counting partial blocks as
 * whole ones.
 */
#include "dxt_block_image.h"

void init_dxt_block_image(DXT_Block_Image* image, const Resolution& resolution)
{
    if (resolution.width % 4 != 0 || resolution.height % 4 != 0)
        throw "Resolution non multiple de 4 non supporte pour le moment";
    image->width = resolution.width;
    image->height = resolution.height;
    // Cleared first, so that a failed allocation leaves nothing to release.
    image->data = nullptr;
    // Widened to 64 bits before multiplying: 1920 x 1080 gives 480 x 270 x 8 = 1036800 bytes.
    image->data = new uint8_t[uint64_t(resolution.width / 4) * (resolution.height / 4) * 8];
}

uint64_t get_dxt_block_image_size(const DXT_Block_Image* image)
{
    return uint64_t(get_width_in_blocks(image->width)) * get_height_in_blocks(image->height) * 8;
}

void free_dxt_block_image(DXT_Block_Image* image)
{
    delete[] image->data;
    image->data = nullptr;
}

uint32_t get_width_in_blocks(uint32_t width)
{
    // Dividing first and then adding 1 for a remainder cannot wrap, as width + 3 would near the
    // 32-bit limit; 1918 gives 479 + 1 = 480.
    return width / 4 + (width % 4 != 0 ? 1 : 0);
}

uint32_t get_height_in_blocks(uint32_t height)
{
    return height / 4 + (height % 4 != 0 ? 1 : 0);
}

uint64_t get_dxt16_block_image_size(uint32_t width, uint32_t height)
{
    return uint64_t(get_width_in_blocks(width)) * get_height_in_blocks(height) * 16;
}
