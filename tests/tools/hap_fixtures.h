// Hap frames and textures for the frame-tool tests, built with the frames
// library's encoder from block data made here.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HAP_process.h"
#include "buffer_obj.h"
#include "dxt_frame.h"
#include "hap_codec.h"
#include "hap_frame.h"
#include "hap_reader.h"

namespace fixtures {

// A Buffer_Obj that releases itself; used size = the requested size.
struct Owned_Buffer {
    Buffer_Obj buffer;
    explicit Owned_Buffer(uint32_t size = 0, uint16_t padding = 0, uint8_t fill = 0xEE)
    {
        init_buffer_obj(&buffer);
        buffer.padding = padding;
        if (size) {
            alloc_buffer_obj(&buffer, size);
            std::memset(buffer.data, fill, size);
        }
        buffer.used = size;
    }
    explicit Owned_Buffer(const std::vector<uint8_t>& bytes) : Owned_Buffer(uint32_t(bytes.size()))
    {
        if (!bytes.empty())
            std::memcpy(buffer.data, bytes.data(), bytes.size());
    }
    ~Owned_Buffer() { free_buffer_obj(&buffer); }
    Owned_Buffer(const Owned_Buffer&) = delete;
    Owned_Buffer& operator=(const Owned_Buffer&) = delete;
    Buffer_Obj* get() { return &buffer; }
    std::vector<uint8_t> bytes(size_t count) const { return std::vector<uint8_t>(buffer.data, buffer.data + count); }
    std::vector<uint8_t> used_bytes() const { return bytes(buffer.used); }
};

inline uint32_t block_bytes(uint32_t kind) { return kind == DXT_Codec_DXT1 || kind == DXT_Codec_RGTC1 ? 8 : 16; }
inline uint32_t blocks_of(uint32_t pixels) { return (pixels + 3) / 4; }
inline size_t texture_length(uint32_t width, uint32_t height, uint32_t kind)
{
    return size_t(blocks_of(width)) * blocks_of(height) * block_bytes(kind);
}

// Texture kinds of a Hap variant, in frame order.
inline std::vector<uint32_t> kinds_of(uint32_t codec)
{
    switch (codec) {
    case HAP_Codec_HAP: return {DXT_Codec_DXT1};
    case HAP_Codec_HAPA:
    case HAP_Codec_HAPQ: return {DXT_Codec_DXT5};
    case HAP_Codec_HAPQA: return {DXT_Codec_DXT5, DXT_Codec_RGTC1};
    case HAP_Codec_HAPAlphaOnly: return {DXT_Codec_RGTC1};
    default: return {DXT_Codec_BC7};
    }
}

// A colour block in the four-colour mode (first colour above the second),
// from a small palette so that snappy finds repeats.
inline void random_colour_block(std::mt19937& rng, uint8_t* block)
{
    uint16_t c0 = uint16_t(rng() % 8 * 0x0821 + 0x1000), c1 = uint16_t(rng() % 8 * 0x0421);
    if (c0 <= c1)
        c0 = uint16_t(c1 + 1);
    block[0] = uint8_t(c0);
    block[1] = uint8_t(c0 >> 8);
    block[2] = uint8_t(c1);
    block[3] = uint8_t(c1 >> 8);
    // Mixed indices in the first row, so that no block is uniform.
    block[4] = 0x1B;
    for (int i = 5; i < 8; ++i)
        block[i] = uint8_t(rng() % 4 * 0x55);
}

inline void random_alpha_block(std::mt19937& rng, uint8_t* block)
{
    block[0] = uint8_t(rng() % 4 * 60 + 20);
    block[1] = uint8_t(rng() % 4 * 50);
    for (int i = 2; i < 8; ++i)
        block[i] = uint8_t(rng() % 2 ? 0x24 : 0x92);
}

// Blocks of `kind` for a texture of width x height pixels.
inline std::vector<uint8_t> random_texture(uint32_t width, uint32_t height, uint32_t kind, uint32_t seed)
{
    std::mt19937 rng(seed);
    const size_t blocks = size_t(blocks_of(width)) * blocks_of(height);
    std::vector<uint8_t> data(blocks * block_bytes(kind));
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t* block = data.data() + b * block_bytes(kind);
        switch (kind) {
        case DXT_Codec_DXT1: random_colour_block(rng, block); break;
        case DXT_Codec_DXT5: random_alpha_block(rng, block); random_colour_block(rng, block + 8); break;
        case DXT_Codec_RGTC1: random_alpha_block(rng, block); break;
        default:
            for (int i = 0; i < 16; ++i)
                block[i] = uint8_t(rng() % 4);
        }
    }
    return data;
}

