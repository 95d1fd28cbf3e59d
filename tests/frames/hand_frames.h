// Hap frames built byte by byte for the decoder tests, including forms the
// writer never emits (offset tables, extra sub-sections, long headers).
#pragma once

#include <gtest/gtest.h>
#include <snappy-c.h>

#include <cstdint>
#include <vector>

#include "hap_frame_builder.h"

// A chunked DXT1 section built by hand from (compressor, stored bytes) chunks,
// with an optional offset table and extra container sub-sections.
struct Hand_Chunk {
    // 0x0B marks a snappy chunk and 0x0A one stored as is; other values serve to build bad frames.
    uint8_t compressor;
    std::vector<uint8_t> stored;
};

// order lists the chunks in the order their bytes are stored and has to name each chunk once. With
// {2, 0, 1} chunk 2 gets offset 0, while the tables stay in chunk order. A null order stores them
// in sequence and leaves out the offset table. The two flags and size_entries build frames with
// missing or disagreeing tables.
inline std::vector<uint8_t> hand_frame(const std::vector<Hand_Chunk>& chunks, const std::vector<uint32_t>* order,
                                       bool with_compressors = true, bool with_sizes = true,
                                       int size_entries = -1) {
    std::vector<uint8_t> container, data;
    std::vector<uint32_t> offsets(chunks.size());
    const std::vector<uint32_t> natural = [&] {
        std::vector<uint32_t> o(chunks.size());
        for (uint32_t i = 0; i < o.size(); ++i) o[i] = i;
        return o;
    }();
    for (uint32_t c : order ? *order : natural) {
        offsets[c] = uint32_t(data.size());
        data.insert(data.end(), chunks[c].stored.begin(), chunks[c].stored.end());
    }
    put_header(container, 0x7F, 2);  // an unknown sub-section, skipped
    container.insert(container.end(), {0xAA, 0xBB});
    if (with_compressors) {
        put_header(container, 0x02, uint32_t(chunks.size()));
        for (const Hand_Chunk& c : chunks) container.push_back(c.compressor);
    }
    if (with_sizes) {
        // A negative count means one size per chunk. Entries beyond the last chunk are filled with
        // 1.
        const size_t n = size_entries < 0 ? chunks.size() : size_t(size_entries);
        put_header(container, 0x03, uint32_t(4 * n));
        for (size_t c = 0; c < n; ++c) put_u32(container, uint32_t(c < chunks.size() ? chunks[c].stored.size() : 1));
    }
    if (order) {
        put_header(container, 0x04, uint32_t(4 * chunks.size()));
        for (uint32_t o : offsets) put_u32(container, o);
    }
    std::vector<uint8_t> payload;
    // The container's length covers the tables alone; the chunk data follows it inside the same
    // 0xCB section, and offsets count from the start of that data.
    put_header(payload, 0x01, uint32_t(container.size()));
    payload.insert(payload.end(), container.begin(), container.end());
    payload.insert(payload.end(), data.begin(), data.end());
    std::vector<uint8_t> frame;
    put_header(frame, 0xCB, uint32_t(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

inline std::vector<uint8_t> snappy_of(const std::vector<uint8_t>& v) {
    std::vector<uint8_t> out(snappy_max_compressed_length(v.size()));
    size_t n = out.size();
    EXPECT_EQ(snappy_compress(reinterpret_cast<const char*>(v.data()), v.size(), reinterpret_cast<char*>(out.data()),
                              &n),
              SNAPPY_OK);
    out.resize(n);
    return out;
}

