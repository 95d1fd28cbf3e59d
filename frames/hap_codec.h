// The Hap frame codec: one or two compressed textures to the bytes of a Hap
// frame and back. Stateless plain functions over caller memory; every outcome
// is a HapResult code, nothing is thrown or printed.
//
// A frame is one section (header + payload). Header: a 24-bit little-endian
// payload size and a type byte, or, when those three size bytes are zero, the
// type byte followed by a 32-bit size. Texture section types carry the
// compressor in the high nibble (0xA none, 0xB one snappy stream, 0xC chunked)
// and the texture format in the low one; 0x0D holds two texture sections.
#pragma once

#include <cstdint>

enum HapResult : int32_t {
    HapResult_No_Error = 0,
    HapResult_Bad_Arguments = 1,
    HapResult_Buffer_Too_Small = 2,
    HapResult_Bad_Frame = 3,
    HapResult_Internal_Error = 4,
};

enum Hap_Texture_Format : uint32_t {
    Hap_Texture_Format_DXT1 = 0x83F0,
    Hap_Texture_Format_DXT5 = 0x83F3,
    Hap_Texture_Format_YCoCg_DXT5 = 0x0001,
    Hap_Texture_Format_RGTC1 = 0x8DBB,
    Hap_Texture_Format_BC7 = 0x8E8C,
};

// Compressor argument of the encoder.
enum : uint32_t { Hap_Compressor_None = 0, Hap_Compressor_Snappy = 1 };

// Section types and the bytes of the chunk compressor table.
enum : uint8_t {
    Hap_Section_Multiple_Textures = 0x0D,
    Hap_Section_Decode_Instructions = 0x01,
    Hap_Section_Compressor_Table = 0x02,
    Hap_Section_Chunk_Size_Table = 0x03,
    Hap_Section_Chunk_Offset_Table = 0x04,
    Hap_Chunk_Stored = 0x0A,
    Hap_Chunk_Snappy = 0x0B,
};

// The most chunks whose tables still fit 24-bit section sizes.
constexpr uint32_t Hap_Max_Chunk_Count = 3355431;

// One chunk of a texture being decoded.
struct Hap_Chunk_Record {
    int32_t result;            // HapResult of this chunk
    uint32_t compressor;       // its compressor byte as read from the frame
    const uint8_t* source;     // first stored byte of the chunk
    uint64_t source_size;      // stored bytes
    uint8_t* destination;      // where its decoded bytes go
    uint64_t decoded_size;     // bytes it decodes to
};

typedef void (*Hap_Chunk_Work)(Hap_Chunk_Record* records, uint32_t index);
// Must return only after work(records, i) has run once for every i < count,
// in any order, on any threads.
typedef void (*Hap_Chunk_Scheduler)(Hap_Chunk_Work work, Hap_Chunk_Record* records, uint32_t count,
                                    void* context);

// Worst-case size of a frame of these textures; 0 for invalid arguments. A
// result too large for 64 bits saturates at UINT64_MAX.
uint64_t hap_max_encoded_size(int32_t texture_count, const uint64_t lengths[], const uint32_t formats[],
                              const uint32_t chunk_counts[]);

HapResult hap_encode_frame(int32_t texture_count, const uint8_t* const textures[], const uint64_t lengths[],
                           const uint32_t formats[], const uint32_t compressors[], const uint32_t chunk_counts[],
                           uint8_t* output, uint64_t output_size, uint64_t* bytes_used);

HapResult hap_encode_texture_section(const uint8_t* texture, uint64_t length, uint32_t format,
                                     uint32_t compressor, uint32_t chunk_count, uint8_t* output,
                                     uint64_t output_size, uint64_t* bytes_used);

HapResult hap_decode_texture(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                             Hap_Chunk_Scheduler scheduler, void* context, uint8_t* output, uint64_t output_size,
                             uint64_t* bytes_used, uint32_t* format);

HapResult hap_find_texture_section(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                                   const uint8_t** payload, uint32_t* payload_size, uint32_t* section_type);

HapResult hap_count_textures(const uint8_t* frame, uint32_t frame_length, uint32_t* count);

HapResult hap_read_texture_format(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                                  uint32_t* format);

HapResult hap_read_chunk_count(const uint8_t* frame, uint32_t frame_length, uint32_t texture_index,
                               uint32_t* chunk_count);

// Reads the decode-instructions container at the start of a chunked payload.
// *chunk_count must be 0 on entry. The tables point into the payload: one
// compressor byte and one little-endian u32 size (and offset, when present,
// else null) per chunk. *chunk_data is the first byte after the container.
HapResult hap_parse_decode_instructions(const uint8_t* payload, uint32_t payload_size, uint32_t* chunk_count,
                                        const uint8_t** compressors, const uint8_t** chunk_sizes,
                                        const uint8_t** chunk_offsets, const uint8_t** chunk_data);

// Decodes one chunk and stores its result in its record.
void hap_decode_chunk(Hap_Chunk_Record* records, uint32_t index);
