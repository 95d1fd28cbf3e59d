/*
 * Takes a slot through its life: created, opened, optionally committed, then loaded, run and read
 * once per frame, and finally freed. An unthreaded slot encodes its textures during the load,
 * straight from the caller's pixels, while a threaded one only keeps the input and encodes it in
 * the run. Either way the texture encoder fills one texture buffer, and the Hap step reads it
 * through the views texture_1 and texture_2. The context index stored by a load selects the
 * encoder context for that frame, so a slot must not be loaded again before its run has ended.
 */
#include "frame_encoder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

// Frame-sized buffers are streamed through whole for every frame: on large
// pages the copy and the encoder's reads take far fewer translation misses
// (a quarter faster copies here). Only advice; ignored where unsupported.
static void advise_large_pages(uint8_t* buffer, uint64_t size) {
    // sysconf returns -1 on failure; the lower bound of 1 keeps the divisions below valid.
    static const uintptr_t page = uintptr_t(std::max(1L, sysconf(_SC_PAGESIZE)));
    // Rounds the start up and the end down, so that only whole pages inside the buffer are advised
    // and its neighbours are left alone. With 4096-byte pages, a buffer at 4100 of 10000 bytes
    // gives 8192 to 12288, a single page.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) / page * page;
#ifdef MADV_HUGEPAGE
    // A buffer that contains no whole page gives end <= begin and is skipped; the unsigned
    // difference would otherwise wrap to a huge length.
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)begin, (void)end;
#endif
}

// One write per page is enough for the system to provide it.
static void touch_pages(uint8_t* buffer, uint64_t size) {
    static const uint64_t page = uint64_t(std::max(1L, sysconf(_SC_PAGESIZE)));
    // volatile keeps the compiler from dropping writes that nobody reads. They put zeros into the
    // buffer, so this may only run before it holds anything of value.
    for (uint64_t at = 0; at < size; at += page) static_cast<volatile uint8_t*>(buffer)[at] = 0;
}

// Makes the input copy hold size bytes, growing it only for a larger frame.
static int32_t reserve_input_copy(Frame_Encoder* slot, uint32_t size) {
    // For a copying slot, plane_sizes[0] is the capacity of planes[0], not the size of the latest
    // frame.
    if (slot->planes[0] && size <= slot->plane_sizes[0]) return 0;
    if (aligned_buffer_alloc(&slot->planes[0], slot->plane_sizes[0], size) != 0) {
        // Forgetting the old capacity sends the next call back to the allocation instead of
        // letting it rely on a buffer that may be gone.
        slot->plane_sizes[0] = 0;
        return 1;
    }
    // Given before the first write, so that the system can already use large pages when it first
    // provides the memory.
    advise_large_pages(slot->planes[0], size);
    slot->plane_sizes[0] = size;
    return 0;
}

uint32_t frame_encoder_dxt_codec(uint32_t hap_codec, uint16_t bits_per_pixel) {
    switch (hap_codec) {
    case HAP_Codec_HAP: return DXTENC_DXT1;
    case HAP_Codec_HAPA: return DXTENC_DXT5;
    case HAP_Codec_HAPQ: return DXTENC_YCOCG_DXT5;
    case HAP_Codec_HAPQA: return DXTENC_YCOCG_DXT5_ALPHA;
    case HAP_Codec_HAPAlphaOnly:
        // 24 and 48 bits per pixel count as input without alpha, the same test as opaque_input in
        // open_context, so the single channel is taken from luma instead.
        return bits_per_pixel == 24 || bits_per_pixel == 48 ? DXTENC_RGTC1_FROM_LUMA : DXTENC_RGTC1_FROM_ALPHA;
    case HAP_Codec_HAPBC7: return DXTENC_BC7;
    default: throw std::runtime_error("Unsupported HAP Codec");
    }
}

Frame_Encoder* create_frame_encoder(uint32_t width, uint32_t height, uint16_t chunk_count, uint32_t codec,
                                    uint8_t quality, uint8_t threaded, uint32_t simd_mask, uint8_t zero_copy) {
    if (width == 0 || height == 0) {
        printf("ERR : dim invalide\n");
        return nullptr;
    }
    auto* slot = new (std::nothrow) Frame_Encoder;
    if (!slot) return nullptr;
    // Null buffer pointers and zero lengths are what the later steps rely on: the first
    // reserve_input_copy sees that it must allocate, and commit_frame_encoder_buffers skips a
    // texture buffer that is not there yet.
    memset(static_cast<void*>(slot), 0, sizeof *slot);
    slot->width = width;
    slot->height = height;
    slot->zero_copy = zero_copy;
    slot->codec = codec;
    slot->quality = quality;
    // A chunk count of 0 asks for no compression and still gives one chunk; any other count turns
    // compression on and is capped, so 100 becomes 64. frame_encoder_buffer_bytes applies the same
    // limits and must stay in step.
    if (chunk_count == 0) {
        slot->compression = 0, slot->chunk_count = 1;
    } else {
        slot->compression = 1, slot->chunk_count = chunk_count > 64 ? 64 : chunk_count;
    }
    slot->simd_mask = simd_mask;
    slot->threaded = threaded;
    slot->context_index = 0;
    slot->texture_1 = DXT_Frame{};
    slot->texture_2 = DXT_Frame{};
    slot->hap_frame = HAP_Frame{};
    for (DxtEnc& context : slot->contexts) context.pixel_format = PIX_FMT_UNSET;
    // A zero-copy slot never copies, so its copy functions stay unset.
    if (!zero_copy) init_frame_copy(&slot->copy, SIMD_VECTOR | SIMD_AVX | SIMD_AVX2);
    try {
        init_hap_frame(&slot->hap_frame, width, height, codec, slot->chunk_count);
    } catch (...) {
        // Neither the texture buffer nor an input copy exists yet. A failure here reaches the
        // caller as an exception, while the earlier ones return null.
        delete slot;
        throw;
    }
    return slot;
}

