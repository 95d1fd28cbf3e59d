// A WAV's header: the walk over its chunks to the data chunk's header, the
// format's checks, and the chunks after the samples as the reading sees them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wav_bytes.h"

// The data size streaming writers leave: the samples run to the input's end.
constexpr uint32_t kStreamSize = 0xFFFFFFFF;

// What the header says, up to the data chunk's header.
struct Wav_Header {
    uint32_t format = 0, channels = 0, rate = 0, byte_rate = 0, block_align = 0, bits = 0;
    bool extensible = false;
    uint32_t valid_bits = 0, channel_mask = 0;
    std::string sub_format;  // an extensible format's GUID that names no format the host reads
    uint32_t data_size = 0;
    uint64_t fmt_offset = 0, data_offset = 0;  // where the chunks and the samples start
};

// Whether the first n bytes of id (of 4) may begin a chunk's name.
bool is_chunk_name(const uint8_t* id, size_t n = 4);

// Walks the chunks from the RIFF header to the data chunk's header, reading
// the fmt chunk on the way; every chunk before the samples must be whole.
// Throws std::runtime_error, the fault named, where they are not.
Wav_Header read_header(Wav_Bytes& in);

// The bits a sample fills in the file: a plain PCM sample of 12 or 20 bits
// takes 2 or 3 bytes, its bits left-justified, as an extensible format's
// valid bits fill its container.
uint32_t container_bits(const Wav_Header& h);

// The format's fields checked against one another: throws
// std::runtime_error, the field named, where they cannot be played; what the
// host ignores goes into warnings, as one line each.
void check_format(const Wav_Header& h, const std::string& name, std::vector<std::string>& warnings);

// Whether the chunks from at on tile what the reading sees, as a header
// written before its samples and then metadata do: whether a data size of 0
// is an empty WAV's or a streaming writer's. Each chunk is whole up to the
// input's end, or the last reaches or runs past the view's end with the
// bytes up to it there, so that the answer is the same by every way in and
// whether a stream's writer has closed or not.
bool chunks_to_the_end(Wav_Bytes& in, uint64_t at);

// Where the chunk after one of size bytes that ends at end starts: past its
// pad byte when size is odd, or at end where a writer left the pad byte out
// (a chunk's name starts there, and none a byte on).
uint64_t next_chunk(Wav_Bytes& in, uint64_t end, uint32_t size);
