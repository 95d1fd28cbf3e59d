/*
 * Rearranges a frame so that the 16 samples of a 4x4 block lie together, with one output plane per
 * channel. Set-up records the format, cuts the height into row bands and installs one splitting
 * kernel for an accepted combination. A frame call turns a bottom-up source into a top-down walk,
 * then runs the bands directly or through dispatch, and each band calls the kernel once per block
 * row. The bands share a read-only splitter and write to separate output ranges.
 */
#include "planar_splitter.h"

#include <cstdio>
#include <cstring>

#include "dispatch/dispatch.h"
#include "processor_count.h"

namespace {

// A request of 0 means automatic: the available processor count, then the physical count if that
// is 0, then 1, so the bands are never computed for 0 threads.
uint32_t thread_count(uint32_t threads) {
    if (threads) return threads;
    uint32_t t = available_processor_count();
    if (t == 0) t = physical_processor_count();
    return t == 0 ? 1 : t;
}

// Bytes of one block in one output plane.
uint8_t block_plane_bytes(uint32_t pixel_format) {
    if ((pixel_format >= 4 && pixel_format <= 6) || (pixel_format >= 12 && pixel_format <= 15)) return 32;
    if (pixel_format == 7) return 64;
    return 16;
}

// A null plane stays null, because adding a nonzero offset to a null pointer is undefined and a
// three-channel split has no use for a fourth output.
const uint8_t* offset(const uint8_t* p, int64_t bytes) { return p ? p + bytes : nullptr; }
uint8_t* offset(uint8_t* p, int64_t bytes) { return p ? p + bytes : nullptr; }

void copy_sample(uint8_t* out, const uint8_t* in, uint32_t size) { std::memcpy(out, in, size); }

// Sample positions of the packed layouts: byte offsets within a pixel of
// planes 0, 1, 2 and alpha, and the pixel and sample sizes.
struct Split_Layout {
    uint32_t pixel, sample, offset[4];
};

bool split_layout(uint32_t pixel_format, Split_Layout& l) {
    // Offsets are listed in output order, not memory order: for format 1, {2, 1, 0, 3} sends byte
    // 2 of a pixel to plane 0 and byte 0 to plane 2. An unlisted format leaves l unwritten, so
    // test the result before reading it.
    switch (pixel_format) {
    case 0: l = {4, 1, {1, 2, 3, 0}}; return true;
    case 1: l = {4, 1, {2, 1, 0, 3}}; return true;
    case 3: l = {4, 1, {0, 1, 2, 3}}; return true;
    case 4: l = {8, 2, {2, 4, 6, 0}}; return true;
    case 6: l = {8, 2, {0, 2, 4, 6}}; return true;
    default: return false;
    }
}

}  // namespace

int32_t init_planar_splitter(Planar_Splitter* splitter, uint16_t width, uint16_t height, uint32_t codec,
                             uint32_t pixel_format, uint32_t pad_mode, uint32_t threads) {
    Planar_Splitter& s = *splitter;
    s.codec = codec;
    s.pixel_format = pixel_format;
    s.width = width;
    s.height = height;
    s.pad_mode = pad_mode;
    compute_row_bands(height, thread_count(threads), 8, &s.band_count, s.band_first_row, s.band_row_count);
    const bool whole_blocks = (width & 3) == 0 && (height & 3) == 0;
    // The kernels read full 4x4 blocks and do no edge padding, so both dimensions must be
    // multiples of 4: 64x32 passes, 66x32 is refused.
    if (codec == DXTENC_YCOCG_DXT5_ALPHA && whole_blocks && pixel_format == PIX_FMT_BGRA8) {
        s.slots[SLOT_SPLIT_RGBA] = reinterpret_cast<Kernel_Entry>(split_bgra_block_row_rgba);
        return 0;
    }
    if (codec == DXTENC_YCOCG_DXT5 && whole_blocks &&
        (pixel_format == PIX_FMT_BGRA8 || pixel_format == PIX_FMT_BGRA8_BOTTOM_UP)) {
        s.slots[SLOT_SPLIT_RGB] = reinterpret_cast<Kernel_Entry>(split_bgra_block_row_rgb);
        return 0;
    }
    // No slot is filled on this path, and the band loop calls its slot without a test, so a
    // refused splitter must not be used to split.
    return 1;
}