void free_frame_encoder(Frame_Encoder* slot) {
    if (!slot) return;
    free_hap_frame(&slot->hap_frame);
    aligned_buffer_free(&slot->texture_buffer);
    // With zero copy the planes are the caller's memory and must not be freed here.
    if (!slot->zero_copy)
        for (uint8_t*& plane : slot->planes) aligned_buffer_free(&plane);
    delete slot;
}

// The size is narrowed to 16 bits for the encoder, so a slot's width and height must not exceed
// 65535.
static void open_context(Frame_Encoder* slot, uint8_t index, uint32_t dxt_codec, uint32_t pixel_format,
                         uint16_t bits_per_pixel, uint32_t pad_mode, uint32_t thread_count, const char* failure) {
    DxtEnc& context = slot->contexts[index];
    context.opaque_input = bits_per_pixel == 24 || bits_per_pixel == 48;
    // A threaded slot's frame is one band on its worker thread.
    const uint32_t threads = slot->threaded ? 1 : thread_count;
    if (init_dxt_encoder(&context, uint16_t(slot->width), uint16_t(slot->height), dxt_codec, slot->quality, 0,
                         pixel_format, pad_mode, threads, slot->simd_mask) != 0)
        throw std::runtime_error(failure);
}

void open_frame_encoder(Frame_Encoder* slot, uint32_t pixel_format, uint16_t bits_per_pixel, uint32_t pad_mode,
                        uint32_t thread_count) {
    const uint32_t dxt_codec = frame_encoder_dxt_codec(slot->codec, bits_per_pixel);
    const uint16_t w = uint16_t(slot->width), h = uint16_t(slot->height);
    const uint32_t buffer_size = get_encoded_texture_size(w, h, dxt_codec, pad_mode);
    uint32_t length_1 = buffer_size, length_2 = 0;
    // HAPQA is two textures in one buffer, colour first and alpha right behind it. At 16 and 8
    // bytes per 4x4 block, 1920x1080 has 129600 blocks, so the alpha texture starts at byte
    // 2073600 and takes 1036800. Every other codec uses the whole buffer as texture_1.
    if (slot->codec == HAP_Codec_HAPQA) {
        length_1 = get_encoded_texture_size(w, h, DXTENC_YCOCG_DXT5, pad_mode);
        length_2 = get_encoded_texture_size(w, h, DXTENC_RGTC1_FROM_ALPHA, pad_mode);
    }
    if (aligned_buffer_alloc(&slot->texture_buffer, 0, buffer_size) != 0) throw std::bad_alloc();
    advise_large_pages(slot->texture_buffer, buffer_size);
    slot->texture_1.data = slot->texture_buffer;
    slot->texture_1.length = length_1;
    if (slot->codec == HAP_Codec_HAPQA) {
        slot->texture_2.data = slot->texture_buffer + length_1;
        slot->texture_2.length = length_2;
    }
    open_context(slot, 0, dxt_codec, pixel_format, bits_per_pixel, pad_mode, thread_count, "Error opening encoder");
}

void open_frame_encoder_texture(Frame_Encoder* slot, uint32_t pixel_format, uint16_t bits_per_pixel,
                                uint32_t pad_mode, uint32_t thread_count, uint8_t context_index) {
    const uint32_t dxt_codec = frame_encoder_dxt_codec(slot->codec, bits_per_pixel);
    // Context 0 belongs to open_frame_encoder, which also allocates the texture buffer that all
    // three contexts write to.
    if (context_index != 1 && context_index != 2) throw std::runtime_error("Invalid encoder");
    open_context(slot, context_index, dxt_codec, pixel_format, bits_per_pixel, pad_mode, thread_count,
                 "Error opening encoder 2");
}

uint64_t frame_encoder_buffer_bytes(uint32_t width, uint32_t height, uint32_t codec, uint16_t chunk_count,
                                    uint16_t bits_per_pixel, uint8_t threaded) {
    // 24-bit input counts as 4 bytes per pixel, like 32-bit; only deeper formats take 8. A
    // threaded 1920x1080 slot at 32 bits thus has an input copy of 8294400 bytes. Row padding is
    // not included.
    const uint64_t pixel_bytes = bits_per_pixel > 32 ? 8 : 4;
    const uint64_t input = threaded ? uint64_t(width) * height * pixel_bytes : 0;
    const uint64_t textures =
        get_encoded_texture_size_64(width, height, frame_encoder_dxt_codec(codec, bits_per_pixel), PAD_REPLICATE);
    const uint32_t chunks = chunk_count == 0 ? 1 : chunk_count > 64 ? 64 : chunk_count;
    return input + textures + get_hap_frame_max_size(width, height, codec, chunks);
}

