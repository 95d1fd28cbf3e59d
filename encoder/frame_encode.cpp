// The frame driver: row bands in parallel, blocks in raster order, partial
// edge blocks through the padder of slot 0.
#include <cstring>

#include "dispatch/dispatch.h"
#include "dxt_enc.h"

namespace {

// Indexed by codec. The 16 of codec 5 covers its first texture only; the 8 bytes per block of the
// second are passed separately.
constexpr uint8_t bytes_per_block_of_codec[7] = {8, 16, 8, 8, 16, 16, 16};

// Moves a plane pointer by bytes; a null plane stays null.
const uint8_t* offset_plane(const uint8_t* plane, int64_t bytes) {
    // Adding an offset to null would give a pointer that no longer tests as null.
    return plane ? plane + bytes : nullptr;
}

// Shared by all bands and only read by them. Its pointers lead to locals of dxt_encode_frame,
// which stay alive because dispatch_apply waits for the bands.
struct Band_Task {
    const DxtEnc* context;
    uint8_t* output;
    uint8_t* second_output;
    const uint8_t* const* planes;
    const int64_t* strides;
    uint32_t block_row_bytes;
    uint32_t second_block_row_bytes;
    uint16_t bytes_per_4_pixels;
    uint8_t bytes_per_block;
    uint8_t second_bytes_per_block;
};

void dxt_encode_band_task(const Band_Task& task, size_t i) {
    const DxtEnc& c = *task.context;
    // Bands start on multiples of 4 rows, so each one writes its own range of output. With 64
    // blocks of 8 bytes a block row takes 512 bytes, and a band starting at row 64 writes from 16
    // * 512 = 8192.
    const uint32_t first_row = c.band_first_row[i], rows = c.band_row_count[i];
    dxt_encode_band(&c, task.output, task.planes, task.strides, uint16_t(rows), task.bytes_per_4_pixels,
                    task.bytes_per_block, first_row, (first_row >> 2) * task.block_row_bytes, 0);
    if (task.second_output)
        dxt_encode_band(&c, task.second_output, task.planes, task.strides, uint16_t(rows),
                        task.bytes_per_4_pixels, task.second_bytes_per_block, first_row,
                        (first_row >> 2) * task.second_block_row_bytes, 1);
}

}  // namespace

void dxt_encode_band(const DxtEnc* context, uint8_t* output, const uint8_t* const planes[4],
                     const int64_t strides[4], uint16_t rows, uint16_t bytes_per_4_pixels,
                     uint8_t bytes_per_block, uint32_t first_row, uint32_t output_offset,
                     uint32_t second_texture) {
    const DxtEnc& c = *context;
    const Block_Encoder_Fn encode = slot_kernel<Block_Encoder_Fn>(
        c.slots, second_texture ? SLOT_SECOND_BLOCK_ENCODER : SLOT_BLOCK_ENCODER);
    const Edge_Padder_Fn pad = slot_kernel<Edge_Padder_Fn>(c.slots, SLOT_EDGE_PADDER);
    const Kernel_Record kernels = kernel_record(c.slots);
    const bool pad_partial = c.pad_mode != PAD_NONE;

    // A width of 10 gives two full blocks and a partial one of 2 pixels.
    const uint32_t full_blocks = c.width >> 2, partial_width = c.width & 3;
    const uint32_t block_rows = rows >> 2, partial_rows = rows & 3;

    // Room for four planes of 64 bytes, each four rows of 16. The encoder reads a padded block
    // through these pointers and strides just as it reads the frame.
    alignas(32) uint8_t padded[256];
    const uint8_t* const padded_planes[4] = {padded, padded + 64, padded + 128, padded + 192};
    static constexpr int64_t padded_strides[4] = {16, 16, 16, 16};

    uint8_t* out = output + output_offset;
    const uint8_t* current[4];
    // Starts again from the plane pointers, because next_block has moved current along the
    // previous block row.
    const auto start_row = [&](uint32_t row) {
        for (int p = 0; p < 4; ++p) current[p] = offset_plane(planes[p], strides[p] * int64_t(row));
    };
    const auto next_block = [&]() {
        for (int p = 0; p < 4; ++p) current[p] = offset_plane(current[p], bytes_per_4_pixels);
    };
    // Relies on current pointing at the partial block, and moves out but not current; the caller
    // advances when more blocks follow.
    const auto encode_padded = [&](uint32_t valid_width, uint32_t valid_height) {
        pad(padded, current, strides, valid_width, valid_height);
        encode(out, padded_planes, padded_strides, kernels);
        out += bytes_per_block;
    };

    for (uint32_t b = 0; b < block_rows; ++b) {
        start_row(first_row + 4 * b);
        for (uint32_t k = 0; k < full_blocks; ++k) {
            encode(out, current, strides, kernels);
            out += bytes_per_block;
            next_block();
        }
        // After the full blocks current already stands on the first leftover pixel. When partial
        // blocks are left out, out does not move either, which matches the rounded-down block
        // count.
        if (partial_width && pad_partial) encode_padded(partial_width, 4);
    }
    // Only the last band can have leftover rows, since the others consist of whole 4-row units.
    if (partial_rows && pad_partial) {
        start_row(first_row + 4 * block_rows);
        for (uint32_t k = 0; k < full_blocks; ++k) {
            encode_padded(4, partial_rows);
            next_block();
        }
        // The corner block is short in both directions; pad_partial was already tested above.
        if (partial_width) encode_padded(partial_width, partial_rows);
    }
}