void planar_split_band(const Planar_Splitter* splitter, uint8_t* const outputs[4],
                       const uint8_t* const planes[4], const int64_t strides[4], uint16_t rows,
                       uint8_t block_bytes, uint32_t first_row, uint32_t output_offset) {
    const Planar_Splitter& s = *splitter;
    const uint32_t block_rows = rows >> 2;
    if (block_rows == 0) return;
    const uint64_t blocks = s.width >> 2;
    const uint32_t planes_out = s.codec == DXTENC_YCOCG_DXT5_ALPHA ? 4 : 3;
    uint8_t* out[4];
    for (int p = 0; p < 4; ++p) out[p] = offset(outputs[p], output_offset);
    for (uint32_t b = 0; b < block_rows; ++b) {
        const uint8_t* src[4];
        // Rows count from the top of the image, and the signed 64-bit product keeps a negated
        // stride correct. With first_row 16 and b 2, the source starts at row 24.
        for (int p = 0; p < 4; ++p) src[p] = offset(planes[p], strides[p] * int64_t(first_row + 4 * b));
        if (s.codec == DXTENC_YCOCG_DXT5_ALPHA) {
            // Formats up to 9 are read from plane 0 alone; higher ones pass all four sources. The
            // cast must name the exact type of the installed function, as a call through another
            // type is undefined.
            if (s.pixel_format <= 9)
                reinterpret_cast<Split_RGBA_Fn>(s.slots[SLOT_SPLIT_RGBA])(blocks, strides[0], src[0], out[0], out[1],
                                                                          out[2], out[3]);
            else
                reinterpret_cast<Split_Planar_RGBA_Fn>(s.slots[SLOT_SPLIT_RGBA_PLANAR])(blocks, strides, src, out[0],
                                                                                        out[1], out[2], out[3]);
        } else if (s.codec == DXTENC_YCOCG_DXT5) {
            if (s.pixel_format <= 9)
                reinterpret_cast<Split_RGB_Fn>(s.slots[SLOT_SPLIT_RGB])(blocks, strides[0], src[0], out[0], out[1],
                                                                        out[2]);
            else
                reinterpret_cast<Split_Planar_RGB_Fn>(s.slots[SLOT_SPLIT_RGB_PLANAR])(blocks, strides, src, out[0],
                                                                                      out[1], out[2]);
        }
        // The kernels take their pointers by value, so the outputs advance here. At width 64 with
        // 16-byte blocks, a plane moves on by 16 * 16 = 256 bytes per block row.
        for (uint32_t p = 0; p < planes_out; ++p) out[p] = offset(out[p], int64_t(block_bytes) * int64_t(blocks));
    }
}

void planar_split_frame(const Planar_Splitter* splitter, uint8_t* const outputs[4],
                        const uint8_t* const planes_in[4], const int64_t strides_in[4]) {
    const Planar_Splitter& s = *splitter;
    if (s.height == 0 || s.band_count == 0) return;
    const uint8_t block_bytes = block_plane_bytes(s.pixel_format);
    const uint8_t* planes[4];
    int64_t strides[4];
    for (int p = 0; p < 4; ++p) {
        planes[p] = planes_in[p];
        strides[p] = strides_in[p];
    }
    if (s.pixel_format == PIX_FMT_BGRA8_BOTTOM_UP) {
        // Move to the last stored row before negating the stride, since the move needs the
        // positive value. Height 8 and stride 256 give an offset of 1792 and a stride of -256.
        // Only the local copies change, not the caller's arrays.
        planes[0] = offset(planes[0], int64_t(s.height - 1) * strides[0]);
        strides[0] = -strides[0];
    }
    if (s.band_count <= 1) {
        planar_split_band(&s, outputs, planes, strides, s.height, block_bytes, 0, 0);
        return;
    }
    // The task and the local arrays it points to live on this stack frame, which is enough because
    // dispatch_apply returns only after every band has finished.
    const Planar_Split_Task task = {&s, outputs, planes, strides, block_bytes,
                                    get_horizontal_block_count(s.width, s.pad_mode)};
    dispatch_apply(s.band_count, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0),
                   [&task](size_t i) { planar_split_band_task(&task, i); });
}

void planar_split_band_task(const Planar_Split_Task* task, size_t band) {
    const Planar_Splitter& s = *task->splitter;
    const uint32_t first_row = s.band_first_row[band];
    // The output offset follows from the first row alone, so bands need no shared cursor or lock.
    // Row 256 with 16-byte blocks, 16 to a row, gives 64 * 16 * 16 = 16384. The first row must be
    // a multiple of 4, or the shift rounds it down into the previous band's output.
    planar_split_band(&s, task->outputs, task->planes, task->strides, s.band_row_count[band], task->block_bytes,
                      first_row, (first_row >> 2) * task->block_bytes * task->blocks_per_row);
}

