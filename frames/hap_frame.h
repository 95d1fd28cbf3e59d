// One Hap frame being built or read: picture size, Hap variant, texture and
// chunk counts, and the bytes. The record's operations turn the codec's
// HapResult codes into std::runtime_error carrying the code's name.
#pragma once

#include <cstdint>
#include <cstdio>

#include "buffer_obj.h"
#include "dxt_frame.h"
#include "hap_codec.h"

enum HAP_Codec : uint32_t {
    HAP_Codec_HAP = 0,           // DXT1
    HAP_Codec_HAPA = 1,          // DXT5
    HAP_Codec_HAPQ = 2,          // scaled YCoCg-DXT5
    HAP_Codec_HAPQA = 3,         // scaled YCoCg-DXT5, then RGTC1 alpha
    HAP_Codec_HAPAlphaOnly = 4,  // RGTC1
    HAP_Codec_HAPBC7 = 5,        // BC7
};

struct HAP_Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t* data = nullptr;
    uint64_t data_size = 0;    // room when encoding, the frame's length when reading
    uint64_t used_length = 0;  // bytes of the encoded frame (0 until an encoding succeeds)
    uint8_t texture_count = 0;
    uint32_t chunk_count_1 = 0;
    uint32_t chunk_count_2 = 0;
    uint32_t codec = 0;  // HAP_Codec
    // True when `data` was allocated by init_hap_frame or read_hap_frame_from_file;
    // views over buffers or caller memory leave it false.
    bool owns_data = false;
};

void clear_hap_frame(HAP_Frame* frame);
// Releases owned data; a view's bytes are only forgotten.
void free_hap_frame(HAP_Frame* frame);

uint32_t get_hap_frame_max_size(uint32_t width, uint32_t height, uint32_t codec, uint32_t chunk_count);
void init_hap_frame(HAP_Frame* frame, uint32_t width, uint32_t height, uint32_t codec, uint32_t chunk_count);
// The caller sets the buffer's used size to the room it offers.
void init_hap_frame_from_buffer_obj(HAP_Frame* frame, Buffer_Obj* buffer, uint32_t width, uint32_t height,
                                    uint32_t codec, uint32_t chunk_count);

// compressor: 0 none, 1 snappy in chunks; both textures get the same chunk
// count and compressor.
void encode_hap_frame(HAP_Frame* frame, const uint8_t* texture_1, const uint8_t* texture_2, uint32_t length_1,
                      uint32_t length_2, uint32_t chunk_count, uint32_t compressor);
// Reads only `data` and `length` of the textures; texture_2 only for HAPQA.
void encode_hap_frame_from_dxt_frames(HAP_Frame* frame, const DXT_Frame* texture_1, const DXT_Frame* texture_2,
                                      uint32_t chunk_count, uint32_t compressor);

void set_hap_frame_from_memory(HAP_Frame* frame, uint32_t width, uint32_t height, uint8_t* data, uint32_t size);
void set_hap_frame_from_buffer(HAP_Frame* frame, uint32_t width, uint32_t height, Buffer_Obj* buffer);
void read_hap_frame_from_file(HAP_Frame* frame, uint32_t width, uint32_t height, FILE* file, uint64_t offset,
                              uint32_t size);
void parse_hap_frame_header(HAP_Frame* frame);

// The target must be set up with the texture's kind and size.
void decode_hap_frame_texture(const HAP_Frame* frame, DXT_Frame* target, uint32_t texture_index);
void decode_hap_frame_texture_parallel(const HAP_Frame* frame, DXT_Frame* target, uint32_t texture_index);

// Chunk schedulers for hap_decode_texture: in order on the calling thread, or
// one task per chunk on the global dispatch queue.
void decode_chunks_serial(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void* context);
void decode_chunks_parallel(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count, void* context);

void print_hap_frame(const HAP_Frame* frame);
const char* get_hap_codec_name(uint32_t codec);
const char* hap_result_to_string(int32_t result);
// texture_2 may be null except for HAPQA.
void get_hap_codec_dxt_codecs(uint32_t codec, uint32_t* texture_1, uint32_t* texture_2);