void dxt_encode_frame(const DxtEnc* context, uint8_t* output, const uint8_t* const planes_in[4],
                      const int64_t strides_in[4]) {
    const DxtEnc& c = *context;
    if (c.height == 0 || c.band_count == 0) return;
    const uint32_t bw = get_horizontal_block_count(c.width, c.pad_mode);
    const uint32_t bh = get_vertical_block_count(c.height, c.pad_mode);
    const uint8_t bytes_per_block = bytes_per_block_of_codec[c.codec];
    // The second texture follows the first: 10x6 pixels with padding make 3x2 blocks, so it starts
    // at byte 96.
    uint8_t* second_output = c.codec == DXTENC_YCOCG_DXT5_ALPHA ? output + bh * bw * 16 : nullptr;

    const uint8_t* planes[4];
    int64_t strides[4];
    for (int p = 0; p < 4; ++p) {
        planes[p] = planes_in[p];
        strides[p] = strides_in[p];
    }
    const uint16_t bytes_per_4_pixels = get_bytes_per_4_pixels(c.pixel_format);
    // Rows stored bottom-up: start at the last row in memory and walk back,
    // so that row 0 is the top of the image for both layouts.
    if (c.pixel_format == PIX_FMT_BGRA8_BOTTOM_UP) {
        // The pointer must move before the stride changes sign. With 6 rows and a stride of 64 it
        // moves 320 bytes forward, and row 5 then lands at offset 0.
        planes[0] = offset_plane(planes[0], int64_t(c.height - 1) * strides[0]);
        strides[0] = -strides[0];
    }

    // A single band is encoded directly, because compute_row_bands leaves the band arrays
    // unwritten in that case.
    if (c.band_count <= 1) {
        dxt_encode_band(&c, output, planes, strides, c.height, bytes_per_4_pixels, bytes_per_block, 0, 0, 0);
        if (second_output)
            dxt_encode_band(&c, second_output, planes, strides, c.height, bytes_per_4_pixels, 8, 0, 0, 1);
        return;
    }
    const Band_Task task = {&c, output, second_output, planes, strides, bw * bytes_per_block, bw * 8u,
                            bytes_per_4_pixels, bytes_per_block, 8};
    // Blocks until every band has run, so capturing the local task by reference is valid.
    dispatch_apply(c.band_count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [&task](size_t i) { dxt_encode_band_task(task, i); });
}