void split_bgra_block_row_rgb(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r, uint8_t* g,
                              uint8_t* b) {
    for (uint64_t k = 0; k < blocks; ++k)
        for (int row = 0; row < 4; ++row) {
            const uint8_t* px = source + row * stride + 16 * k;
            for (int c = 0; c < 4; ++c) {
                // The output position counts blocks, then rows, then columns: block 2, row 1,
                // column 3 gives 32 + 4 + 3 = 39, read from source column 11 of that row.
                const uint64_t e = 16 * k + 4 * uint64_t(row) + uint64_t(c);
                r[e] = px[4 * c + 2];
                g[e] = px[4 * c + 1];
                b[e] = px[4 * c + 0];
            }
        }
}

void split_bgra_block_row_rgba(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* r, uint8_t* g,
                               uint8_t* b, uint8_t* a) {
    split_block_row_to_planes(blocks, stride, source, r, g, b, a, PIX_FMT_BGRA8, 1);
}

void split_block_row_to_planes(uint64_t blocks, int64_t stride, const uint8_t* source, uint8_t* plane0,
                               uint8_t* plane1, uint8_t* plane2, uint8_t* alpha, uint32_t pixel_format,
                               uint8_t with_alpha) {
    if (blocks == 0) return;
    Split_Layout l;
    if (!split_layout(pixel_format, l)) {
        std::printf("Pix FMt not supported");
        return;
    }
    uint8_t* const out[4] = {plane0, plane1, plane2, alpha};
    const uint32_t channels = with_alpha ? 4 : 3;
    for (uint64_t k = 0; k < blocks; ++k)
        for (int row = 0; row < 4; ++row) {
            const uint8_t* px = source + row * stride + 4 * l.pixel * k;
            for (int c = 0; c < 4; ++c) {
                const uint64_t e = 16 * k + 4 * uint64_t(row) + uint64_t(c);
                for (uint32_t p = 0; p < channels; ++p)
                    copy_sample(out[p] + e * l.sample, px + l.pixel * c + l.offset[p], l.sample);
            }
        }
}

void split_planar_block_row_to_planes(uint64_t blocks, const int64_t strides[4], const uint8_t* const sources[4],
                                      uint8_t* plane0, uint8_t* plane1, uint8_t* plane2, uint8_t* alpha,
                                      uint32_t pixel_format, uint8_t with_alpha) {
    if (blocks == 0) return;
    if (pixel_format != PIX_FMT_PLANAR8_ALPHA && pixel_format != PIX_FMT_PLANAR16_ALPHA) {
        std::printf("Pix FMt not supported");
        return;
    }
    const uint32_t sample = pixel_format == PIX_FMT_PLANAR8_ALPHA ? 1 : 2;
    uint8_t* const out[4] = {plane0, plane1, plane2, alpha};
    const uint32_t channels = with_alpha ? 4 : 3;
    for (uint32_t p = 0; p < channels; ++p)
        for (uint64_t k = 0; k < blocks; ++k)
            for (int row = 0; row < 4; ++row)
                for (int c = 0; c < 4; ++c) {
                    const uint64_t e = 16 * k + 4 * uint64_t(row) + uint64_t(c);
                    // For 16-bit samples, block 2, row 1, column 3 is read at byte 2 * 11 = 22 of
                    // its row and written at byte 2 * 39 = 78.
                    copy_sample(out[p] + e * sample, sources[p] + row * strides[p] + sample * (4 * k + uint64_t(c)),
                                sample);
                }
}

template <uint32_t Slot>
void report_unsupported_split_format(uint64_t blocks) {
    static_assert(Slot >= SLOT_SPLIT_RGB && Slot <= SLOT_SPLIT_RGBA_PLANAR);
    if (blocks) std::printf("Pix FMt not supported");
}

// The header declares these as extern templates, so units that include it link to the four
// instances emitted here.
template void report_unsupported_split_format<SLOT_SPLIT_RGB>(uint64_t);
template void report_unsupported_split_format<SLOT_SPLIT_RGB_PLANAR>(uint64_t);
template void report_unsupported_split_format<SLOT_SPLIT_RGBA>(uint64_t);
template void report_unsupported_split_format<SLOT_SPLIT_RGBA_PLANAR>(uint64_t);
