/*
 * Completes 4x4 pixel blocks that the right or bottom edge of an image cuts short, so that a block
 * encoder can read 16 pixels from them. The work ends up in pad_plane, which copies the valid
 * rows, fills their tails and then builds the missing rows. The 4-byte formats 1 and 2 reach it
 * directly with a constant element size. Other layouts go through pad_partial_block, where
 * pad_layout describes the format and pad_layout_planes then treats its planes one after another.
 * No state survives a call.
 */
#include "edge_padding.h"

#include <cstdio>
#include <cstring>

namespace {

// Stands for every fill mode above 2: the row tails get the zero fill and
// the missing rows repeat the row above.
constexpr uint32_t PAD_FILL_ABOVE_2 = 3;

// One plane: the valid rows copied and completed, then the missing rows.
// Inlined with a constant element size into the slot 0 padders, so that
// their per-block call decides nothing.
template <uint32_t Fill>
inline void pad_plane(uint8_t* plane, const uint8_t* source_plane, int64_t step, uint32_t w, uint32_t h,
                      uint32_t e, const uint8_t* black) {
    // The padded plane is dense, four elements per row: 16 bytes for a 4-byte pixel, which is the
    // row stride dxt_encode_band hands to the block encoder with a padded block.
    const uint32_t row_bytes = 4 * e;
    // Both w and h must be at most 4, or the copies run past the 4x4 plane. Replication also needs
    // w of at least 1, because it reads element w - 1 of the source row.
    for (uint32_t r = 0; r < h; ++r) {
        uint8_t* row = plane + r * row_bytes;
        // The step may be negative: a bottom-up image then walks back through memory while r still
        // counts rows from the top of the block.
        const uint8_t* source = source_plane + int64_t(r) * step;
        std::memcpy(row, source, w * e);
        // With w = 2 and e = 4, bytes 0 to 7 come from the source, and replication writes source
        // bytes 4 to 7 again at columns 2 and 3.
        for (uint32_t c = w; c < 4; ++c) {
            if constexpr (Fill == PAD_FILL_REPLICATE) std::memcpy(row + c * e, source + (w - 1) * e, e);
            else if constexpr (Fill == PAD_FILL_BLACK) std::memcpy(row + c * e, black, e);
            else std::memset(row + c * e, 0, e);
        }
    }
    // Runs after the valid rows are complete, since the copying modes read the row above. With h =
    // 2, row 2 copies row 1 and row 3 copies row 2.
    for (uint32_t r = h; r < 4; ++r) {
        uint8_t* row = plane + r * row_bytes;
        if constexpr (Fill == PAD_FILL_BLACK) {
            for (uint32_t c = 0; c < 4; ++c) std::memcpy(row + c * e, black, e);
        } else if constexpr (Fill == PAD_FILL_ZERO) {
            std::memset(row, 0, row_bytes);
        } else {
            // Copies from the destination, not the source, so the row's filled tail comes along
            // and the corner needs no case of its own. It needs h of at least 1, or the first copy
            // would start before the plane.
            std::memcpy(row, row - row_bytes, row_bytes);
        }
    }
}

// Slot 0 padder of 4-byte pixels.
template <Pad_Fill Fill>
void pad_bgra_block(uint8_t* destination, const uint8_t* const planes[4], const int64_t strides[4],
                    uint32_t valid_width, uint32_t valid_height) {
    static constexpr uint8_t black[4] = {0, 0, 0, 0xFF};
    // Only the low 16 bits of the valid sizes count. The division truncates toward zero for both
    // signs, so a stride of 4099 steps by 4096 and -4099 by -4096.
    pad_plane<Fill>(destination, planes[0], strides[0] / 4 * 4, valid_width & 0xFFFF, valid_height & 0xFFFF, 4,
                    black);
}

// How pad_partial_block sees one layout.
struct Pad_Layout {
    uint32_t planes;        // 1 for the packed formats
    uint32_t element;       // bytes per element (pixel, or sample of a plane)
    uint32_t plane_offset;  // bytes between padded planes in the destination
    int64_t step_multiple;  // the source row step is the stride rounded toward zero to this
    uint8_t black[4][16];   // element of opaque black, per plane
};

// Describes a format for pad_layout_planes. For a format without a case it returns false and
// leaves the layout zeroed.
bool pad_layout(uint32_t pixel_format, Pad_Layout& layout) {
    layout = {};
    switch (pixel_format) {
    case 1: case 2: case 3:
        layout = {1, 4, 0, 4, {}};
        layout.black[0][3] = 0xFF;
        return true;
    case 4: case 5: case 6:
        layout = {1, 8, 0, 8, {}};
        // Opaque black is zero except for alpha, whose place depends on the format: bytes 0 and 1
        // in format 4, bytes 6 and 7 in format 6. Full scale in format 5 is 32768, or 0x8000,
        // whose little-endian bytes are 00 80, so only byte 1 is set.
        if (pixel_format == 4) layout.black[0][0] = layout.black[0][1] = 0xFF;
        if (pixel_format == 5) layout.black[0][1] = 0x80;
        if (pixel_format == 6) layout.black[0][6] = layout.black[0][7] = 0xFF;
        return true;
    case 7: {
        // The row step is rounded to 4 bytes, the size of one float, and not to the 16-byte pixel.
        // Black has 1.0 in the first float and zero in the other three.
        layout = {1, 16, 0, 4, {}};
        const float one = 1.0f;
        std::memcpy(layout.black[0], &one, 4);
        return true;
    }
    case 8: case 9:
        // Three bytes leave no room for alpha, so black is all zero; a multiple of 1 uses the
        // stride unchanged.
        layout = {1, 3, 0, 1, {}};
        return true;
    case 10: case 11:
        // Sixteen one-byte samples fill a padded plane, hence the offset of 16 between planes.
        // Only format 10 has a fourth plane, whose black is 255.
        layout = {pixel_format == 10 ? 4u : 3u, 1, 16, 1, {}};
        if (pixel_format == 10) layout.black[3][0] = 0xFF;
        return true;
    case 12: case 13: case 14: case 15:
        // Two-byte samples double the plane to 32 bytes. The fourth plane of format 14 gets 0xFFFF
        // as opaque.
        layout = {pixel_format == 14 ? 4u : 3u, 2, 32, 2, {}};
        if (pixel_format == 14) layout.black[3][0] = layout.black[3][1] = 0xFF;
        return true;
    default:
        return false;
    }
}

// Each plane of a layout on its own.
template <uint32_t Fill>
void pad_layout_planes(uint8_t* destination, const uint8_t* const planes[4], const int64_t strides[4], uint32_t w,
                       uint32_t h, const Pad_Layout& layout) {
    // Entries of planes and strides past the layout's plane count are never read, so a three-plane
    // format needs no fourth pointer.
    for (uint32_t p = 0; p < layout.planes; ++p)
        pad_plane<Fill>(destination + p * layout.plane_offset, planes[p],
                        strides[p] / layout.step_multiple * layout.step_multiple, w, h, layout.element,
                        layout.black[p]);
}

}  // namespace