// Three random blocks over and over: snappy shrinks any chunk of six
// blocks or more, so the chunk counts of a frame are the requested ones.
inline std::vector<uint8_t> repetitive_texture(uint32_t width, uint32_t height, uint32_t kind, uint32_t seed)
{
    const std::vector<uint8_t> three = random_texture(12, 4, kind, seed);
    const size_t length = size_t(blocks_of(width)) * blocks_of(height) * block_bytes(kind);
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = three[i % three.size()];
    return data;
}

// A texture whose blocks are `content` where the mask says so and `empty`
// elsewhere (both of the kind's block size).
inline std::vector<uint8_t> masked_texture(uint32_t blocks_x, uint32_t blocks_y, const std::vector<uint8_t>& content,
                                           const std::vector<uint8_t>& empty,
                                           const std::function<bool(uint32_t, uint32_t)>& filled)
{
    std::vector<uint8_t> data;
    for (uint32_t y = 0; y < blocks_y; ++y)
        for (uint32_t x = 0; x < blocks_x; ++x) {
            const std::vector<uint8_t>& block = filled(x, y) ? content : empty;
            data.insert(data.end(), block.begin(), block.end());
        }
    return data;
}

// Encodes the textures (one per kind of the variant) with the frames
// library and returns the frame's bytes.
inline std::vector<uint8_t> encode_frame(uint32_t codec, uint32_t width, uint32_t height,
                                         const std::vector<std::vector<uint8_t>>& textures, uint32_t chunk_count,
                                         uint32_t compressor)
{
    const std::vector<uint32_t> kinds = kinds_of(codec);
    DXT_Frame views[2];
    for (size_t t = 0; t < kinds.size(); ++t)
        set_dxt_frame_from_memory(&views[t], const_cast<uint8_t*>(textures[t].data()), width, height, kinds[t]);
    Owned_Buffer room(get_hap_frame_max_size(width, height, codec, chunk_count));
    HAP_Frame frame;
    init_hap_frame_from_buffer_obj(&frame, room.get(), width, height, codec, chunk_count);
    encode_hap_frame_from_dxt_frames(&frame, &views[0], kinds.size() == 2 ? &views[1] : nullptr, chunk_count,
                                     compressor);
    return room.bytes(frame.used_length);
}

// A window of a texture's block grid (in blocks).
struct Window {
    uint32_t x, y, w, h;
};

// Working buffers and parameters of one lossless modification: the frame as
// source, a target of `target_size` bytes, the picture size kept, snappy in
// 3 chunks unless the caller changes it.
struct Modification {
    Owned_Buffer source;
    Owned_Buffer target;
    Owned_Buffer src_texture_1, src_texture_2, crop_texture_1, crop_texture_2, converted;
    HAP_Modification_Params params;

    Modification(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height, uint32_t target_size = 1 << 20)
        : source(frame), target(target_size)
    {
        params.src_frame = source.get();
        params.dst_frame = target.get();
        params.src_width = params.dst_width = width;
        params.src_height = params.dst_height = height;
        params.src_texture_1 = src_texture_1.get();
        params.src_texture_2 = src_texture_2.get();
        params.crop_texture_1 = crop_texture_1.get();
        params.crop_texture_2 = crop_texture_2.get();
        params.converted_texture = converted.get();
        params.compressor = 1;
        params.chunk_count = 3;
    }
    void set_crop(Window win)
    {
        params.crop = true;
        params.crop_x = uint16_t(win.x);
        params.crop_y = uint16_t(win.y);
        params.crop_width = uint16_t(win.w);
        params.crop_height = uint16_t(win.h);
    }
    std::string run(uint32_t* error) { return lossless_hap_frame_modification(error, params); }
    test_hap::Frame result() { return test_hap::read_frame(target.buffer.data, target.buffer.used); }
};

// Hap texture-format nibbles of a section type, by DXT kind (HAPQ's colour
// texture is the YCoCg format).
inline uint8_t format_nibble(uint32_t codec, uint32_t texture)
{
    switch (codec) {
    case HAP_Codec_HAP: return 0xB;
    case HAP_Codec_HAPA: return 0xE;
    case HAP_Codec_HAPQ: return 0xF;
    case HAP_Codec_HAPQA: return texture == 0 ? 0xF : 0x1;
    case HAP_Codec_HAPAlphaOnly: return 0x1;
    default: return 0xC;
    }
}

}  // namespace fixtures