int32_t commit_frame_encoder_buffers(Frame_Encoder* slot, uint64_t row_bytes) {
    if (!slot) return 0;
    // texture_2.length is 0 for everything but HAPQA, so the sum covers the buffer in both
    // layouts.
    if (slot->texture_buffer) touch_pages(slot->texture_buffer, slot->texture_1.length + slot->texture_2.length);
    // Such a slot has no input copy of its own: it reads the caller's pixels directly.
    if (!slot->threaded || slot->zero_copy) return 0;
    const uint64_t size = uint64_t(slot->height) * row_bytes;
    if (size > UINT32_MAX) return 0;  // such a frame is refused when it comes
    if (reserve_input_copy(slot, uint32_t(size)) != 0) return 1;
    touch_pages(slot->planes[0], size);
    return 0;
}

static void encode_textures(Frame_Encoder* slot) {
    const uint8_t* const planes[4] = {slot->planes[0], slot->planes[1], slot->planes[2], slot->planes[3]};
    const int64_t strides[4] = {int64_t(slot->strides[0]), int64_t(slot->strides[1]), int64_t(slot->strides[2]),
                                int64_t(slot->strides[3])};
    dxt_encode_frame(&slot->contexts[slot->context_index], slot->texture_buffer, planes, strides);
}

// When this returns, the caller may reuse its pixels, except with a threaded zero-copy slot, which
// keeps the pointer until run_frame_encoder is done. The context index is not checked here; it
// must name a context that has been opened.
void set_frame_encoder_input(Frame_Encoder* slot, const uint8_t* pixels, uint64_t row_bytes, uint8_t context_index) {
    if (!slot) return;
    slot->context_index = context_index;
    if (!slot->threaded) {
        const uint8_t* const planes[4] = {pixels, nullptr, nullptr, nullptr};
        const int64_t strides[4] = {int64_t(row_bytes), 0, 0, 0};
        dxt_encode_frame(&slot->contexts[context_index], slot->texture_buffer, planes, strides);
        return;
    }
    // Computed in 64 bits because the product can exceed the 32-bit plane size: 1080 rows of 7680
    // bytes are 8294400, but 40000 rows of 160000 bytes are 6.4 billion and are refused.
    const uint64_t size64 = uint64_t(slot->height) * row_bytes;
    if (size64 > UINT32_MAX) throw std::runtime_error("Frame too large for its slot");
    const uint32_t size = uint32_t(size64);
    if (slot->zero_copy) {
        slot->planes[0] = const_cast<uint8_t*>(pixels);
    } else {
        if (reserve_input_copy(slot, size) != 0) throw std::bad_alloc();
        copy_frame_buffer(&slot->copy, slot->planes[0], pixels, size);
    }
    // Keeps the larger value: lowering the capacity after a small frame would make the next
    // full-sized one allocate again.
    slot->plane_sizes[0] = std::max(slot->plane_sizes[0], size);
    slot->strides[0] = row_bytes;
}

void set_frame_encoder_planes(Frame_Encoder* slot, uint8_t* const planes[4], const uint64_t strides[4],
                              uint8_t context_index) {
    slot->context_index = context_index;
    if (!slot->threaded) {
        printf("not imp st p\n");
        return;
    }
    if (!slot->zero_copy) {
        printf("Not imp no zc p\n");
        return;
    }
    // Only pointers are stored, so the caller's planes must stay valid and unchanged until the
    // slot has run.
    for (int i = 0; i < 4; ++i) {
        slot->planes[i] = planes[i];
        slot->strides[i] = strides[i];
        slot->plane_sizes[i] = uint32_t(slot->height * uint32_t(strides[i]));
    }
}

// An unthreaded slot already has its textures from the load, so only the Hap step is left.
// Exceptions pass through to the caller, which on a worker thread has to catch them.
void run_frame_encoder(Frame_Encoder* slot) {
    if (!slot) return;
    if (slot->threaded) encode_textures(slot);
    encode_hap_frame_from_dxt_frames(&slot->hap_frame, &slot->texture_1,
                                     slot->codec == HAP_Codec_HAPQA ? &slot->texture_2 : nullptr,
                                     slot->chunk_count, slot->compression);
}

// The data belongs to the slot and holds until its next run or its release, so it must be written
// out before the slot is used again. A null slot gives size 0, which write_slot_output treats as
// an empty frame.
void get_frame_encoder_output(const Frame_Encoder* slot, const uint8_t** data, uint32_t* size) {
    if (!slot) {
        *data = nullptr;
        *size = 0;
        return;
    }
    *data = slot->hap_frame.data;
    *size = uint32_t(slot->hap_frame.used_length);
}