// Every named padder is one instantiation.
#define ORVEL_EDGE_PADDER(NAME, ...)                                                              \
    void NAME(uint8_t* destination, const uint8_t* const planes[4], const int64_t strides[4],   \
              uint32_t valid_width, uint32_t valid_height) {                                    \
        __VA_ARGS__(destination, planes, strides, valid_width, valid_height);                   \
    }
ORVEL_EDGE_PADDER(pad_partial_block_replicate_pixfmt1, pad_bgra_block<PAD_FILL_REPLICATE>)
ORVEL_EDGE_PADDER(pad_partial_block_black_pixfmt1, pad_bgra_block<PAD_FILL_BLACK>)
ORVEL_EDGE_PADDER(pad_partial_block_zero_pixfmt1, pad_bgra_block<PAD_FILL_ZERO>)
ORVEL_EDGE_PADDER(pad_partial_block_replicate_pixfmt2, pad_bgra_block<PAD_FILL_REPLICATE>)
ORVEL_EDGE_PADDER(pad_partial_block_black_pixfmt2, pad_bgra_block<PAD_FILL_BLACK>)
ORVEL_EDGE_PADDER(pad_partial_block_zero_pixfmt2, pad_bgra_block<PAD_FILL_ZERO>)

void pad_partial_block(uint8_t* destination, const uint8_t* const planes[4],
                       const int64_t strides[4], uint32_t valid_width, uint32_t valid_height,
                       uint32_t pixel_format, uint32_t fill_mode) {
    Pad_Layout layout;
    if (!pad_layout(pixel_format, layout)) {
        // The black fill prints both messages, the other modes only the second one.
        if (fill_mode == PAD_FILL_BLACK)
            std::printf("ERROR : pad_partial_block : pix fmt non gerer 1 : %d\n", int(pixel_format));
        std::printf("ERROR : pad_partial_block : pix fmt non gerer 2 : %d\n", int(pixel_format));
        return;
    }
    const uint32_t w = valid_width & 0xFFFF, h = valid_height & 0xFFFF;
    // Turns the run-time mode into a template argument, so the loops of pad_plane carry no test of
    // the mode.
    switch (fill_mode) {
    case PAD_FILL_REPLICATE: pad_layout_planes<PAD_FILL_REPLICATE>(destination, planes, strides, w, h, layout); break;
    case PAD_FILL_BLACK: pad_layout_planes<PAD_FILL_BLACK>(destination, planes, strides, w, h, layout); break;
    case PAD_FILL_ZERO: pad_layout_planes<PAD_FILL_ZERO>(destination, planes, strides, w, h, layout); break;
    default: pad_layout_planes<PAD_FILL_ABOVE_2>(destination, planes, strides, w, h, layout); break;
    }
}

namespace {

// Fits pad_partial_block to the slot padder signature. The layout is still looked up on each call,
// unlike in pad_bgra_block.
template <uint32_t Format, Pad_Fill Fill>
void pad_fixed_layout(uint8_t* destination, const uint8_t* const planes[4], const int64_t strides[4],
                      uint32_t valid_width, uint32_t valid_height) {
    pad_partial_block(destination, planes, strides, valid_width, valid_height, Format, Fill);
}

}  // namespace

// The comma inside these template arguments splits them into two macro arguments, which is why the
// macro takes them as __VA_ARGS__.
ORVEL_EDGE_PADDER(pad_partial_block_replicate_pixfmt11, pad_fixed_layout<11, PAD_FILL_REPLICATE>)
ORVEL_EDGE_PADDER(pad_partial_block_black_pixfmt11, pad_fixed_layout<11, PAD_FILL_BLACK>)
ORVEL_EDGE_PADDER(pad_partial_block_zero_pixfmt11, pad_fixed_layout<11, PAD_FILL_ZERO>)
ORVEL_EDGE_PADDER(pad_partial_block_replicate_pixfmt15, pad_fixed_layout<15, PAD_FILL_REPLICATE>)
ORVEL_EDGE_PADDER(pad_partial_block_black_pixfmt15, pad_fixed_layout<15, PAD_FILL_BLACK>)
ORVEL_EDGE_PADDER(pad_partial_block_zero_pixfmt15, pad_fixed_layout<15, PAD_FILL_ZERO>)

#undef ORVEL_EDGE_PADDER
