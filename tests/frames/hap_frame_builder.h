// Building Hap frames for tests and seed files: section headers byte by byte,
// and whole frames through the codec's own encoder. Free of the test
// framework, so that plain programs may use it too.
#pragma once

#include <cstdint>
#include <vector>

#include "hap_codec.h"

// A section header: 3-byte little-endian size and the type, or the long form
// (zero size, type, 4-byte size) when asked or when the short one cannot
// hold the size.
inline void put_header(std::vector<uint8_t>& v, uint8_t type, uint32_t size, bool long_form = false) {
    if (long_form || size == 0 || size > 0xFFFFFF) {
        v.insert(v.end(), {0, 0, 0, type, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
    } else {
        v.insert(v.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), type});
    }
}

inline void put_u32(std::vector<uint8_t>& v, uint32_t x) {
    v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)});
}

struct Encoded_Hap_Frame {
    HapResult result;
    std::vector<uint8_t> bytes;  // empty unless result is HapResult_No_Error
};

// One frame of the given textures, each with the same compressor and chunk
// count.
inline Encoded_Hap_Frame encode_hap_frame(const std::vector<std::vector<uint8_t>>& textures,
                                          const std::vector<uint32_t>& formats, uint32_t compressor,
                                          uint32_t chunks) {
    const size_t count = textures.size();
    std::vector<const uint8_t*> pointers(count);
    std::vector<uint64_t> lengths(count);
    const std::vector<uint32_t> compressors(count, compressor), chunk_counts(count, chunks);
    for (size_t i = 0; i < count; ++i) {
        pointers[i] = textures[i].data();
        lengths[i] = textures[i].size();
    }
    Encoded_Hap_Frame frame;
    frame.bytes.resize(hap_max_encoded_size(int32_t(count), lengths.data(), formats.data(), chunk_counts.data()));
    uint64_t used = 0;
    frame.result = hap_encode_frame(int32_t(count), pointers.data(), lengths.data(), formats.data(),
                                    compressors.data(), chunk_counts.data(), frame.bytes.data(), frame.bytes.size(),
                                    &used);
    frame.bytes.resize(frame.result == HapResult_No_Error ? used : 0);
    return frame;
}
