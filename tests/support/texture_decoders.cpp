/*
 * Decodes block-compressed textures to RGBA in plain scalar code and measures how far two images
 * differ. decode_texture walks the blocks row by row, hands each to the decoder of its format and
 * copies the 4 x 4 result into the image. The DXT5 decoder joins the single-channel and DXT1
 * decoders, and the YCoCg decoder converts what the DXT5 decoder returns.
 */
#include "texture_decoders.h"

#include <cmath>
#include <cstring>

namespace {

// Bytes are joined low byte first, whatever the host's byte order: 0x34, 0x12 gives 0x1234.
uint32_t load16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t load32(const uint8_t* p) { return load16(p) | load16(p + 2) << 16; }

// The top bits are repeated in the low ones so that the full range is reached: red 31 gives 248 |
// 7 = 255, and red 16 gives 128 | 4 = 132.
void unpack_565(uint32_t c, int rgb[3]) {
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// Rounds to the nearest byte and clamps, since the colour conversion can leave the range 0 to 1.
uint8_t to_byte(double x) {
    const double v = std::floor(x * 255.0 + 0.5);
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

void decode_dxt1_block(const uint8_t block[8], uint8_t rgba[64], bool four_colour) {
    const uint32_t c0 = load16(block), c1 = load16(block + 2), bits = load32(block + 4);
    int p[4][4];
    unpack_565(c0, p[0]);
    unpack_565(c1, p[1]);
    p[0][3] = p[1][3] = 255;
    // The order of the two endpoints selects the mode: c0 <= c1 means three colours plus
    // transparent black, unless the caller forces four.
    const bool four = four_colour || c0 > c1;
    for (int ch = 0; ch < 3; ++ch) {
        if (four) {
            // Integer division truncates: endpoints 255 and 0 give 170 and 85 here, and 127 for
            // the midpoint in the other mode.
            p[2][ch] = (2 * p[0][ch] + p[1][ch]) / 3;
            p[3][ch] = (p[0][ch] + 2 * p[1][ch]) / 3;
        } else {
            p[2][ch] = (p[0][ch] + p[1][ch]) / 2;
            p[3][ch] = 0;
        }
    }
    p[2][3] = 255;
    p[3][3] = four ? 255 : 0;
    for (int i = 0; i < 16; ++i) {
        // Two bits per pixel, lowest first: pixel 5 takes bits 10 and 11.
        const int k = (bits >> (2 * i)) & 3;
        for (int ch = 0; ch < 4; ++ch) rgba[4 * i + ch] = uint8_t(p[k][ch]);
    }
}

void decode_single_channel_block(const uint8_t block[8], uint8_t values[16]) {
    const int e0 = block[0], e1 = block[1];
    int palette[8] = {e0, e1};
    // Endpoint order picks the palette here too. With 255 and 0, six steps lie between, from 1530
    // / 7 = 218 down to 36. With 0 and 255, four steps run from 51 to 204, and the last two
    // entries are fixed at 0 and 255.
    if (e0 > e1) {
        for (int k = 2; k < 8; ++k) palette[k] = ((8 - k) * e0 + (k - 1) * e1) / 7;
    } else {
        for (int k = 2; k < 6; ++k) palette[k] = ((6 - k) * e0 + (k - 1) * e1) / 5;
        palette[6] = 0;
        palette[7] = 255;
    }
    uint64_t bits = 0;
    // The 3-bit indices cross byte borders (pixel 5 uses bits 15 to 17), so the six bytes are
    // joined into one 48-bit number first.
    for (int k = 0; k < 6; ++k) bits |= uint64_t(block[2 + k]) << (8 * k);
    for (int i = 0; i < 16; ++i) values[i] = uint8_t(palette[(bits >> (3 * i)) & 7]);
}

void decode_dxt5_block(const uint8_t block[16], uint8_t rgba[64]) {
    uint8_t alpha[16];
    decode_single_channel_block(block, alpha);
    decode_dxt1_block(block + 8, rgba, true);
    // Must follow the colour decoding, which writes 255 into these alpha bytes.
    for (int i = 0; i < 16; ++i) rgba[4 * i + 3] = alpha[i];
}

void decode_ycocg_dxt5_block(const uint8_t block[16], uint8_t rgba[64]) {
    uint8_t coded[64];
    decode_dxt5_block(block, coded);
    // Byte 128 stands for zero chroma, so this offset makes a coded 128 cancel exactly.
    const double offset = 128.0 / 255.0;
    for (int i = 0; i < 16; ++i) {
        const double co_s = coded[4 * i + 0] / 255.0 - offset;
        const double cg_s = coded[4 * i + 1] / 255.0 - offset;
        // Equals byte / 8 + 1: 0 gives 1, 8 gives 2 and 24 gives 4. Chroma was stored multiplied
        // by this factor, hence the division below.
        const double scale = (coded[4 * i + 2] / 255.0) * (255.0 / 8.0) + 1.0;
        const double y = coded[4 * i + 3] / 255.0;
        const double co = co_s / scale, cg = cg_s / scale;
        rgba[4 * i + 0] = to_byte(y + co - cg);
        rgba[4 * i + 1] = to_byte(y + cg);
        rgba[4 * i + 2] = to_byte(y - co - cg);
        rgba[4 * i + 3] = 255;
    }
}

std::vector<uint8_t> decode_texture(Reference_Texture kind, const uint8_t* blocks, uint32_t width,
                                    uint32_t height) {
    // Rounds up, so a width of 5 takes two blocks.
    const uint32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
    const uint32_t block_bytes = kind == REFERENCE_DXT1 || kind == REFERENCE_RGTC1 ? 8 : 16;
    std::vector<uint8_t> image(size_t(width) * height * 4);
    uint8_t rgba[64];
    for (uint32_t by = 0; by < bh; ++by)
        for (uint32_t bx = 0; bx < bw; ++bx) {
            const uint8_t* b = blocks + (size_t(by) * bw + bx) * block_bytes;
            switch (kind) {
            case REFERENCE_DXT1: decode_dxt1_block(b, rgba); break;
            case REFERENCE_DXT5: decode_dxt5_block(b, rgba); break;
            case REFERENCE_YCOCG_DXT5: decode_ycocg_dxt5_block(b, rgba); break;
            case REFERENCE_RGTC1: {
                uint8_t v[16];
                decode_single_channel_block(b, v);
                for (int i = 0; i < 16; ++i) std::memset(rgba + 4 * i, v[i], 4);
                break;
            }
            }
            for (uint32_t r = 0; r < 4; ++r)
                for (uint32_t c = 0; c < 4; ++c) {
                    const uint32_t x = 4 * bx + c, y = 4 * by + r;
                    // Blocks on the right and bottom edges may reach past the image; their extra
                    // pixels are dropped.
                    if (x < width && y < height)
                        std::memcpy(&image[(size_t(y) * width + x) * 4], rgba + 4 * (4 * r + c), 4);
                }
        }
    return image;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t pixels, std::vector<int> channels) {
    double sum = 0;
    for (size_t i = 0; i < pixels; ++i)
        for (int c : channels) {
            const double d = double(a[4 * i + size_t(c)]) - double(b[4 * i + size_t(c)]);
            sum += d * d;
        }
    const double mse = sum / (double(pixels) * double(channels.size()));
    // Equal images would divide by zero, so they score a fixed 99 dB. A mean squared error of 1
    // gives about 48.1 dB.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::vector<uint8_t> bgra_to_rgba(const uint8_t* bgra, size_t pixels) {
    std::vector<uint8_t> out(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        out[4 * i + 0] = bgra[4 * i + 2];
        out[4 * i + 1] = bgra[4 * i + 1];
        out[4 * i + 2] = bgra[4 * i + 0];
        out[4 * i + 3] = bgra[4 * i + 3];
    }
    return out;
}
